#include "basico/canal.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libwebsvc/contingencia.h"
#include "libwebsvc/tcpip.h"
#include "testsupport/certificados.h"
#include "testsupport/dir_temp.h"
#include "testsupport/processo.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"

// The channel layer's results are numbers its callers compare: each
// documented value is pinned here, and the tests below use the names.
static_assert(CANAL_RC_NAO_INICIALIZADO == 1, "a request before the initialisation");
static_assert(CANAL_RC_ARQUIVO == 2, "no channel file");
static_assert(CANAL_RC_GRAVACAO == 5, "the channel file cannot be written");
static_assert(CANAL_RC_MEMORIA == 12, "no memory, or no channel of that name");
static_assert(CANAL_RC_ARGUMENTO == 22, "a bad argument");
static_assert(CANAL_RC_SEM_URL == 61, "a channel without a URL");
static_assert(CANAL_RC_INTERNO == 1001, "an internal failure");
static_assert(CANAL_RC_CERTIFICADOS == 1002, "a trust store that does not load");

namespace {

constexpr char kArquivo[] = "config/norvask/comunic.ini";

std::mutex g_trace_mutex;
std::vector<std::string> g_trace;

void Escreve(int, const char*, int length, const char* text) {
  std::lock_guard lock(g_trace_mutex);
  g_trace.emplace_back(text, static_cast<size_t>(length));
}
int Nivel() { return 1; }

std::string Embaralha(const std::string& url) {
  std::vector<char> out(2 * url.size() + 1);
  EXPECT_TRUE(CanalEmbaralhaUrl(url.c_str(), out.data(), out.size()));
  return out.data();
}

std::string Desembaralha(const std::string& hex, bool* ok = nullptr) {
  char out[CANAL_URL_MAX + 1];
  bool r = CanalDesembaralhaUrl(hex.c_str(), out, sizeof out);
  if (ok != nullptr) *ok = r;
  return out;
}

// The HTTP peer of the tests (testsupport::IniciaPeerHttp): a
// Python server on an ephemeral 127.0.0.1 port that echoes /echo and answers
// /status/<n>; testsupport::PortaLivre gives a loopback port with nobody listening.

class Canal : public ::testing::Test {
 protected:
  void SetUp() override { CanalReiniciaTeste(); }
  void TearDown() override { CanalReiniciaTeste(); }

  int Inicializa(int simulador = 0, int conexoes = 1) {
    return InicializaWebService("norvask", 263, simulador, Escreve, Nivel, nullptr, conexoes, erro,
                                sizeof erro);
  }
  int Configura(const char* primarias, const char* secundarias = nullptr, const char* logon = nullptr,
                const char* proxy = nullptr, const char* porta = nullptr) {
    return ConfiguraWebService("norvask", primarias, secundarias, logon, nullptr, proxy, porta, nullptr,
                               erro, sizeof erro);
  }
  std::string Le(const char* secao, const char* chave) {
    char v[1100];
    VX_InifileGetString(secao, chave, "<none>", v, sizeof v, kArquivo);
    return v;
  }
  CanalWebService Consulta(size_t i) {
    CanalWebService c{};
    EXPECT_TRUE(CanalConsulta(i, &c)) << i;
    return c;
  }
  // POST body on the channel; the answer's body (or "") in *corpo.
  int Posta(const char* nome, const char* path, const std::string& corpo_envio, std::string* corpo) {
    HttpRequest req{};
    req.body = corpo_envio.data();
    req.body_length = corpo_envio.size();
    req.content_type = "application/x-www-form-urlencoded";
    HttpResponse resp{};
    int rc = RequisicaoCanal(nome, path, 5, &req, &resp, nullptr);
    corpo->assign(resp.body != nullptr ? resp.body : "", resp.body_length);
    VX_Free(resp.body);
    return rc;
  }

  testsupport::DirTemp raiz{"zuvan-basico", true};
  char erro[200] = "";
};

TEST(CanalUrl, ScrambledFormAndReadBack) {
  // "abc": r = 0xA0, then 0xA0 ^ 0xA1, then 0x01 ^ 0xA2: 6 digits.
  EXPECT_EQ(Embaralha("abc"), "A001A3");
  EXPECT_EQ(Desembaralha("A001A3"), "abc");
  EXPECT_EQ(Desembaralha("a001a3"), "abc");   // digits in either case

  const std::string longa = "https://host.exemplo/" + std::string(CANAL_URL_MAX - 21, 'x');
  ASSERT_EQ(longa.size(), CANAL_URL_MAX);
  for (const std::string& url : {std::string("https://127.0.0.1:443/a?b=1&c=%20"), longa}) {
    std::string hex = Embaralha(url);
    EXPECT_EQ(hex.size(), 2 * url.size());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Desembaralha(hex), url);
  }
  char out[1024];
  EXPECT_FALSE(CanalEmbaralhaUrl((longa + "y").c_str(), out, sizeof out));

  // Values that cannot be read back count as empty.
  struct { const char* hex; const char* porque; } ruins[] = {
      {"A001A", "odd digit count"},
      {"A0G1A3", "not hex"},
      {"7F", "decodes to a NUL byte"},
  };
  for (const auto& r : ruins) {
    bool ok = true;
    EXPECT_EQ(Desembaralha(r.hex, &ok), "") << r.porque;
    EXPECT_FALSE(ok) << r.porque;
  }
  std::string demais(CANAL_URL_HEX_MAX + 2, 'A');
  EXPECT_EQ(Desembaralha(demais), "");
}

TEST_F(Canal, ConfiguraWritesScrambledUrlsAndPlainProxy) {
  // Two URLs in the primary list and no secondary list: the second becomes
  // the secondary.
  ASSERT_EQ(Configura("https://um.exemplo/a|https://dois.exemplo/b", nullptr, "https://logon.exemplo",
                      "proxy.local", "3128"),
            0)
      << erro;
  EXPECT_EQ(Le("webservice", "url"), Embaralha("https://um.exemplo/a"));
  EXPECT_EQ(Le("webservice", "urlsecundario"), Embaralha("https://dois.exemplo/b"));
  EXPECT_EQ(Le("webservice", "urllogon"), Embaralha("https://logon.exemplo"));
  EXPECT_EQ(Le("webservice", "urllogonsecundario"), "<none>");
  EXPECT_EQ(Le("proxy", "endereco"), "proxy.local");
  EXPECT_EQ(Le("proxy", "porta"), "3128");
  EXPECT_EQ(raiz.Le(kArquivo).find("exemplo"), std::string::npos) << "URL in clear";

  // A secondary list wins over the primary list's second URL.
  ASSERT_EQ(Configura("https://um.exemplo/a|https://dois.exemplo/b", "https://tres.exemplo|x"), 0);
  EXPECT_EQ(Le("webservice", "urlsecundario"), Embaralha("https://tres.exemplo"));
}

TEST_F(Canal, ConfiguraRefusalsAndToolMaintainedFile) {
  EXPECT_EQ(ConfiguraWebService("norvask", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, erro,
                                sizeof erro),
            22);
  EXPECT_STREQ(erro, "Nao foi fornecida uma URL de configuracao.");
  EXPECT_EQ(ConfiguraWebService("", "https://a", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                erro, sizeof erro),
            22);
  EXPECT_EQ(ConfiguraWebService("../fora", "https://a", nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, erro, sizeof erro),
            22);
  // Too long for the file: refused before anything is written.
  EXPECT_EQ(Configura(("https://a|https://" + std::string(CANAL_URL_MAX, 'b')).c_str()), CANAL_RC_ARGUMENTO);
  EXPECT_EQ(Le("webservice", "url"), "<none>");

  const std::string mantido = "[webservice]\r\nversaoconfigurador=1\r\nurl=A001A3\r\n";
  raiz.Escreve(kArquivo, mantido);
  EXPECT_EQ(Configura("https://outro", nullptr, nullptr, "proxy", "1"), 0);
  EXPECT_EQ(raiz.Le(kArquivo), mantido);

  // A certificate source directory is not used; the call still succeeds.
  raiz.Escreve(kArquivo, "");
  EXPECT_EQ(ConfiguraWebService("norvask", "https://a", nullptr, nullptr, nullptr, nullptr, nullptr,
                                "/tmp/certs", erro, sizeof erro),
            0);
  EXPECT_EQ(Le("webservice", "url"), Embaralha("https://a"));
}

TEST_F(Canal, InicializaCreatesDefaultAndLogonChannels) {
  EXPECT_EQ(RequisicaoCanal("", "", 1, nullptr, nullptr, nullptr), CANAL_RC_NAO_INICIALIZADO);
  char sem[200];
  EXPECT_EQ(CriaCanal(0, "", "", sem, sizeof sem), CANAL_RC_INTERNO);
  EXPECT_STREQ(sem, "Necessario realizar inicializacao antes.");

  EXPECT_EQ(Inicializa(), CANAL_RC_ARQUIVO);
  EXPECT_STREQ(erro, "Arquivo de configuracao ausente.");
  EXPECT_EQ(InicializaWebService("norvask", 263, 0, nullptr, Nivel, nullptr, 1, erro, sizeof erro), CANAL_RC_ARGUMENTO);
  EXPECT_EQ(CanalEstado(), CANAL_ESTADO_NENHUM);

  // The longest URL written by ConfiguraWebService reads back whole.
  const std::string longa = "https://127.0.0.1/" + std::string(CANAL_URL_MAX - 18, 'p');
  ASSERT_EQ(Configura((longa + "|https://127.0.0.2").c_str()), 0) << erro;
  ASSERT_EQ(Inicializa(), 0) << erro;
  EXPECT_EQ(CanalEstado(), CANAL_ESTADO_ARQUIVO);
  ASSERT_EQ(CanalQuantidade(), 2u);
  CanalWebService padrao = Consulta(0);
  EXPECT_STREQ(padrao.nome, "");
  EXPECT_EQ(std::string(padrao.url_primaria), longa);
  EXPECT_STREQ(padrao.url_secundaria, "https://127.0.0.2");
  EXPECT_EQ(ContingencyUrlCount(padrao.contingencia), 2);
  // https without a directory of its own: the system's trust store.
  EXPECT_NE(padrao.certificados, nullptr);
  EXPECT_EQ(padrao.verifica_servidor, 1);
  EXPECT_FALSE(CanalSemVerificacao());
  // No logon URLs: the logon channel takes the default ones.
  CanalWebService logon = Consulta(1);
  EXPECT_STREQ(logon.nome, "logon");
  EXPECT_EQ(std::string(logon.url_primaria), longa);
  EXPECT_NE(logon.contingencia, padrao.contingencia);

  EXPECT_EQ(Inicializa(), 0);
  EXPECT_STREQ(erro, "Inicializacao ja realizada.");
  EXPECT_EQ(CanalQuantidade(), 2u);
}

TEST_F(Canal, LogonUrlsAndMissingPrimary) {
  raiz.Escreve(kArquivo, "[webservice]\r\nurllogon=" + Embaralha("https://127.0.0.9") +
                             "\r\nurllogonsecundario=A001A\r\n");
  EXPECT_EQ(Inicializa(), CANAL_RC_SEM_URL);
  EXPECT_STREQ(erro, "Arquivo de configuracao sem URL primaria configurada.");
  // The logon channel has its own URL; the unreadable secondary is empty.
  ASSERT_EQ(CanalQuantidade(), 1u);
  CanalWebService logon = Consulta(0);
  EXPECT_STREQ(logon.nome, "logon");
  EXPECT_STREQ(logon.url_primaria, "https://127.0.0.9");
  EXPECT_STREQ(logon.url_secundaria, "");
  EXPECT_EQ(ContingencyUrlCount(logon.contingencia), 1);
  // No channel of that name and no unnamed channel.
  std::string corpo;
  EXPECT_EQ(Posta("outro", "", "x", &corpo), CANAL_RC_MEMORIA);

  // An odd digit count reads as no URL at all.
  CanalReiniciaTeste();
  raiz.Escreve(kArquivo, "[webservice]\r\nurl=A001A\r\n");
  EXPECT_EQ(Inicializa(), CANAL_RC_SEM_URL);
}

TEST_F(Canal, SimulatorUrls) {
  raiz.Escreve(kArquivo, "");
  ASSERT_EQ(Inicializa(1), 0) << erro;
  EXPECT_EQ(CanalEstado(), CANAL_ESTADO_SIMULADOR);
  CanalWebService c = Consulta(0);
  EXPECT_STREQ(c.url_primaria, "http://127.0.0.1:80/SIMCOMU/IF263");
  EXPECT_STREQ(c.url_secundaria, "http://127.0.0.1:2263");
  EXPECT_STREQ(Consulta(1).url_secundaria, "http://127.0.0.1:2263");

  CanalReiniciaTeste();
  raiz.Escreve("config/simcomu.ini", "[HTTP-SERVER]\r\nporta=8081\r\n");
  raiz.Escreve("config/simcomuhttp.ini", "[rede-0263]\r\nporta=9263\r\n");
  ASSERT_EQ(Inicializa(1), 0) << erro;
  c = Consulta(0);
  EXPECT_STREQ(c.url_primaria, "http://127.0.0.1:8081/SIMCOMU/IF263");
  EXPECT_STREQ(c.url_secundaria, "http://127.0.0.1:9263");
}

// A channel with an https URL always verifies its server: against its own
// directory when the file enables it, else against the system's store. A
// store that does not load refuses the channel; only verificacertificado=0
// turns verification off.
TEST_F(Canal, TrustStoreOfItsDirectoryElseTheSystemsNeverNone) {
  const std::string certs = raiz.caminho() + "/certs";
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::FazCertificados(certs));
  testsupport::Processo servidor = testsupport::IniciaPeerHttp(certs + "/server.crt", certs + "/server.key");
  ASSERT_GT(servidor.Porta(), 0);
  const std::string url = "url=" + Embaralha("https://127.0.0.1:" + std::to_string(servidor.Porta())) + "\r\n";
  const std::string dir = raiz.caminho() + "/config/norvask/certificado";
  std::string corpo;

  // Enabled, but no directory; a directory, but not enabled: the system's
  // store, which does not know the test CA.
  for (const char* habilitado : {"1", "0"}) {
    SCOPED_TRACE(habilitado);
    CanalReiniciaTeste();
    raiz.Escreve(kArquivo, "[webservice]\r\n" + url + "certificadohabilitado=" + habilitado + "\r\n");
    ASSERT_EQ(Inicializa(), 0) << erro;
    EXPECT_NE(Consulta(0).certificados, nullptr);
    EXPECT_LT(Posta("", "echo", "a=1", &corpo), -1000);
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" + certs + "/ca.crt' '" + dir + "/'").c_str()), 0);
  }
  // Enabled with the directory: its CA verifies the server, for the logon
  // channel too.
  CanalReiniciaTeste();
  raiz.Escreve(kArquivo, "[webservice]\r\n" + url + "certificadohabilitado=1\r\n");
  ASSERT_EQ(Inicializa(), 0) << erro;
  EXPECT_EQ(Posta("", "echo", "a=1", &corpo), 0);
  EXPECT_EQ(Posta("logon", "echo", "a=1", &corpo), 0);

  // A directory with nothing that loads: no channel at all.
  struct {
    const char* nome;
    const char* comando;
  } ruins[] = {{"empty directory", "rm -f '%s'/*"}, {"file that does not parse", "echo junk > '%s/ca.crt'"}};
  for (const auto& r : ruins) {
    SCOPED_TRACE(r.nome);
    char cmd[600];
    std::snprintf(cmd, sizeof cmd, r.comando, dir.c_str());
    ASSERT_EQ(std::system(cmd), 0);
    CanalReiniciaTeste();
    EXPECT_EQ(Inicializa(), CANAL_RC_CERTIFICADOS);
    EXPECT_EQ(std::string(erro).rfind("Nenhum certificado confiavel carregado de /zuvan/./config/norvask/certificado/", 0),
              0u)
        << erro;
    EXPECT_EQ(CanalQuantidade(), 0u);
    EXPECT_EQ(Posta("", "echo", "a=1", &corpo), CANAL_RC_MEMORIA);
  }

  // A value that is not exactly 0 leaves verification on.
  for (const char* valor : {"nao", "off", "00", " "}) {
    SCOPED_TRACE(valor);
    CanalReiniciaTeste();
    raiz.Escreve(kArquivo, "[webservice]\r\n" + url + "certificadohabilitado=0\r\nverificacertificado=" + valor + "\r\n");
    ASSERT_EQ(Inicializa(), 0) << erro;
    EXPECT_EQ(Consulta(0).verifica_servidor, 1);
    EXPECT_LT(Posta("", "echo", "a=1", &corpo), -1000);
  }

  // Turned off by name: no store, no check, and the table says so.
  CanalReiniciaTeste();
  raiz.Escreve(kArquivo, "[webservice]\r\n" + url + "certificadohabilitado=1\r\nverificacertificado=0\r\n");
  ASSERT_EQ(Inicializa(), 0) << erro;
  EXPECT_EQ(Consulta(0).certificados, nullptr);
  EXPECT_EQ(Consulta(0).verifica_servidor, 0);
  EXPECT_TRUE(CanalSemVerificacao());
  EXPECT_EQ(Posta("", "echo", "a=1", &corpo), 0);

  // Plain HTTP URLs have nothing to verify.
  CanalReiniciaTeste();
  raiz.Escreve(kArquivo, "[webservice]\r\nurl=" + Embaralha("http://127.0.0.1:1") + "\r\nverificacertificado=0\r\n");
  ASSERT_EQ(Inicializa(), 0) << erro;
  EXPECT_EQ(Consulta(0).certificados, nullptr);
  EXPECT_FALSE(CanalSemVerificacao());
}

TEST_F(Canal, RequestsReachARealServer) {
  testsupport::Processo servidor = testsupport::IniciaPeerHttp();
  ASSERT_GT(servidor.Porta(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(servidor.Porta());
  ASSERT_EQ(Configura(base.c_str()), 0) << erro;
  ASSERT_EQ(Inicializa(), 0) << erro;

  std::string corpo;
  EXPECT_EQ(Posta("", "echo", "buffer=COD_MSG=0800,", &corpo), 0);
  EXPECT_EQ(corpo.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << corpo;
  EXPECT_NE(corpo.find("application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_NE(corpo.find("\r\n\r\nbuffer=COD_MSG=0800,"), std::string::npos);
  // A name without a channel falls back to the unnamed one; logon exists.
  EXPECT_EQ(Posta("nenhum", "echo", "a=1", &corpo), 0);
  EXPECT_EQ(Posta("logon", "status/503", "a=1", &corpo), HTTP_RC_STATUS + 503);
}

TEST_F(Canal, ProxyFromTheChannelFile) {
  // The peer plays the proxy: a plain HTTP request through a proxy carries
  // the absolute URL in its request line.
  testsupport::Processo servidor = testsupport::IniciaPeerHttp();
  ASSERT_GT(servidor.Porta(), 0);
  const int destino = testsupport::PortaLivre();
  const std::string base = "http://127.0.0.1:" + std::to_string(destino);
  const std::string porta = std::to_string(servidor.Porta());
  ASSERT_EQ(Configura(base.c_str(), nullptr, nullptr, "127.0.0.1", porta.c_str()), 0) << erro;
  ASSERT_EQ(Inicializa(), 0) << erro;
  std::string corpo;
  ASSERT_EQ(Posta("", "echo", "a=1", &corpo), 0);
  EXPECT_EQ(corpo.rfind("POST " + base + "/echo HTTP/1.1\r\n", 0), 0u) << corpo;
}

TEST_F(Canal, ContingencyRulesOfTheChannel) {
  testsupport::Processo servidor = testsupport::IniciaPeerHttp();
  ASSERT_GT(servidor.Porta(), 0);
  const std::string fora = "http://127.0.0.1:" + std::to_string(testsupport::PortaLivre());
  const std::string dentro = "http://127.0.0.1:" + std::to_string(servidor.Porta());
  ASSERT_EQ(Configura((fora + "|" + dentro).c_str()), 0) << erro;
  ASSERT_EQ(Inicializa(), 0) << erro;
  // A refused primary ends the request and blocks it; the next request goes
  // to the secondary.
  std::string corpo;
  EXPECT_EQ(Posta("", "echo", "a=1", &corpo), TCP_ERR_CONNECT);
  CanalWebService c = Consulta(0);
  EXPECT_EQ(ContingencyIsBlocked(c.contingencia, 0), 1);
  EXPECT_EQ(Posta("", "echo", "a=1", &corpo), 0);

  // The simulator blocks nothing and goes on to the secondary at once.
  CanalReiniciaTeste();
  raiz.Escreve("config/simcomu.ini", "[HTTP-SERVER]\r\nporta=" + std::to_string(testsupport::PortaLivre()) + "\r\n");
  raiz.Escreve("config/simcomuhttp.ini", "[rede-0263]\r\nporta=" + std::to_string(servidor.Porta()) + "\r\n");
  ASSERT_EQ(Inicializa(1), 0) << erro;
  EXPECT_EQ(Posta("", "echo", "a=1", &corpo), 0);
  EXPECT_EQ(ContingencyIsBlocked(Consulta(0).contingencia, 0), 0);
}

TEST_F(Canal, PooledChannelReusesItsConnection) {
  testsupport::Processo servidor = testsupport::IniciaPeerHttp();
  ASSERT_GT(servidor.Porta(), 0);
  ASSERT_EQ(Configura(("http://127.0.0.1:" + std::to_string(servidor.Porta())).c_str()), 0);
  ASSERT_EQ(Inicializa(0, 4), 0) << erro;
  EXPECT_NE(ContingencyPool(Consulta(0).contingencia, 0), nullptr);
  std::string a, b;
  ASSERT_EQ(Posta("", "conn", "x", &a), 0);
  ASSERT_EQ(Posta("", "conn", "x", &b), 0);
  // "<client port>:<request number on that connection>"
  EXPECT_EQ(b, a.substr(0, a.find(':')) + ":2");
}

TEST_F(Canal, ManyThreadsOnOneChannel) {
  testsupport::Processo servidor = testsupport::IniciaPeerHttp();
  ASSERT_GT(servidor.Porta(), 0);
  ASSERT_EQ(Configura(("http://127.0.0.1:" + std::to_string(servidor.Porta())).c_str()), 0);
  ASSERT_EQ(Inicializa(0, 2), 0) << erro;
  std::vector<int> falhas(4, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5; i++) {
        std::string envio = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
        std::string corpo;
        if (Posta(i % 2 ? "logon" : "", "echo", envio, &corpo) != 0 ||
            corpo.find("\r\n\r\n" + envio) == std::string::npos) {
          falhas[t]++;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(falhas[t], 0) << t;
}

}  // namespace
