/*
 * Tests the module's host communication end to end against scripted HTTPS hosts. A global
 * environment builds a temporary switch root, uses openssl to make a test CA, a server certificate
 * signed by that CA and a self-signed one, and starts one host process for each. Each test resets
 * the channel, installs a response handler, and places a front trace handler that records each
 * audit record's kind and text. Tests write ComunicWebService.ini and the channel file, load
 * settings with CarregaInformacoesHttp, start the channel with inicializacomunicacaowebservice,
 * then send authorisations, confirmations and reversals. They check the posts the host logged, the
 * captured audit texts, the metrics and the audit files written to disk.
 */
#include "norvask/comunic.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "basico/canal.h"
#include "basico/monitor.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/websvc_tls.h"
#include "apoio_metricas.h"
#include "norvask/montahsbc.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_processo.h"
#include "testsupport/dir_temp.h"
#include "testsupport/processo.h"
#include "testsupport/registro_trn.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_trace.h"

namespace {

// ---- a switch root for the whole program, certificates and host peers ----

testsupport::DirTemp* g_dir = nullptr;  // the switch root, the working directory
// The root's path, kept so that helpers can build absolute paths into it.
std::string g_raiz;

std::string Le(const std::string& relativo) { return g_dir->Le(relativo); }

void Escreve(const std::string& relativo, const std::string& conteudo) { g_dir->Escreve(relativo, conteudo); }

// unlink's result is ignored, so removing a file that is not there passes silently.
void Apaga(const std::string& relativo) { unlink((g_raiz + "/" + relativo).c_str()); }

// A scripted host (testsupport's peers/host_teste.py) on an ephemeral
// 127.0.0.1 port.
testsupport::Processo IniciaHost(const std::vector<std::string>& argumentos) {
  // -B keeps Python from writing bytecode files into the peer's directory.
  std::vector<std::string> argv{"python3", "-B", testsupport::ScriptPeer("host_teste.py")};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  testsupport::OpcoesProcesso o;
  // Host takes its port from processo.Porta(), which depends on this option being set.
  o.le_porta = true;
  return testsupport::Processo(argv, o);
}

// Each host is given its own answers, post log and connection log files under the root, named
// after nome.
struct Host {
  std::string answers, log, conexoes;
  testsupport::Processo processo;
  // port is declared after processo, so it is initialised once the process has started; swapping
  // the two would read the port of a process not yet started.
  int port;
  Host(const std::string& nome, const std::string& cert, const std::string& key)
      : answers(g_raiz + "/" + nome + ".answers"),
        log(g_raiz + "/" + nome + ".log"),
        conexoes(g_raiz + "/" + nome + ".conexoes"),
        processo(IniciaHost({"--cert", cert, "--key", key, "--answers", answers, "--log", log, "--connections",
                             conexoes})),
        port(processo.Porta()) {}
  // The answers, one "<status> <body>" per post, the last one repeating.
  void Responde(const std::vector<std::string>& linhas) {
    std::ofstream f(answers, std::ios::trunc);
    for (const auto& l : linhas) f << l << "\n";
    // The post and connection logs are emptied too, so Posts and Conexoes cover only traffic after
    // this call.
    std::ofstream(log, std::ios::trunc).close();
    std::ofstream(conexoes, std::ios::trunc).close();
  }
  std::vector<std::string> Posts() const { return Linhas(log); }
  // Connections accepted since the last Responde.
  size_t Conexoes() const { return Linhas(conexoes).size(); }
  // A file that cannot be opened gives an empty list.
  static std::vector<std::string> Linhas(const std::string& arquivo) {
    std::ifstream f(arquivo);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

Host* g_host = nullptr;    // certificate from the CA the channel trusts
Host* g_rogue = nullptr;   // self-signed certificate

class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new testsupport::DirTemp("zuvan-comunic", true);
    g_raiz = g_dir->caminho();
    ASSERT_FALSE(g_raiz.empty());
    unsetenv("ZUTRACE");
    std::string script =
        "set -e; mkdir -p certs config/norvask/certificado; cd certs; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
        "  -subj '/CN=Comunic Test CA' -addext basicConstraints=critical,CA:TRUE "
        "  -addext keyUsage=critical,keyCertSign,cRLSign; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'; "
        "printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext; "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
        "  -days 2 -extfile server.ext; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.crt -days 2 "
        "  -subj '/CN=127.0.0.1' -addext subjectAltName=DNS:127.0.0.1,IP:127.0.0.1; "
        "cp ca.crt ../config/norvask/certificado/";
    // Because of set -e, any failing openssl step makes the exit status non-zero and stops setup;
    // output is discarded.
    ASSERT_EQ(std::system(("sh -c \"" + script + "\" >/dev/null 2>&1").c_str()), 0);
    // Hosts start only after their certificate files exist.
    g_host = new Host("host", g_raiz + "/certs/server.crt", g_raiz + "/certs/server.key");
    g_rogue = new Host("rogue", g_raiz + "/certs/rogue.crt", g_raiz + "/certs/rogue.key");
    ASSERT_GT(g_host->port, 0);
    ASSERT_GT(g_rogue->port, 0);
    VX_BasicoIdentidadeDefine(NORVASK_REDE, "Norvask");
    ASSERT_EQ(VX_BasicoTraceInstala(), VX_SUCCESS);
  }
  void TearDown() override {
    // The channel is reset before the hosts it may be connected to are stopped.
    CanalReiniciaTeste();
    delete g_host;
    delete g_rogue;
    // Pending audit records are written out before the root that holds the audit files is deleted.
    VX_AuditDescarrega();
    delete g_dir;
    g_dir = nullptr;
  }
};
// Registered during static initialisation; gtest takes ownership and runs SetUp before the first
// test.
const auto* g_ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);

// ---- audit capture: the texts of audit records as dispatched ----

std::mutex g_cap_mutex;
// The audit kind is kept with each text, so tests can filter by kind (Capturados) or match any
// text (Capturou).
std::vector<std::pair<uint8_t, std::string>> g_cap;

int Captura(const VX_TRACEMSG* rec, VX_TRACE_HANDLER*) {
  if (rec->type != nullptr && rec->type->type_name != nullptr &&
      std::strcmp(rec->type->type_name, TRACE_GRAVAAUDIT) == 0) {
    const auto* t = reinterpret_cast<const TRACE_GRAVAAUDIT_T*>(rec->type);
    std::lock_guard lock(g_cap_mutex);
    g_cap.emplace_back(t->kind, std::string(static_cast<const char*>(t->data), t->length));
  }
  return VX_SUCCESS;
}
VX_TRACE_HANDLER g_captura{Captura};

// ---- records ----

constexpr char kTrilha[] = "6033123456789012=2512101000001234";
// kPan is the part of kTrilha before '='. The audit test searches for each piece of the track
// separately.
constexpr char kPan[] = "6033123456789012";
constexpr char kDigest[] = "0123456789ABCDEF0123456789ABCDEF";

// 987654321 is the host reference a confirmation sends in BIT_127.
RegistroTrn Registro(uint8_t tipo) {
  RegistroTrn r = testsupport::RegistroTrnTeste(tipo);
  std::strcpy(r.cod_resp, "00");
  std::strcpy(r.data, "1209");
  std::strcpy(r.hora, "143500");
  std::strcpy(r.valor, "000000001000");
  std::strcpy(r.ref_host, "987654321");
  return r;
}

DadosCartao Cartao() {
  DadosCartao d{};
  std::strcpy(d.trilha2, kTrilha);
  std::strcpy(d.digest_pin, kDigest);
  d.seletor = SELETOR_FINANCEIRA;
  return d;
}

// A "<status> <body>" line for Host::Responde. The default NSU 000123 is accepted for Registro's
// records; 000999 makes validation fail with "Erro bit 11". BIT_127 becomes the record's ref_host,
// and BIT_062 shows up as display "Transacao aprovada".
std::string Resposta(const char* cod_msg, const char* nsu = "000123") {
  return std::string("200 COD_MSG=") + cod_msg + ";BIT_011=" + nsu +
         ";BIT_013=1209;BIT_012=143501;BIT_039=00;BIT_041=TERM0001;BIT_042=123456789012345;"
         "BIT_127=555666777;BIT_062=DTransacao aprovada";
}

std::mutex g_trata_mutex;
RegistroTrn g_tratado{};
std::atomic<int> g_tratamentos{0};
// Guarded by a mutex because WorkersShareTheChannel reaches it from three threads at once; the
// counter is atomic so tests can read it without the lock.
void Trata(RegistroTrn* reg, RespostaHost*) {
  std::lock_guard lock(g_trata_mutex);
  g_tratado = *reg;
  g_tratamentos++;
}

class Comunic : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with an uninitialised channel and the lower trace level.
    CanalReiniciaTeste();
    DefineAumentaNivelTrace(false);
    DefineTrataResp(Trata);
    g_tratamentos = 0;
    {
      std::lock_guard lock(g_cap_mutex);
      g_cap.clear();
    }
    // The handler is set only after g_cap is cleared, so no record from an earlier test remains.
    VX_TraceHandlerSet(&g_captura, "captura-comunic", VX_TRACE_SET | VX_TRACE_FRONT);
  }
  void TearDown() override {
    // The handler is removed before the response handler is cleared and the channel reset.
    VX_TraceHandlerSet(&g_captura, "captura-comunic", VX_TRACE_REMOVE);
    DefineTrataResp(nullptr);
    CanalReiniciaTeste();
  }
  // ComunicWebService.ini with section rede_263; the channel file trusts
  // the test CA.
  void Configura(const std::string& rede263, bool com_canal = true) {
    // The whole file is replaced with CRLF line endings, so keys from an earlier call disappear.
    Escreve("config/ComunicWebService.ini", "[rede_263]\r\n" + rede263);
    if (com_canal) Escreve("config/norvask/comunic.ini", "[webservice]\r\ncertificadohabilitado=1\r\n");
  }
  // Settings and channel pointing at port.
  void Liga(int port) {
    Configura("url=https://127.0.0.1:" + std::to_string(port) + "\r\ntimeout=5\r\n");
    // CarregaInformacoesHttp returns 1 when it accepts the settings and 0 when it rejects the URL.
    ASSERT_EQ(CarregaInformacoesHttp(0, &info), 1);
    ASSERT_EQ(inicializacomunicacaowebservice(0), 0);
  }
  bool Capturou(const std::string& texto) {
    std::lock_guard lock(g_cap_mutex);
    for (const auto& c : g_cap)
      if (c.second == texto) return true;
    return false;
  }
  std::vector<std::string> Capturados(uint8_t kind) {
    std::lock_guard lock(g_cap_mutex);
    std::vector<std::string> out;
    for (const auto& c : g_cap)
      if (c.first == kind) out.push_back(c.second);
    return out;
  }
  // The channel file's url value passes through CanalDesembaralhaUrl, and tests compare the result
  // with the configured URL. Buffers hold 600 raw and 256 decoded characters.
  std::string UrlDoCanal() {
    char hex[600];
    VX_InifileGetString("webservice", "url", "", hex, sizeof hex, "config/norvask/comunic.ini");
    char url[256];
    CanalDesembaralhaUrl(hex, url, sizeof url);
    return url;
  }
  InfoHttp info{};
};

TEST_F(Comunic, SettingsAcceptHttpsOnly) {
  const std::string proxy(60, 'p');     // wider than the 49 characters once documented
  const std::string porta = "123456789012";
  // Expected normalisation: the upper-case scheme becomes "https", timeout 0 becomes 30, and a
  // 60-character proxy and 12-digit port are kept whole and copied to the channel file's [proxy]
  // section.
  Configura("url=HTTPS://127.0.0.1:4443/autoriza\r\ntimeout=0\r\nendereco_proxy=" + proxy +
            "\r\nporta_proxy=" + porta + "\r\n");
  ASSERT_EQ(CarregaInformacoesHttp(0, &info), 1);
  EXPECT_STREQ(info.url, "https://127.0.0.1:4443/autoriza");
  EXPECT_EQ(info.timeout, 30);
  EXPECT_STREQ(info.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(info.proxy_host, proxy);
  EXPECT_EQ(info.proxy_porta, porta);
  EXPECT_EQ(UrlDoCanal(), "https://127.0.0.1:4443/autoriza");
  char v[200];
  VX_InifileGetString("proxy", "endereco", "", v, sizeof v, "config/norvask/comunic.ini");
  EXPECT_EQ(v, proxy);
  VX_InifileGetString("proxy", "porta", "", v, sizeof v, "config/norvask/comunic.ini");
  EXPECT_EQ(v, porta);

  // Only the http scheme, in any letter case, adds "usar HTTPS." to the trace. Each rejection must
  // leave the channel file byte for byte as before.
  struct { const char* url; const char* trace; } ruins[] = {
      {"http://127.0.0.1:4443/x", "ERRO URL /zuvan/./config/ComunicWebService.ini usar HTTPS."},
      {"HtTp://127.0.0.1/x", "ERRO URL /zuvan/./config/ComunicWebService.ini usar HTTPS."},
      {"ftp://127.0.0.1/x", "ERRO URL /zuvan/./config/ComunicWebService.ini"},
      {"127.0.0.1", "ERRO URL /zuvan/./config/ComunicWebService.ini"},
      {"", "ERRO URL /zuvan/./config/ComunicWebService.ini"},
  };
  for (const auto& r : ruins) {
    Configura(std::string("url=") + r.url + "\r\n");
    const std::string antes = Le("config/norvask/comunic.ini");
    EXPECT_EQ(CarregaInformacoesHttp(0, &info), 0) << r.url;
    EXPECT_TRUE(Capturou(r.trace)) << r.url;
    EXPECT_EQ(Le("config/norvask/comunic.ini"), antes) << "channel file written for " << r.url;
  }

  // Because Configura replaced the file, the proxy key is absent here and proxy_host comes back
  // empty.
  Configura("url=https://127.0.0.1/x\r\ntimeout=12\r\n");
  ASSERT_EQ(CarregaInformacoesHttp(0, &info), 1);
  EXPECT_EQ(info.timeout, 12);
  EXPECT_STREQ(info.proxy_host, "");
}

TEST_F(Comunic, SettingsWithoutIniAndInSimulator) {
  Configura("url=https://127.0.0.1:1/x\r\n");
  ASSERT_EQ(CarregaInformacoesHttp(0, &info), 1);
  // With the settings file gone, loading still succeeds with defaults and must not rewrite the
  // channel file.
  Apaga("config/ComunicWebService.ini");
  const std::string antes = Le("config/norvask/comunic.ini");
  InfoHttp sem{};
  EXPECT_EQ(CarregaInformacoesHttp(0, &sem), 1);
  EXPECT_STREQ(sem.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(sem.timeout, 30);
  EXPECT_EQ(Le("config/norvask/comunic.ini"), antes);

  ASSERT_EQ(CarregaInformacoesHttp(1, &info), 1);
  EXPECT_STREQ(info.url, "http://127.0.0.1:2263");
  EXPECT_STREQ(info.content_type, "text/html");
  EXPECT_EQ(info.timeout, 30);
  EXPECT_EQ(UrlDoCanal(), "http://127.0.0.1:2263");
  ASSERT_EQ(inicializacomunicacaowebservice(1), 0);
  CanalWebService c{};
  ASSERT_TRUE(CanalConsulta(0, &c));
  EXPECT_STREQ(c.url_secundaria, "http://127.0.0.1:2263");
}

TEST_F(Comunic, ChannelSetUpFailureIsTraced) {
  Apaga("config/norvask/comunic.ini");
  // Without the channel file, start-up fails with CANAL_RC_ARQUIVO and traces the missing file.
  EXPECT_EQ(inicializacomunicacaowebservice(0), CANAL_RC_ARQUIVO);
  EXPECT_TRUE(Capturou("Arquivo de configuracao ausente."));
}

TEST_F(Comunic, AuthorisationPostsTheFormAndProcessesTheAnswer) {
  Liga(g_host->port);
  g_host->Responde({Resposta("0210")});
  RegistroTrn reg = Registro(TIPO_VENDA);
  DadosCartao dc = Cartao();
  MensagemHost esperado{};
  ASSERT_EQ(monta_msg_host(SELETOR_FINANCEIRA, &reg, &dc, &esperado), 1);
  RespostaHost resp{};
  ASSERT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 1);
  std::vector<std::string> posts = g_host->Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The post is exactly what monta_msg_host builds for the same record: "buffer=" followed by
  // comma-separated fields, whereas answers separate fields with ';'.
  EXPECT_EQ(posts[0], std::string(esperado.texto, esperado.tamanho));
  EXPECT_EQ(posts[0].rfind("buffer=COD_MSG=0200,BIT_003=002000,", 0), 0u);
  EXPECT_STREQ(resp.bit39, "00");
  EXPECT_STREQ(resp.display, "Transacao aprovada");
  ASSERT_EQ(g_tratamentos, 1);
  // Processing copied BIT_127 and BIT_012 of the answer into the record.
  EXPECT_STREQ(g_tratado.ref_host, "555666777");
  EXPECT_STREQ(g_tratado.hora, "143501");
  // The answer is in the trail as received.
  std::vector<std::string> recebidas = Capturados(AUDIT_HOST_RECEBIDA);
  ASSERT_EQ(recebidas.size(), 1u);
  // substr(4) drops "200 ", so the audit holds the body exactly as the host sent it.
  EXPECT_EQ(recebidas[0], Resposta("0210").substr(4));
}

TEST_F(Comunic, HostConnectionsKeptOpenOnlyWhenConfigured) {
  // [Geral] ConexoesHost of the module's INI: 1 to 256 connections kept
  // between messages; by default, and for any value out of range, every
  // message opens its own.
  struct Caso {
    const char* valor;   // null: key absent
    size_t conexoes;     // for three authorisations in a row
  } casos[] = {{nullptr, 3}, {"1", 3}, {"4", 1}, {"256", 1}, {"0", 3}, {"257", 3}, {"x", 3}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor != nullptr ? c.valor : "absent");
    // Resetting the channel and calling Liga again makes each case read ConexoesHost afresh.
    // Conexoes counts connections since Responde, so 1 means all three posts shared one
    // connection.
    CanalReiniciaTeste();
    if (c.valor != nullptr) {
      ASSERT_NE(VX_InifileWriteString("Geral", "ConexoesHost", c.valor, NORVASK_INI), 0);
    }
    Liga(g_host->port);
    g_host->Responde({Resposta("0210")});
    for (int i = 0; i < 3; ++i) {
      RegistroTrn reg = Registro(TIPO_VENDA);
      DadosCartao dc = Cartao();
      RespostaHost resp{};
      ASSERT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 1);
    }
    EXPECT_EQ(g_host->Posts().size(), 3u);
    EXPECT_EQ(g_host->Conexoes(), c.conexoes);
  }
  // The key is removed so later tests run with the default.
  ASSERT_NE(VX_InifileRemoveKey("Geral", "ConexoesHost", NORVASK_INI), 0);
}

TEST_F(Comunic, AuthorisationFailuresAreNotRepeated) {
  Liga(g_host->port);
  RegistroTrn reg = Registro(TIPO_VENDA);
  DadosCartao dc = Cartao();
  RespostaHost resp{};

  g_host->Responde({"503 indisponivel", Resposta("0210")});
  // The valid answer queued after the 503 is never fetched: an authorisation makes one post, and
  // the traced RC carries the HTTP status.
  EXPECT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 0);
  EXPECT_EQ(g_host->Posts().size(), 1u);
  EXPECT_TRUE(Capturou("ExecRequisicao retornou RC=2503"));

  // An answer for another NSU is received but not valid.
  CanalReiniciaTeste();
  Liga(g_host->port);
  g_host->Responde({Resposta("0210", "000999")});
  EXPECT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 0);
  EXPECT_EQ(g_host->Posts().size(), 1u);
  EXPECT_EQ(g_tratamentos, 0);
  EXPECT_TRUE(Capturou("Erro bit 11"));
}

TEST_F(Comunic, ServerOutsideTheTrustStoreIsRefused) {
  Liga(g_rogue->port);
  g_rogue->Responde({Resposta("0210")});
  RegistroTrn reg = Registro(TIPO_VENDA);
  DadosCartao dc = Cartao();
  RespostaHost resp{};
  // TLS verification fails before any post, and the traced RC is negative.
  EXPECT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 0);
  EXPECT_TRUE(g_rogue->Posts().empty());
  bool traced = false;
  for (const auto& t : Capturados(AUDIT_TEXTO)) traced |= t.rfind("ExecRequisicao retornou RC=-", 0) == 0;
  EXPECT_TRUE(traced);
}

TEST_F(Comunic, ConfirmationAndReversalAttempts) {
  Liga(g_host->port);
  RegistroTrn reg = Registro(TIPO_VENDA);
  // Two answers that do not validate, then a valid one: three posts.
  g_host->Responde({Resposta("0212", "000001"), "200 COD_MSG=0212;BIT_011=000123", Resposta("0212")});
  EXPECT_EQ(EnviaRecebeHostConfirm(&info, &reg), 1);
  std::vector<std::string> posts = g_host->Posts();
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& p : posts) EXPECT_EQ(p.rfind("buffer=COD_MSG=0202,", 0), 0u) << p;
  // The first post carries the record's ref_host in BIT_127; only the valid answer is audited as
  // received, and its BIT_127 replaces ref_host.
  EXPECT_NE(posts[0].find("BIT_127=987654321,"), std::string::npos);
  std::vector<std::string> recebidas = Capturados(AUDIT_HOST_RECEBIDA);
  ASSERT_EQ(recebidas.size(), 1u);
  EXPECT_EQ(recebidas[0], Resposta("0212").substr(4));
  EXPECT_STREQ(reg.ref_host, "555666777");

  // A valid first answer ends it.
  g_host->Responde({Resposta("0212")});
  EXPECT_EQ(EnviaRecebeHostConfirm(&info, &reg), 1);
  EXPECT_EQ(g_host->Posts().size(), 1u);

  // Three failures: still reported done, and traced.
  g_host->Responde({"500 erro"});
  RegistroTrn venda = Registro(TIPO_VENDA_SENHA);
  // A reversal that fails three times with HTTP 500 still returns 1. Its BIT_090 begins with the
  // original code 0200 followed by NSU 000123.
  EXPECT_EQ(EnviaRecebeHostDesfaz(&info, &venda), 1);
  posts = g_host->Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].rfind("buffer=COD_MSG=0420,", 0), 0u);
  EXPECT_NE(posts[0].find("BIT_090=0200000123"), std::string::npos) << posts[0];
  EXPECT_TRUE(Capturou("ExecRequisicao retornou RC=2500 apos 3 tentativas"));

  // A text that cannot be built (a host reference holding a comma) sends
  // nothing and is not reported as sent.
  RegistroTrn virgula = Registro(TIPO_VENDA);
  // Ten bytes copy the nine characters and their terminator.
  std::memcpy(virgula.ref_host, "98,654321", 10);
  // The confirmation sends nothing, so the one answer is the reversal's.
  g_host->Responde({Resposta("0430")});
  EXPECT_EQ(EnviaRecebeHostConfirm(&info, &virgula), 0);
  EXPECT_EQ(EnviaRecebeHostDesfaz(&info, &virgula), 1) << "bit 127 is no part of the reversal";
  EXPECT_EQ(g_host->Posts().size(), 1u);
  // A comma in the terminal, a field the reversal does carry, makes building it fail: no post,
  // return 0.
  std::strcpy(virgula.terminal, "TERM,001");
  g_host->Responde({Resposta("0430")});
  EXPECT_EQ(EnviaRecebeHostDesfaz(&info, &virgula), 0);
  EXPECT_TRUE(g_host->Posts().empty());
  EXPECT_TRUE(Capturou("Erro montagem mensagem host"));

  // Only sales are reversed.
  g_host->Responde({Resposta("0430")});
  RegistroTrn frota = Registro(TIPO_FROTA);
  // TIPO_FROTA is not reversed: 0 and no post, although an answer is queued.
  EXPECT_EQ(EnviaRecebeHostDesfaz(&info, &frota), 0);
  EXPECT_TRUE(g_host->Posts().empty());
}

// Each post is counted by its message code and how it ended, with its
// time in the code's histogram: a sale approved, refused, answered badly,
// with an HTTP error, timed out, refused a connection; a confirmation's
// three posts.
TEST_F(Comunic, EveryPostIsCountedByMessageAndOutcome) {
  // Metrics are zeroed here and at the end, so other tests do not change these counts.
  metricas_zera_teste();
  const auto sale = [&](const std::vector<std::string>& respostas) {
    g_host->Responde(respostas);
    RegistroTrn reg = Registro(TIPO_VENDA);
    DadosCartao dc = Cartao();
    RespostaHost resp{};
    return EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp);
  };
  Liga(g_host->port);
  std::string recusa = Resposta("0210");
  // Reply code 51 still returns 1 but is counted as "refused".
  recusa.replace(recusa.find("BIT_039=00"), 10, "BIT_039=51");
  EXPECT_EQ(sale({Resposta("0210")}), 1);
  EXPECT_EQ(sale({recusa}), 1);
  EXPECT_EQ(sale({Resposta("0210", "000999")}), 0);   // another NSU: not valid
  // Both the wrong NSU and the 503 count as 0200 "invalid_answer", giving the expected 2.
  EXPECT_EQ(sale({"503 indisponivel"}), 0);

  RegistroTrn conf = Registro(TIPO_VENDA);
  // Counts for 0202: the incomplete answer and the 500 give "invalid_answer" 2, and the valid
  // answer gives "answered" 1.
  g_host->Responde({"200 COD_MSG=0212;BIT_011=000123", "500 x", Resposta("0212")});
  EXPECT_EQ(EnviaRecebeHostConfirm(&info, &conf), 1);

  // A host that takes the connection and never answers: a time-out of the
  // settings' one second.
  const SoqueteLocal mudo(true);
  ASSERT_GT(mudo.porta, 0);
  CanalReiniciaTeste();
  Configura("url=https://127.0.0.1:" + std::to_string(mudo.porta) + "\r\ntimeout=1\r\n");
  ASSERT_EQ(CarregaInformacoesHttp(0, &info), 1);
  ASSERT_EQ(inicializacomunicacaowebservice(0), 0);
  EXPECT_EQ(sale({}), 0);
  // A port nobody listens on: the connection is refused.
  const SoqueteLocal fechado(false);
  ASSERT_GT(fechado.porta, 0);
  CanalReiniciaTeste();
  Liga(fechado.porta);
  EXPECT_EQ(sale({}), 0);

  const auto f = metricas_coleta();
  const std::string n = "zuvnorvask_host_exchanges_total";
  struct Caso {
    const char* mensagem;
    const char* resultado;
    double vezes;
  } casos[] = {{"0200", "answered", 1},     {"0200", "refused", 1},  {"0200", "invalid_answer", 2},
               {"0200", "timeout", 1},      {"0200", "connect_failure", 1},
               {"0202", "invalid_answer", 2}, {"0202", "answered", 1}, {"0420", "answered", 0}};
  for (const Caso& c : casos)
    EXPECT_EQ(ValorMetrica(f, n, {{"message", c.mensagem}, {"outcome", c.resultado}}), c.vezes)
        << c.mensagem << " " << c.resultado;
  const auto* h = SerieMetrica(f, "zuvnorvask_host_exchange_duration_seconds", {{"message", "0200"}});
  ASSERT_NE(h, nullptr);
  // Six 0200 posts: approved, refused, wrong NSU, 503, time-out and refused connection.
  EXPECT_EQ(h->histogram.sample_count, 6u);
  // The time-out took its second: not in the buckets below it.
  ASSERT_EQ(h->histogram.bucket.size(), 14u);
  EXPECT_EQ(h->histogram.bucket[6].upper_bound, 0.5);
  // With six samples, the time-out of at least one second keeps the 0.5 bucket at no more than 5,
  // and the sum at no less than 1.0.
  EXPECT_LE(h->histogram.bucket[6].cumulative_count, 5u);
  EXPECT_GE(h->histogram.sample_sum, 1.0);
  metricas_zera_teste();
}

TEST_F(Comunic, AuditFileHoldsNoCardDataInClear) {
  Liga(g_host->port);
  g_host->Responde({Resposta("0210")});
  RegistroTrn reg = Registro(TIPO_VENDA_SENHA);
  DadosCartao dc = Cartao();
  RespostaHost resp{};
  ASSERT_EQ(EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp), 1);
  // The host did get the card data.
  ASSERT_EQ(g_host->Posts().size(), 1u);
  // The host receives track and PIN digest in full, so any masking must happen only on the way to
  // the audit.
  EXPECT_NE(g_host->Posts()[0].find(std::string("BIT_035=") + kTrilha + ","), std::string::npos);
  EXPECT_NE(g_host->Posts()[0].find(std::string("BIT_052=") + kDigest + ","), std::string::npos);

  VX_AuditDescarrega();
  std::string todos;
  DIR* d = opendir((g_raiz + "/audit").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    // Entries starting with '.' are skipped, which covers "." and "..".
    if (e->d_name[0] != '.') todos += Le(std::string("audit/") + e->d_name);
  }
  closedir(d);
  // Walk the records: the host message is there, with only the track's
  // first four characters left.
  bool achou = false;
  for (size_t pos = 0; pos < todos.size();) {
    AuditLido r;
    size_t usado;
    // Records are read one after another using the byte count each one consumed; any unreadable
    // record fails the test.
    ASSERT_TRUE(AuditLeRegistro(reinterpret_cast<const uint8_t*>(todos.data()) + pos, todos.size() - pos,
                                &usado, &r));
    std::string dados(reinterpret_cast<const char*>(r.data), r.length);
    if (r.kind == AUDIT_HOST_ENVIADA && dados.find("COD_MSG=0200") != std::string::npos) {
      achou = true;
      EXPECT_NE(dados.find("BIT_035=6033*****"), std::string::npos) << dados;
    }
    pos += usado;
  }
  EXPECT_TRUE(achou);
  EXPECT_EQ(todos.find(kPan), std::string::npos);
  // The PAN after its first three characters, so even a partly masked PAN would be caught.
  EXPECT_EQ(todos.find("3123456789012"), std::string::npos);
  EXPECT_EQ(todos.find(kDigest), std::string::npos);
  EXPECT_EQ(todos.find("2512101000001234"), std::string::npos);
}

TEST_F(Comunic, WorkersShareTheChannel) {
  Liga(g_host->port);
  g_host->Responde({Resposta("0210")});
  // Each thread adds into its own slot, so the threads share no counter.
  int ok[3] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 3; i++) {
        RegistroTrn reg = Registro(TIPO_VENDA);
        DadosCartao dc = Cartao();
        RespostaHost resp{};
        ok[t] += EnviaRecebeHostAuth(SELETOR_FINANCEIRA, &info, &reg, &dc, &resp);
      }
    });
  }
  for (auto& t : ts) t.join();
  for (int t = 0; t < 3; t++) EXPECT_EQ(ok[t], 3) << t;
  EXPECT_EQ(g_host->Posts().size(), 9u);
  // Nine posts and nine handler calls, so no exchange was lost between threads.
  EXPECT_EQ(g_tratamentos, 9);
}

TEST_F(Comunic, AuditPrintfLevels) {
  // Only the given length is taken: "um-ok+lixo" with length 5 is captured as "um-ok".
  AuditPrintf(1, "WEBSVC", 5, "um-ok+lixo");
  AuditPrintf(2, "WEBSVC", 4, "dois");
  EXPECT_TRUE(Capturou("um-ok"));
  EXPECT_FALSE(Capturou("dois"));
  // With the raised level, 7 is captured and 8 is not, while at the default level 1 is captured
  // and 2 is not.
  DefineAumentaNivelTrace(true);
  AuditPrintf(7, "HTTP-TX", 4, "sete");
  AuditPrintf(8, "WEBSVC", 4, "oito");
  EXPECT_TRUE(Capturou("sete"));
  EXPECT_FALSE(Capturou("oito"));
}

}  // namespace

// Only results that say no host was reached at all end a resend pass; an
// HTTP status or a time-out waiting for the answer means the host was
// there.
TEST(ComunicHostInalcancavel, OnlyConnectionTlsAndChannelFailuresCount) {
  const struct {
    int rc;
    bool inalcancavel;
  } casos[] = {
      {TCP_ERR_CONNECT, true},          {TCP_ERR_CONNTIMEOUT, true},   {TCP_ERR_RESOLVE, true},
      {TLS_NO_TRUST_STORE, true},       {-0x7780 - TLS_CODE_OFFSET, true}, {CANAL_RC_SEM_URL, true},
      {CANAL_RC_NAO_INICIALIZADO, true}, {CANAL_RC_CERTIFICADOS, true}, {HTTP_RC_URL, true},
      {0, false},                       {HTTP_RC_STATUS + 500, false}, {HTTP_RC_STATUS + 503, false},
      {HTTP_RC_TIMEOUT, false},         {HTTP_RC_CLOSED, false},       {TCP_ERR_TIMEOUT, false},
      {TCP_ERR_CLOSED, false},          {TCP_ERR_RECV, false},
  };
  for (const auto& c : casos) EXPECT_EQ(comunic_host_inalcancavel(c.rc), c.inalcancavel) << c.rc;
}
