// The HTTP client against real peers on 127.0.0.1: the Python peer (plain
// and TLS), openssl s_server and tinyproxy.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/ssl.h>

#include "captura_trace.h"
#include "libwebsvc/contingencia.h"
#include "libwebsvc/pool.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_tls.h"
#include "testsupport/certificados.h"
#include "testsupport/dir_temp.h"
#include "testsupport/processo.h"
#include "vxpr/vx_memory.h"

// The results are numbers callers compare (and the channel layer passes
// on): each documented value is pinned here, and the tests below use the
// names.
static_assert(HTTP_RC_OK == 0);
static_assert(HTTP_RC_METHOD == 2);
static_assert(HTTP_RC_URL == 8);
static_assert(HTTP_RC_HEAD == 9);
static_assert(HTTP_RC_TIMEOUT == 10);
static_assert(HTTP_RC_CLOSED == 11);
static_assert(HTTP_RC_TOOBIG == 13);
static_assert(HTTP_RC_NOMEM == 14);
static_assert(HTTP_RC_HEADSIZE == 16);
static_assert(HTTP_RC_STATUS == 2000);
static_assert(static_cast<int>(TLS_TRANSPORT_TIMEOUT) == HTTP_RC_TIMEOUT);
static_assert(static_cast<int>(TLS_TRANSPORT_CLOSED) == HTTP_RC_CLOSED);
static_assert(TLS_CODE_OFFSET == 1000);

namespace {

struct Result {
  int rc;
  std::string body;
  bool has_body;
};

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new testsupport::DirTemp("websvc-test");
    dir_ = temp_->caminho();
    certs_ = testsupport::FazCertificados(dir_);
    plain_ = new testsupport::Processo(testsupport::IniciaPeerHttp());
    if (certs_) tls_ = new testsupport::Processo(testsupport::IniciaPeerHttp(dir_ + "/server.crt", dir_ + "/server.key"));
    if (certs_) TLS_LoadCaDir((dir_ + "/cadir").c_str(), &ca_);
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    TLS_FreeCaSet(ca_);
    ca_ = nullptr;
    delete temp_;
  }
  void SetUp() override {
    ASSERT_TRUE(certs_) << "openssl could not make the certificates";
    ASSERT_GT(plain_->Porta(), 0);
    ASSERT_GT(tls_->Porta(), 0);
    ASSERT_NE(ca_, nullptr);
    captura::CaptureInstall(99);
  }

  static std::string PlainUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(plain_->Porta()) + path;
  }
  static std::string TlsUrl(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(tls_->Porta()) + path;
  }

  static Result Run(int method, const std::string& url, HttpOptions* opt = nullptr,
                    const std::string& body = "", bool keep_on_error = true) {
    HttpOptions local{};
    if (opt == nullptr) opt = &local;
    HttpRequest req{};
    if (!body.empty()) {
      req.body = body.data();
      req.body_length = body.size();
      req.content_type = "application/x-www-form-urlencoded";
    }
    HttpResponse resp{};
    resp.keep_on_error = keep_on_error;
    Result r;
    r.rc = ExecRequisicao(method, url.c_str(), &req, &resp, opt);
    r.has_body = resp.body != nullptr;
    if (resp.body) r.body.assign(resp.body, resp.body_length);
    VX_Free(resp.body);
    VX_Free(resp.head);
    return r;
  }

  static testsupport::DirTemp* temp_;
  static std::string dir_;
  static bool certs_;
  static testsupport::Processo* plain_;
  static testsupport::Processo* tls_;
  static TlsCaSet* ca_;
};

testsupport::DirTemp* Http::temp_ = nullptr;
std::string Http::dir_;
bool Http::certs_ = false;
testsupport::Processo* Http::plain_ = nullptr;
testsupport::Processo* Http::tls_ = nullptr;
TlsCaSet* Http::ca_ = nullptr;

TEST_F(Http, StatusesAndBodyForms) {
  struct Case {
    std::string path;
    int rc;
    std::string body;
  } cases[] = {
      {"/status/200", 0, "status 200"},
      {"/status/201", 0, "status 201"},
      {"/status/404", HTTP_RC_STATUS + 404, "status 404"},
      {"/status/503", HTTP_RC_STATUS + 503, "status 503"},
      {"/status/204", HTTP_RC_STATUS + 204, ""},
      {"/chunked", 0, "hello, chunked world"},
      {"/close", 0, "first part, second part"},
      {"/continue", 0, "after continue"},
      {"/http10", 0, "ok"},
      {"/huge", HTTP_RC_TOOBIG, ""},
      {"/badlen", HTTP_RC_HEAD, ""},
      {"/hangup", HTTP_RC_CLOSED, ""},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      std::string url = tls ? TlsUrl(c.path) : PlainUrl(c.path);
      SCOPED_TRACE(url);
      HttpOptions opt{};
      opt.verify_server = 1;
      opt.trust_store = ca_;
      Result r = Run(HTTP_GET, url, &opt);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.body, c.body);
    }
  }
  // Without keep on error a failure hands nothing over.
  Result r = Run(HTTP_GET, PlainUrl("/status/404"), nullptr, "", false);
  EXPECT_EQ(r.rc, HTTP_RC_STATUS + 404);
  EXPECT_FALSE(r.has_body);
}

// A reset is a receive failure at every stage; only an orderly close ends a
// body that runs to the close.
TEST_F(Http, ResetIsAReceiveFailure) {
  for (bool tls : {false, true}) {
    for (const char* path : {"/reset-head", "/reset-close", "/reset-length", "/reset-chunked"}) {
      std::string url = tls ? TlsUrl(path) : PlainUrl(path);
      SCOPED_TRACE(url);
      EXPECT_EQ(Run(HTTP_GET, url).rc, TCP_ERR_RECV);
    }
    Result r = Run(HTTP_GET, tls ? TlsUrl("/close") : PlainUrl("/close"));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "first part, second part");
  }
}

// The body ends with the zero-size chunk's line and the two bytes after it;
// a trailer is taken from what came with them and never waited for.
TEST_F(Http, ChunkedTrailerIsNotWaitedFor) {
  HttpOptions opt{};
  opt.receive_timeout = 2;
  for (bool tls : {false, true}) {
    opt.verify_server = tls ? 1 : 0;
    opt.trust_store = ca_;
    Result r = Run(HTTP_GET, tls ? TlsUrl("/trailer-open") : PlainUrl("/trailer-open"), &opt);
    EXPECT_EQ(r.rc, 0) << (tls ? "https" : "http");
    EXPECT_EQ(r.body, "body");
  }
}

// One body limit for every framing: 0x4FFFFF bytes and the NUL fit, one
// byte more does not.
TEST_F(Http, BodyLimitIsTheSameForEveryFraming) {
  for (const char* form : {"length", "chunked", "close"}) {
    for (uint32_t n : {0x4FFFFFu, 0x500000u}) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(n));
      Result r = Run(HTTP_GET, PlainUrl("/size/" + std::string(form) + "/" + std::to_string(n)));
      EXPECT_EQ(r.rc, n < 0x500000u ? HTTP_RC_OK : HTTP_RC_TOOBIG);
      if (n < 0x500000u) {
        EXPECT_EQ(r.body.size(), n);
      }
    }
  }
}

// A request head may fill its 4096-byte buffer exactly; one byte more is 16.
TEST_F(Http, RequestHeadFillsItsBufferExactly) {
  std::string port = std::to_string(plain_->Porta());
  const std::string base = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nAccept-Encoding: identity\r\nUser-Agent: Quorvelsoft HTTP 1.0\r\n"
                           "Connection: Keep-Alive\r\n";
  for (size_t total : {size_t{4096}, size_t{4097}}) {
    // base + "X-Pad: " + pad + CR LF + the final CR LF
    std::string extra = "X-Pad: " + std::string(total - base.size() - 7 - 4, 'p') + "\r\n";
    HttpOptions opt{};
    opt.extra_headers = extra.c_str();
    Result r = Run(HTTP_GET, PlainUrl("/echo"), &opt);
    if (total == 4096) {
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(r.body, base + extra + "\r\n");
    } else {
      EXPECT_EQ(r.rc, HTTP_RC_HEADSIZE);
    }
  }
}

TEST_F(Http, RequestHeadOnTheWire) {
  HttpOptions opt{};
  opt.extra_headers = "X-Extra: 1\r\n";
  Result r = Run(HTTP_POST, PlainUrl("/echo?q=1"), &opt, "buffer=abc");
  ASSERT_EQ(r.rc, 0);
  std::string port = std::to_string(plain_->Porta());
  EXPECT_EQ(r.body,
            "POST /echo?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nAccept-Encoding: identity\r\nUser-Agent: Quorvelsoft HTTP 1.0\r\n"
                "Connection: Keep-Alive\r\n"
                "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                "Content-Length: 10\r\nX-Extra: 1\r\n\r\nbuffer=abc");
  EXPECT_EQ(opt.bytes_sent, static_cast<int64_t>(r.body.size()));
  EXPECT_GT(opt.bytes_received, static_cast<int64_t>(r.body.size()));

  HttpOptions full{};
  full.full_content_type = "text/xml";
  full.user_agent = "Agent/2";
  r = Run(HTTP_PUT, PlainUrl("/echo"), &full, "<a/>");
  EXPECT_NE(r.body.find("PUT /echo HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("\r\nContent-Type: text/xml\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("\r\nUser-Agent: Agent/2\r\n"), std::string::npos);
}

// The Host line for the default HTTPS port and for 8080, seen by a peer
// standing in as the proxy (it answers every CONNECT with 403 and the head).
TEST_F(Http, HostLinesThroughAProxy) {
  HttpOptions opt{};
  std::string proxy = "127.0.0.1:" + std::to_string(plain_->Porta());
  opt.proxy = proxy.c_str();
  Result r = Run(HTTP_GET, "https://websvc.test/path", &opt);
  EXPECT_EQ(r.rc, HTTP_RC_STATUS + 403);
  EXPECT_EQ(r.body.substr(0, r.body.find("\r\nAccept")),
            "CONNECT websvc.test:443 HTTP/1.1\r\nPragma: no-cache\r\nProxy-Connection: Keep-Alive\r\n"
            "Host: websvc.test");

  r = Run(HTTP_GET, "http://websvc.test:8080", &opt);
  EXPECT_EQ(r.rc, HTTP_RC_STATUS + 404);   // the peer does not know the host; the head is what counts
  Result echo = Run(HTTP_GET, "http://websvc.test:8080/echo", &opt);
  ASSERT_EQ(echo.rc, 0);
  EXPECT_EQ(echo.body.substr(0, echo.body.find("\r\nAccept")),
            "GET http://websvc.test:8080/echo HTTP/1.1\r\nHost: websvc.test:8080");
}

// A refused tunnel is the request's answer: its head is reported (event 3)
// and, since a body came with it, no bare result (event 12).
TEST_F(Http, RefusedConnectReportsItsHead) {
  struct Seen {
    std::vector<int> events;
    std::string response_head;
  } seen;
  HttpOptions opt{};
  std::string proxy = "127.0.0.1:" + std::to_string(plain_->Porta());
  opt.proxy = proxy.c_str();
  opt.event_data = &seen;
  opt.event_callback = [](void* data, int event, intptr_t value) {
    auto* s = static_cast<Seen*>(data);
    s->events.push_back(event);
    if (event == HTTP_EV_RESPONSE_HEAD) s->response_head = reinterpret_cast<const char*>(value);
  };
  EXPECT_EQ(Run(HTTP_GET, "https://websvc.test/path", &opt).rc, HTTP_RC_STATUS + 403);
  EXPECT_EQ(seen.response_head.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << seen.response_head;
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), HTTP_EV_RESULT), 0);
}

// Each failed request traces the end of its receive once.
TEST_F(Http, ReceiveFailureTracedOnce) {
  for (const char* path : {"/reset-length", "/reset-head", "/hangup"}) {
    captura::CaptureTake();
    int rc = Run(HTTP_GET, PlainUrl(path)).rc;
    int fim = 0;
    for (const auto& rec : captura::CaptureTake()) fim += rec.text.rfind("FimRecebeTCP - rc: ", 0) == 0;
    EXPECT_EQ(fim, 1) << path << " rc " << rc;
  }
}

TEST_F(Http, ResultsBeforeAnyExchange) {
  EXPECT_EQ(Run(3, PlainUrl("/echo")).rc, HTTP_RC_METHOD);
  EXPECT_EQ(Run(HTTP_RAW, PlainUrl("/echo")).rc, HTTP_RC_METHOD);
  for (const char* url : {"", "ftp://127.0.0.1/", "http://", "http://127.0.0.1:0/", "http://h:99999/",
                          "http://127.0.0.1:12ab/"}) {
    EXPECT_EQ(Run(HTTP_GET, url).rc, HTTP_RC_URL) << url;
  }
  EXPECT_EQ(Run(HTTP_GET, "http://127.0.0.1:" + std::to_string(testsupport::PortaLivre()) + "/").rc, TCP_ERR_CONNECT);
  // A response that never comes.
  HttpOptions opt{};
  opt.receive_timeout = 1;
  EXPECT_EQ(Run(HTTP_GET, PlainUrl("/silent"), &opt).rc, HTTP_RC_TIMEOUT);
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/silent"), &opt).rc, HTTP_RC_TIMEOUT);
  // A head that cannot fit the 4096-byte buffer.
  std::string big(5000, 'a');
  opt.extra_headers = nullptr;
  EXPECT_EQ(Run(HTTP_GET, PlainUrl("/echo?" + big), &opt).rc, HTTP_RC_HEADSIZE);
}

TEST_F(Http, RawMethod) {
  std::string head = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  HttpRequest req{};
  req.raw_head = head.c_str();
  req.raw_head_length = head.size();
  HttpResponse resp{};
  HttpOptions opt{};
  ASSERT_EQ(ExecRequisicao(HTTP_RAW, PlainUrl("/ignored").c_str(), &req, &resp, &opt), 0);
  EXPECT_EQ(std::string(resp.body, resp.body_length), head);
  ASSERT_NE(resp.head, nullptr);
  EXPECT_EQ(std::string(resp.head, 17), "HTTP/1.1 200 OK\r\n");
  VX_Free(resp.body);
  VX_Free(resp.head);
}

// The traced URL shows the masked field; the wire carries the full one.
TEST_F(Http, MaskedTraceFullWire) {
  HttpOptions opt{};
  opt.mask_rules[0] = MaskRule{"cartao", 2};
  Result r = Run(HTTP_GET, PlainUrl("/echo?a=1&cartao=4111111111111111&b=2"), &opt);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.body.find("GET /echo?a=1&cartao=4111111111111111&b=2 HTTP/1.1"), std::string::npos);
  EXPECT_TRUE(captura::CaptureContains("&cartao=41**************&b=2"));
  for (const auto& rec : captura::CaptureTake()) {
    if (rec.level == 7 && rec.tag == "HTTP-TX") {
      EXPECT_EQ(rec.text.find("4111111111111111"), std::string::npos) << rec.text;
    }
  }
}

// What the module's audit takes (levels 0 and 1) never holds a body.
TEST_F(Http, NoBodyAtAuditLevels) {
  captura::CaptureInstall(1);
  const std::string pan = "5067224455667788";
  Result r = Run(HTTP_POST, TlsUrl("/echo"), nullptr, "buffer=COD_MSG=0200,BIT_002=" + pan);
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(r.body.find(pan), std::string::npos);
  Run(HTTP_POST, TlsUrl("/hangup"), nullptr, "buffer=" + pan);
  for (const auto& rec : captura::CaptureTake()) {
    EXPECT_LE(rec.level, 1);
    EXPECT_EQ(rec.text.find(pan), std::string::npos) << rec.tag << ": " << rec.text;
  }
  // With dumps off nothing of the bodies appears at any level.
  captura::CaptureInstall(99);
  HttpOptions opt{};
  opt.no_data_dumps = 1;
  ASSERT_EQ(Run(HTTP_POST, TlsUrl("/echo"), &opt, "buffer=" + pan).rc, 0);
  for (const auto& rec : captura::CaptureTake()) {
    EXPECT_EQ(rec.text.find(pan), std::string::npos) << rec.tag << ": " << rec.text;
  }
}

TEST_F(Http, StartupLineAndEvents) {
  ASSERT_TRUE(captura::CaptureContains("Biblioteca WebSvc inicializada - Versao: 1.22 - Versao Expat: expat_"));
  struct Seen {
    std::vector<int> events;
    std::vector<std::string> stages;
  } seen;
  HttpOptions opt{};
  opt.event_data = &seen;
  opt.event_callback = [](void* data, int event, intptr_t value) {
    auto* s = static_cast<Seen*>(data);
    s->events.push_back(event);
    if (event == HTTP_EV_STAGE) s->stages.push_back(reinterpret_cast<const char*>(value));
  };
  opt.trust_store = ca_;
  opt.verify_server = 1;
  ASSERT_EQ(Run(HTTP_POST, TlsUrl("/status/200"), &opt, "a=1").rc, 0);
  for (int e : {HTTP_EV_REQUEST, HTTP_EV_CONNECT_MS, HTTP_EV_HANDSHAKE_MS, HTTP_EV_SEND_MS,
                HTTP_EV_SENT, HTTP_EV_RECV_MS, HTTP_EV_RESPONSE_HEAD}) {
    EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), e), seen.events.end()) << e;
  }
  EXPECT_TRUE(seen.stages.empty());
  seen = Seen{};
  EXPECT_EQ(Run(HTTP_GET, "http://127.0.0.1:" + std::to_string(testsupport::PortaLivre()) + "/", &opt).rc, TCP_ERR_CONNECT);
  EXPECT_EQ(seen.stages, std::vector<std::string>{"conn"});
}

TEST_F(Http, Verification) {
  // The CA that signed the server's certificate verifies it; another does not.
  TlsCaSet* rogue = nullptr;
  ASSERT_EQ(TLS_LoadCaDir((dir_ + "/roguedir").c_str(), &rogue), 0);
  HttpOptions opt{};
  opt.verify_server = 1;
  opt.trust_store = rogue;
  int fds_before = testsupport::DescritoresAbertos();
  Result r = Run(HTTP_GET, TlsUrl("/status/200"), &opt);
  EXPECT_LT(r.rc, -TLS_CODE_OFFSET);
  EXPECT_EQ(testsupport::DescritoresAbertos(), fds_before);
  EXPECT_TRUE(captura::CaptureContains("Falha no SSL <127.0.0.1> - erro=<"));
  // Without verification the same server is accepted.
  opt.verify_server = 0;
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, 0);
  // The name is checked too: the certificate names 127.0.0.1 and localhost only.
  opt.verify_server = 1;
  opt.trust_store = ca_;
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, 0);
  TLS_FreeCaSet(rogue);
}

TEST_F(Http, CaDirectoryLoading) {
  std::string mixed = dir_ + "/mixed";
  ASSERT_EQ(system(("mkdir -p '" + mixed + "/sub' && cp '" + dir_ + "/ca.crt' '" + mixed +
                    "/' && echo junk > '" + mixed + "/bad.pem'").c_str()), 0);
  TlsCaSet* set = nullptr;
  captura::CaptureTake();
  EXPECT_EQ(TLS_LoadCaDir(mixed.c_str(), &set), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(captura::CaptureContains("na carga do arquivo " + mixed + "/bad.pem"));
  TLS_FreeCaSet(set);

  std::string bad = dir_ + "/onlybad";
  ASSERT_EQ(system(("mkdir -p '" + bad + "' && echo junk > '" + bad + "/x.pem'").c_str()), 0);
  EXPECT_LT(TLS_LoadCaDir(bad.c_str(), &set), -TLS_CODE_OFFSET);
  EXPECT_EQ(set, nullptr);
  EXPECT_LT(TLS_LoadCaDir((dir_ + "/missing").c_str(), &set), -TLS_CODE_OFFSET);
  EXPECT_LT(TLS_LoadCaDir(std::string(300, 'd').c_str(), &set), -TLS_CODE_OFFSET);
}

// The trust stores a caller may hand over, and what a connection without
// one does: refused when verification is asked for, traced when it is not.
TEST_F(Http, TrustStoresAndUnverifiedConnections) {
  TlsCaSet* set = nullptr;
  EXPECT_EQ(TLS_LoadCaFile((dir_ + "/ca.crt").c_str(), &set), 0);
  EXPECT_NE(set, nullptr);
  TLS_FreeCaSet(set);
  ASSERT_EQ(system(("echo junk > '" + dir_ + "/junk.pem'").c_str()), 0);
  for (const std::string& f : {dir_ + "/junk.pem", dir_ + "/missing.pem"}) {
    set = nullptr;
    EXPECT_LT(TLS_LoadCaFile(f.c_str(), &set), -TLS_CODE_OFFSET) << f;
    EXPECT_EQ(set, nullptr) << f;
  }

  // The system's store (ca-certificates) loads and knows nothing of the
  // test CA: the test server is refused.
  TlsCaSet* sistema = nullptr;
  ASSERT_EQ(TLS_LoadSystemCa(&sistema), 0) << "the ca-certificates package is missing";
  HttpOptions opt{};
  opt.verify_server = 1;
  opt.trust_store = sistema;
  captura::CaptureTake();
  EXPECT_LT(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, -TLS_CODE_OFFSET);
  EXPECT_TRUE(captura::CaptureContains("Falha no SSL <127.0.0.1> - erro=<"));
  TLS_FreeCaSet(sistema);

  // Verification without a store: no connection is made at all.
  opt.trust_store = nullptr;
  int fds_before = testsupport::DescritoresAbertos();
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, TLS_NO_TRUST_STORE);
  EXPECT_EQ(testsupport::DescritoresAbertos(), fds_before);
  EXPECT_TRUE(captura::CaptureContains("Falha no SSL <127.0.0.1> - sem certificados confiaveis"));

  // Without verification the connection goes ahead and is traced at the
  // level an audit trail takes.
  opt.verify_server = 0;
  captura::CaptureTake();
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, 0);
  size_t sem_verificacao = 0;
  for (const auto& rec : captura::CaptureTake()) {
    if (rec.text.rfind("Conexao sem verificacao do certificado do servidor <127.0.0.1>", 0) == 0) {
      EXPECT_LE(rec.level, 1);
      ++sem_verificacao;
    }
  }
  EXPECT_EQ(sem_verificacao, 1u);
  // A verified connection is not reported so.
  opt.verify_server = 1;
  opt.trust_store = ca_;
  EXPECT_EQ(Run(HTTP_GET, TlsUrl("/status/200"), &opt).rc, 0);
  EXPECT_FALSE(captura::CaptureContains("Conexao sem verificacao"));
}

// A server that offers nothing newer than TLS 1.1 (openssl s_server, which
// on this system allows 1.1 only at security level 0) fails the handshake
// with the protocol-version code, before any request is written.
TEST_F(Http, ServerOfferingOnlyTls11IsRefused) {
  int port = testsupport::PortaLivre();
  testsupport::Processo s = testsupport::Processo({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                 "-cert", dir_ + "/server.crt", "-key", dir_ + "/server.key", "-tls1_1",
                                 "-cipher", "DEFAULT:@SECLEVEL=0", "-www"});
  ASSERT_TRUE(s.Vivo());
  HttpOptions opt{};
  opt.verify_server = 1;
  opt.trust_store = ca_;
  opt.connect_timeout = 5;
  int rc = TCP_ERR_CONNECT;
  for (int i = 0; i < 50 && rc == TCP_ERR_CONNECT; ++i) {   // until s_server listens
    rc = Run(HTTP_GET, "https://127.0.0.1:" + std::to_string(port) + "/", &opt).rc;
    if (rc == TCP_ERR_CONNECT) usleep(100000);
  }
  if (rc == TCP_ERR_CONNECT && s.Saiu()) {
    GTEST_SKIP() << "this openssl cannot serve TLS 1.1";
  }
  // MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION, as a code of this layer.
  EXPECT_EQ(rc, MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION - TLS_CODE_OFFSET);
}

// openssl s_server asking for a client certificate signed by the test CA.
TEST_F(Http, ClientCertificateWithSServer) {
  int port = testsupport::PortaLivre();
  testsupport::Processo s = testsupport::Processo({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                 "-cert", dir_ + "/server.crt", "-key", dir_ + "/server.key",
                                 "-CAfile", dir_ + "/ca.crt", "-Verify", "1", "-WWW", "-no_dhe"});
  ASSERT_TRUE(s.Vivo());
  // s_server answers GET of a file below its working directory; "/" gives an error page,
  // which is enough to show the handshake with the client certificate passed.
  TlsClientCert* cert = nullptr;
  ASSERT_EQ(TLS_LoadClientCert((dir_ + "/client.crt").c_str(), (dir_ + "/client.key").c_str(), nullptr, &cert), 0);
  HttpOptions opt{};
  opt.verify_server = 1;
  opt.trust_store = ca_;
  opt.client_certificate = cert;
  opt.connect_timeout = 5;
  int rc = -1;
  for (int i = 0; i < 50; ++i) {   // until s_server listens
    Result r = Run(HTTP_GET, "https://127.0.0.1:" + std::to_string(port) + "/nothing-here", &opt);
    rc = r.rc;
    if (rc != TCP_ERR_CONNECT) break;
    usleep(100000);
  }
  EXPECT_TRUE(rc == HTTP_RC_OK || rc > HTTP_RC_STATUS) << rc;   // an HTTP answer came back over TLS
  // Without the client certificate the server refuses the handshake.
  opt.client_certificate = nullptr;
  Result r = Run(HTTP_GET, "https://127.0.0.1:" + std::to_string(port) + "/nothing-here", &opt);
  EXPECT_TRUE(r.rc < -TLS_CODE_OFFSET || r.rc == HTTP_RC_CLOSED) << r.rc;
  TLS_FreeClientCert(cert);
}

TEST_F(Http, TunnelThroughTinyproxy) {
  if (access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
  int port = testsupport::PortaLivre();
  std::string conf = dir_ + "/tinyproxy.conf";
  {
    std::ofstream f(conf);
    f << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\n"
      << "LogLevel Critical\nConnectPort " << tls_->Porta() << "\nDisableViaHeader Yes\n";
  }
  testsupport::Processo proxy = testsupport::Processo({"tinyproxy", "-d", "-c", conf});
  ASSERT_TRUE(proxy.Vivo());
  HttpOptions opt{};
  std::string p = "127.0.0.1:" + std::to_string(port);
  opt.proxy = p.c_str();
  opt.verify_server = 1;
  opt.trust_store = ca_;
  Result r{};
  for (int i = 0; i < 50; ++i) {
    r = Run(HTTP_POST, TlsUrl("/echo"), &opt, "buffer=tunnel");
    if (r.rc != TCP_ERR_CONNECT) break;
    usleep(100000);
  }
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.body.find("POST /echo HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("buffer=tunnel"), std::string::npos);
  // A port the proxy is not allowed to connect to ends with its status.
  r = Run(HTTP_GET, "https://127.0.0.1:" + std::to_string(plain_->Porta()) + "/", &opt);
  EXPECT_GT(r.rc, HTTP_RC_STATUS);
}

}  // namespace
