// End-to-end runs of what the module does to keep card data to itself: the
// host's certificate checked against a trust store that must load, TLS 1.2
// at least, a queue directory and a key file closed to others, files that
// other users cannot read, no core dumps, and an audit trail that masks
// whatever card data a host answer echoes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "basico/canal.h"
#include "e2e_processos.h"
#include "testsupport/processo.h"

namespace {

using namespace e2e_norvask;

constexpr char kEmpresa[] = "EMPRESA1";
constexpr char kCartao[] = "6036019876543210";
const std::string kTrilha = std::string(";") + kCartao + "=2512?";

std::string Venda(uint8_t seq) { return MensagemTerminal(1, 32, "TERM0001", seq, kEmpresa, {"1500", kTrilha, ""}); }

bool Escuta(int porta) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

class SegurancaE2e : public InstalacaoE2e {
 protected:
  // Starts the module, sends a sale, checks its answer and stops the module.
  // Approved: the opening's answer, then the sale's approval. Refused: the
  // worker's refusal of a sale whose company could not be opened at the
  // host (no exchange with the host took place).
  void VendaEEncerra(bool aprovada) {
    Inicia();
    EnviaBruto(Venda(1));
    const size_t n = aprovada ? 2 : 1;
    const auto r = Respostas(n);
    ASSERT_EQ(r.size(), n);
    if (aprovada) {
      EXPECT_TRUE(r[1].Tem("code=0 trn=32")) << r[1].cabecalho;
    } else {
      EXPECT_TRUE(r[0].Tem("code=255 trn=32")) << r[0].cabecalho;
      EXPECT_EQ(r[0].Textos('D'), std::vector<std::string>{"Refaca a transacao"});
    }
    EXPECT_EQ(Encerra(), 1);
  }
  // How many audit texts of a kind contain texto.
  size_t Conta(uint8_t tipo, const std::string& texto) {
    size_t n = 0;
    for (const auto& t : Audit(tipo)) n += t.find(texto) != std::string::npos;
    return n;
  }
  // The module run to its end at start-up; its exit status.
  int ModuloAteOFim() {
    auto m = ProgramaE2e({Programas::Obtem().zuvnorvask}, env_, base_ / "modulo.out");
    return m.Espera();
  }
  bool FilaAberta() {
    for (const auto& e : fs::directory_iterator(filas_))
      if (e.path().filename().string().find("pdvwr") != std::string::npos) return true;
    return false;
  }
  // Adds key=valor to section webservice of the channel file.
  void CanalAcrescenta(const std::string& linha) {
    const fs::path p = raiz_ / "config/norvask/comunic.ini";
    std::string t = LeArquivo(p);
    const size_t s = t.find("[webservice]");
    ASSERT_NE(s, std::string::npos) << t;
    const size_t fim = t.find('\n', s);
    ASSERT_NE(fim, std::string::npos);
    t.insert(fim + 1, linha + "\r\n");
    EscreveArquivo(p, t);
  }
};

// Without --ca the root trusts the system's store (ca-certificates): a host
// whose certificate only vouches for itself gets no message at all.
TEST_F(SegurancaE2e, SelfSignedHostIsRefusedWithoutAnyMessageReachingIt) {
  Empresa(kEmpresa);
  const std::string c = certificados_.string();
  std::string porta;
  IniciaHost("[]", {"--cert", c + "/proprio.pem", "--key", c + "/proprio.key"}, &porta);
  ASSERT_FALSE(HasFatalFailure());
  const std::string saida = ApontaHost("https://127.0.0.1:" + porta + "/norvask", "");
  EXPECT_NE(saida.find("verificado pelos certificados do sistema (/etc/ssl/certs)"), std::string::npos) << saida;
  ASSERT_NO_FATAL_FAILURE(VendaEEncerra(false));
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  EXPECT_GE(Conta(AUDIT_TEXTO, "Falha no SSL <127.0.0.1> - erro=<"), 1u);
  EXPECT_EQ(Conta(AUDIT_TEXTO, "Conexao sem verificacao"), 0u);
}

// A laboratory's host without a verifiable certificate: the operator turns
// verification off by name, is warned at start-up, and every connection is
// on record.
TEST_F(SegurancaE2e, VerificationTurnedOffWarnsAtStartUpAndTracesEveryHandshake) {
  Empresa(kEmpresa);
  HostAutoassinado("[]");
  CanalAcrescenta("verificacertificado=0");
  ASSERT_NO_FATAL_FAILURE(VendaEEncerra(true));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0200"}));
  EXPECT_EQ(Conta(AUDIT_ALERTA, "verificacertificado=0"), 1u);
  // One connection per message: each handshake is in the trail.
  EXPECT_EQ(Conta(AUDIT_TEXTO, "Conexao sem verificacao do certificado do servidor <127.0.0.1>"), 2u);
}

// A server that offers nothing newer than TLS 1.1, with a certificate the
// root trusts: the handshake fails on the protocol version and nothing is
// sent.
TEST_F(SegurancaE2e, ServerOfferingOnlyTls11IsRefused) {
  Empresa(kEmpresa);
  const std::string c = certificados_.string();
  const int porta = testsupport::PortaLivre();
  auto servidor = ProgramaE2e({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(porta), "-cert",
                        c + "/host.pem", "-key", c + "/host.key", "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-www"},
                       env_, base_ / "s_server.out");
  // Until it listens, or gives up because it cannot serve TLS 1.1.
  ASSERT_TRUE(Aguarda([&] { return servidor.Saiu() || Escuta(porta); }));
  if (!servidor.Vivo()) GTEST_SKIP() << "this openssl cannot serve TLS 1.1: " << LeArquivo(base_ / "s_server.out");
  ApontaHost("https://127.0.0.1:" + std::to_string(porta) + "/norvask", c + "/ca.pem");
  ASSERT_NO_FATAL_FAILURE(VendaEEncerra(false));
  // MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION (-0x6E80) less 1000: the
  // handshake failed; no answer of the server was ever read.
  EXPECT_EQ(Conta(AUDIT_TEXTO, "ExecRequisicao retornou RC=-29288"), 1u);
  EXPECT_EQ(Audit(AUDIT_HOST_RECEBIDA), std::vector<std::string>{});
}

// A trust store that does not load stops the module at start-up with an
// alert: an empty certificate directory, or one whose only file is no
// certificate.
TEST_F(SegurancaE2e, TrustStoreThatDoesNotLoadStopsTheModuleAtStartUp) {
  Empresa(kEmpresa);
  Host("[]");
  const fs::path dir = raiz_ / "config/norvask/certificado";
  struct Caso {
    const char* nome;
    const char* conteudo;   // of ca.pem; null: no file at all
  } casos[] = {{"empty directory", nullptr}, {"file that does not parse", "junk\n"}};
  size_t alertas = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove(dir / "ca.pem");
    if (caso.conteudo != nullptr) EscreveArquivo(dir / "ca.pem", caso.conteudo);
    EXPECT_EQ(ModuloAteOFim(), 1) << LeArquivo(base_ / "modulo.out");
    EXPECT_FALSE(FilaAberta()) << "a queue was opened";
    EXPECT_EQ(Conta(AUDIT_ALERTA, "Nenhum certificado confiavel carregado de /zuvan/./config/norvask/certificado/"),
              ++alertas);
  }
  EXPECT_EQ(Journal(), std::vector<std::string>{});
}

// Track 2 travels in the request body: every URL the module may post to
// must be https, whichever file holds it (the host settings, the channel
// file written from them or kept by the configuration tool), primary,
// secondary or an entry of a contingency list, and with certificate
// verification off as well. Otherwise the module does not start (exit 1,
// no queue) and an operator alert names the file, section and key; a
// plain-http listener behind the URL never hears from it.
TEST_F(SegurancaE2e, EveryHostUrlMustBeHttpsOrTheModuleDoesNotStart) {
  Empresa(kEmpresa);
  std::string porta;
  IniciaHost("[]", {}, &porta);   // plain HTTP
  ASSERT_FALSE(HasFatalFailure());
  const std::string http = "http://127.0.0.1:" + porta + "/norvask";
  const std::string https = "https://127.0.0.1:1/norvask";   // nobody listens
  auto embaralha = [](const std::string& url) {
    char hex[2 * CANAL_URL_MAX + 1];
    EXPECT_TRUE(CanalEmbaralhaUrl(url.c_str(), hex, sizeof hex));
    return std::string(hex);
  };
  struct Caso {
    const char* nome;
    std::string url_host;      // [rede_263] url of ComunicWebService.ini; empty: no such file
    std::string canal;         // lines of [webservice] in config/norvask/comunic.ini
    const char* alerta;
  } casos[] = {
      {"http primary in the host settings", http, "url=" + embaralha(https),
       "ERRO URL config/ComunicWebService.ini [rede_263] url: usar HTTPS"},
      {"http secondary in the channel file", https, "url=" + embaralha(https) + "\r\nurlsecundario=" + embaralha(http),
       "ERRO URL config/norvask/comunic.ini [webservice] urlsecundario: usar HTTPS"},
      {"http primary in a channel file the configuration tool keeps", https,
       "versaoconfigurador=1\r\nurl=" + embaralha(http),
       "ERRO URL config/norvask/comunic.ini [webservice] url: usar HTTPS"},
      {"http entry of a contingency list", https, "versaoconfigurador=1\r\nurl=" + embaralha(https + "|" + http),
       "ERRO URL config/norvask/comunic.ini [webservice] url: usar HTTPS"},
      {"verification off does not lift it", https,
       "verificacertificado=0\r\nurl=" + embaralha(https) + "\r\nurlsecundario=" + embaralha(http),
       "ERRO URL config/norvask/comunic.ini [webservice] urlsecundario: usar HTTPS"},
      {"channel file alone", "", "url=" + embaralha(http),
       "ERRO URL config/norvask/comunic.ini [webservice] url: usar HTTPS"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove(raiz_ / "config/ComunicWebService.ini");
    if (!caso.url_host.empty())
      EscreveArquivo(raiz_ / "config/ComunicWebService.ini", "[rede_263]\r\nurl=" + caso.url_host + "\r\ntimeout=5\r\n");
    EscreveArquivo(raiz_ / "config/norvask/comunic.ini",
                   "[webservice]\r\n" + caso.canal + "\r\ncertificadohabilitado=0\r\n");
    const size_t alertas = Conta(AUDIT_ALERTA, caso.alerta);
    modulo_ = ProgramaE2e({Programas::Obtem().zuvnorvask}, env_, base_ / "modulo.out");
    // Without a switch a module that starts waits for the answer queue
    // with its request queue open; one that refuses ends first.
    const std::string stat = "/proc/" + std::to_string(modulo_.Pid()) + "/stat";
    auto terminou = [&] {
      const std::string t = LeArquivo(stat);
      const size_t p = t.rfind(')');
      return p != std::string::npos && p + 2 < t.size() && t[p + 2] == 'Z';
    };
    ASSERT_TRUE(Aguarda([&] { return terminou() || FilaAberta(); }));
    if (!terminou()) {
      ADD_FAILURE() << "the module started";
      // What it then does with a sale.
      IniciaSwitch();
      EnviaBruto(Venda(1));
      Aguarda([&] { return RespostasAgora().size() >= 2; }, 30);
      modulo_.Mata();
      switch_.Mata();
      for (const auto& e : fs::directory_iterator(filas_)) fs::remove(e.path());
      continue;
    }
    EXPECT_EQ(modulo_.Espera(), 1) << LeArquivo(base_ / "modulo.out");
    EXPECT_EQ(Conta(AUDIT_ALERTA, caso.alerta), alertas + 1);
    EXPECT_FALSE(FilaAberta());
  }
  EXPECT_EQ(LinhasJournal(), std::vector<std::string>{});
}

// A queue directory that others may enter could hand terminal requests to
// them: the module refuses it before it opens any queue.
TEST_F(SegurancaE2e, QueueDirectoryOpenToOthersStopsTheModule) {
  fs::permissions(filas_, fs::perms::all);
  EXPECT_EQ(ModuloAteOFim(), 1) << LeArquivo(base_ / "modulo.out");
  EXPECT_TRUE(fs::is_empty(filas_));
  EXPECT_EQ(Conta(AUDIT_ALERTA, "Diretorio de filas " + filas_.string() + " recusado"), 1u);
}

// A key file that others may read is not used: the module runs without
// the key set and says why.
TEST_F(SegurancaE2e, KeyFileOpenToOthersIsRefused) {
  fs::permissions(raiz_ / "config/chaves/cartao263.chv", fs::perms::owner_read | fs::perms::owner_write |
                                                             fs::perms::group_read | fs::perms::others_read);
  Inicia();
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Conta(AUDIT_ALERTA, "Arquivo de chaves config/chaves/cartao263.chv recusado"), 1u);
  EXPECT_EQ(Conta(AUDIT_TEXTO, "Versao 7.0.0.18 ativado corretamente..."), 1u);
  EXPECT_EQ(Conta(AUDIT_TEXTO, "MkVX"), 0u);
}

// A running module has the file-creation mask 027 and a zero core limit;
// nothing it created under the root is open to other users.
TEST_F(SegurancaE2e, ProcessMakesNoFileForOthersAndNoCore) {
  Empresa(kEmpresa);
  Host("[]");
  Inicia();
  EnviaBruto(Venda(1));
  ASSERT_EQ(Respostas(2).size(), 2u);
  const std::string pid = std::to_string(modulo_.Pid());
  const std::string status = LeArquivo("/proc/" + pid + "/status");
  EXPECT_NE(status.find("Umask:\t0027\n"), std::string::npos) << status;
  std::istringstream limites(LeArquivo("/proc/" + pid + "/limits"));
  std::string core;
  for (std::string l; std::getline(limites, l);)
    if (l.rfind("Max core file size", 0) == 0) core = l;
  std::istringstream campos(core.substr(std::string("Max core file size").size()));
  std::string suave, rigido;
  campos >> suave >> rigido;
  EXPECT_EQ(suave + " " + rigido, "0 0") << core;
  EXPECT_EQ(Encerra(), 1);

  // The configuration is the installer's; everything else is the module's.
  size_t vistos = 0;
  for (auto it = fs::recursive_directory_iterator(raiz_); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == raiz_ / "config") {
      it.disable_recursion_pending();
      continue;
    }
    ++vistos;
    const auto modo = fs::status(it->path()).permissions();
    EXPECT_EQ(modo & fs::perms::others_all, fs::perms::none) << it->path();
    if (it->is_regular_file()) {
      EXPECT_EQ(modo & (fs::perms::group_write | fs::perms::group_exec), fs::perms::none) << it->path();
    }
  }
  EXPECT_GT(vistos, 2u);   // at least the audit and the day's log
}

// A host answer that echoes card data in fields the module never reads (a
// display text, bits 2, 35 and 45): the audit trail masks every one of them,
// so no file under the root holds the card number.
TEST_F(SegurancaE2e, HostAnswerEchoingCardDataLeavesNoClearCardNumberUnderTheRoot) {
  Empresa(kEmpresa);
  const std::string trilha = std::string(kCartao) + "=25121010000012345";
  Host(R"([{"match": {"msg": "0200"}, "bit62": "DCARTAO )" + std::string(kCartao) +
       R"( APROVADO", "set": {"35": ")" + trilha + R"(", "2": ")" + kCartao + R"(", "45": "B)" + kCartao +
       R"(^SILVA/JOAO^2512"}}])");
  ASSERT_NO_FATAL_FAILURE(VendaEEncerra(true));
  // The answers are in the trail, masked.
  size_t achou = 0;
  for (const auto& t : Audit(AUDIT_HOST_RECEBIDA)) {
    if (t.find("COD_MSG=0210") == std::string::npos) continue;
    ++achou;
    EXPECT_NE(t.find("BIT_062=DCARTAO 603601******3210 APROVADO"), std::string::npos) << t;
    EXPECT_NE(t.find("BIT_035=" + std::string(trilha.size(), '*')), std::string::npos) << t;
    EXPECT_EQ(t.find("SILVA"), std::string::npos) << t;
  }
  EXPECT_EQ(achou, 1u);
  EXPECT_EQ(ArquivosCom(kCartao), std::vector<std::string>{});
  EXPECT_EQ(ArquivosCom(trilha.substr(6, 10)), std::vector<std::string>{});
}

}  // namespace
