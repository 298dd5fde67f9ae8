// The plug-in and the module meet only in files. Here the plug-in runs in
// the configuration-tool stand-in (tools/cfzuvan, its own process: the
// plug-in's SQLite must never meet the module's), and what it writes is read
// by the module's own code: the channel file's URL by the channel layer of
// this test program, and an imported establishment code by the real module,
// which sends it to the host stand-in in its opening; so is a code an
// operator saves on the establishment form.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/canal.h"
#include "e2e_processos.h"

namespace {

using namespace e2e_norvask;

std::string Cfzuvan() {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return (build / "tools/cfzuvan/cfzuvan").string();
}

// Runs the stand-in on the fixture's switch root; its exit status and output.
template <typename Fixture>
int RodaCfzuvan(Fixture& f, const std::vector<std::string>& args, std::string* saida) {
  std::vector<std::string> a{Cfzuvan(), "-r", f.Raiz()};
  a.insert(a.end(), args.begin(), args.end());
  return Executa(a, f.Ambiente(), saida);
}

void NadaEscreve(int, const char*, int, const char*) {}
int Nivel() { return 0; }

// The channel layer of the module reading the channel file in the root.
class CanalDoModulo {
 public:
  explicit CanalDoModulo(const fs::path& raiz) : antigo_(fs::current_path()) {
    CanalReiniciaTeste();
    fs::current_path(raiz);
  }
  ~CanalDoModulo() {
    CanalReiniciaTeste();
    fs::current_path(antigo_);
  }
  // The default channel's primary URL, or the failure's text.
  std::string UrlPrimaria() {
    char erro[256] = "";
    const int rc = InicializaWebService("norvask", 263, 0, NadaEscreve, Nivel, nullptr, 1, erro, sizeof erro);
    if (rc != 0) return "falha " + std::to_string(rc) + ": " + erro;
    CanalWebService c{};
    if (!CanalConsulta(0, &c)) return "sem canal";
    return c.url_primaria;
  }

 private:
  fs::path antigo_;
};

class CfzuvanCanal : public ProcessosE2e {
 public:
  std::string Raiz() const { return raiz_.string(); }
  const std::vector<std::string>& Ambiente() const { return env_; }
};

// A URL the plug-in takes over from the switch's shared settings is the URL
// the module's channel layer reads, for characters of every kind a URL may
// hold and at the longest the channel file keeps.
TEST_F(CfzuvanCanal, UrlWrittenByThePluginIsTheOneTheChannelLayerReads) {
  const std::string longa = "https://host.exemplo/" + std::string(CANAL_URL_MAX - 21, 'x');
  for (const std::string& url : {std::string("https://127.0.0.1:8443/norvask/IF263?a=1&b=%20~!$'()*+,;=:@"), longa,
                                 std::string("http://h/\x80\xE7\xFF")}) {
    SCOPED_TRACE(url.substr(0, 40));
    EscreveArquivo(raiz_ / "config/ComunicWebService.ini", "[rede_263]\r\nurl=" + url + "\r\n");
    std::string saida;
    ASSERT_EQ(RodaCfzuvan(*this, {"info"}, &saida), 0) << saida;
    CanalDoModulo canal(raiz_);
    EXPECT_EQ(canal.UrlPrimaria(), url);
  }
}

class CfzuvanModulo : public InstalacaoE2e {
 public:
  std::string Raiz() const { return raiz_.string(); }
  const std::vector<std::string>& Ambiente() const { return env_; }

 protected:
  // Sets the value of the file's one key named chave (it must be there).
  void Substitui(const fs::path& arquivo, const std::string& chave, const std::string& valor) {
    std::string texto = LeArquivo(arquivo);
    const size_t i = texto.find(chave + "=");
    ASSERT_NE(i, std::string::npos) << arquivo << "\n" << texto;
    const size_t de = i + chave.size() + 1;
    texto.replace(de, texto.find_first_of("\r\n", de) - de, valor);
    EscreveArquivo(arquivo, texto);
  }
};

// An establishment code imported through the plug-in is the one the module
// uses when it next registers the company: the host sees it in bit 42 of the
// opening. The module reaches the host only through the URL the plug-in
// wrote into its channel file: the channel file pointed nowhere before, and
// once the tool keeps that file (versaoconfigurador 1) the module no longer
// rewrites it from the shared settings, which then point nowhere too.
TEST_F(CfzuvanModulo, ImportedCodeReachesTheHostInTheOpeningThroughTheUrlThePluginWrote) {
  Empresa("LOJA0001", "111111111111111");
  Host("[]");
  if (HasFatalFailure()) return;
  const fs::path canal = raiz_ / "config/norvask/comunic.ini";
  const fs::path compartilhado = raiz_ / "config/ComunicWebService.ini";
  const std::string morta = "https://127.0.0.1:1/nada";
  char morta_hex[2 * CANAL_URL_MAX + 1];
  ASSERT_TRUE(CanalEmbaralhaUrl(morta.c_str(), morta_hex, sizeof morta_hex));
  Substitui(canal, "url", morta_hex);
  if (HasFatalFailure()) return;

  EscreveArquivo(base_ / "codigos.txt", "LOJA0001;NVK000000000042\n");
  std::string saida;
  ASSERT_EQ(RodaCfzuvan(*this, {"importa", (base_ / "codigos.txt").string()}, &saida), 0) << saida;
  EXPECT_NE(saida.find("A importa\xC3\xA7\xC3\xA3o foi finalizada."), std::string::npos) << saida;
  EXPECT_EQ(LeArquivo(canal).find(morta_hex), std::string::npos) << LeArquivo(canal);

  std::string texto = LeArquivo(canal);
  const size_t secao = texto.find("[webservice]");
  ASSERT_NE(secao, std::string::npos) << texto;
  texto.insert(texto.find('\n', secao) + 1, "versaoconfigurador=1\r\n");
  EscreveArquivo(canal, texto);
  Substitui(compartilhado, "url", morta);
  if (HasFatalFailure()) return;

  Inicia();
  EnviaBruto(MensagemTerminal(1, 1, "TERM0001", 1, "LOJA0001", {}));
  const auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u) << LeArquivo(base_ / "modulo.out");
  EXPECT_TRUE(r[1].Contem("text=\"Terminal Aberto\"")) << r[1].cabecalho;
  const std::vector<std::string> linhas = LinhasJournal();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find(" 0800 "), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[0].find(" BIT_042=NVK000000000042 "), std::string::npos) << linhas[0];
  EXPECT_EQ(Encerra(), 1);
}

// An operator sets the company's code on the establishment form (created by
// the stand-in from the class name in the module information, driven by a
// person's scripted input): the module's next registration of the company
// uses it, and the host sees it in bit 42 of the opening.
TEST_F(CfzuvanModulo, CodeSavedThroughTheFormReachesTheHostInTheOpening) {
  Empresa("LOJA0001", "111111111111111");
  Empresa("LOJA0002", "222222222222222");
  EscreveArquivo(raiz_ / "config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n");
  Host("[]");
  if (HasFatalFailure()) return;

  std::string saida;
  ASSERT_EQ(RodaCfzuvan(*this,
                        {"--sem-janela", "--acao", "escolhe ComboBoxEmpresa LOJA0002", "--acao", "clica EditCodigoEstab",
                         "--acao", "seleciona EditCodigoEstab", "--acao", "digita NVK000000000077", "--acao",
                         "clica BitBtnSalvar", "--acao", "clica BitBtnRetornar", "form"},
                        &saida),
            0)
      << saida;
  EXPECT_NE(saida.find("FORMULARIO TFormEstabelecimento_NEG263 fechado"), std::string::npos) << saida;

  Inicia();
  EnviaBruto(MensagemTerminal(1, 1, "TERM0001", 1, "LOJA0002", {}));
  const auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[1].Contem("text=\"Terminal Aberto\"")) << r[1].cabecalho;
  const std::vector<std::string> linhas = LinhasJournal();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find(" 0800 "), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[0].find(" BIT_042=NVK000000000077 "), std::string::npos) << linhas[0];
  EXPECT_EQ(Encerra(), 1);
}

}  // namespace
