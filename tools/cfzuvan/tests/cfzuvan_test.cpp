// The configuration-tool stand-in: its tool function and console dialog
// service in process, then the program with the real plug-in as an operator
// runs it from a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferramenta.h"
#include "impressao.h"

// Passed to posix_spawn so each child gets this process's environment, including the display
// variables the screenshot test unsets.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace cfzuvan;
using namespace std::string_literals;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string Le(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates the parent directories first and replaces any earlier content.
void Escreve(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Collapses each run of spaces into one, so "a   b" becomes "a b". Tabs and other blanks are kept.
std::string Compacta(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ' || r.empty() || r.back() != ' ') r.push_back(c);
  return r;
}

// What a FILE* received, read back after it is closed.
class Captura {
 public:
  // buf_ and tam_ are declared before f_, so their initialisers run before open_memstream writes
  // through their addresses.
  Captura() : f_(open_memstream(&buf_, &tam_)) {}
  // The stream is closed before the buffer is freed, because open_memstream may still update buf_
  // until fclose.
  ~Captura() {
    if (f_ != nullptr) std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* f() { return f_; }
  // fflush makes buf_ and tam_ reflect everything written so far.
  std::string Texto() {
    std::fflush(f_);
    return std::string(buf_, tam_);
  }

 private:
  char* buf_ = nullptr;
  size_t tam_ = 0;
  std::FILE* f_;
};

// The answer is written into the caller's buffer only up to the length of the text already there.
// The 9-character company is cut to the 8 of "00000000", and the bytes after the terminator ("XY")
// are untouched. Code 100 has no configured answer, so the buffer stays as it was and only the
// line is printed, with \xF3 shown as UTF-8.
TEST(FuncaoFerramenta, AnswersInPlaceNeverLongerAndPrintsEveryNotification) {
  Captura c;
  RespostasNotificacao r;
  r.empresa = "LOJA00012";  // longer than the buffer's text: cut
  r.acesso = "8";
  r.selecao = "0";
  DefineNotificacoes(r, c.f());
  char empresa[] = "00000000\0XY";
  FuncaoFerramenta(0, 301, empresa);
  EXPECT_EQ(std::string(empresa, sizeof empresa - 1), std::string("LOJA0001\0XY", 11));
  char acesso[] = "0";
  FuncaoFerramenta(0, 501, acesso);
  EXPECT_STREQ(acesso, "8");
  char selecao[] = "1";
  FuncaoFerramenta(0, 507, selecao);
  EXPECT_STREQ(selecao, "0");
  char dica[] = "Digite o c\xF3" "digo";
  FuncaoFerramenta(0, 100, dica);
  EXPECT_STREQ(dica, "Digite o c\xF3" "digo");
  EXPECT_EQ(c.Texto(),
            "NOTIFICACAO 301 \"00000000\" -> \"LOJA0001\" (resposta cortada a 8 caracteres)\n"
            "NOTIFICACAO 501 \"0\" -> \"8\"\n"
            "NOTIFICACAO 507 \"1\" -> \"0\"\n"
            "NOTIFICACAO 100 \"Digite o c\xC3\xB3" "digo\"\n");

  // A shorter answer ends the text early; no answer leaves the buffer.
  Captura d;
  // Clears every answer, so only the company is set for the second half.
  r = {};
  r.empresa = "G1";
  DefineNotificacoes(r, d.f());
  char grupo[] = "00000000";
  FuncaoFerramenta(0, 506, grupo);
  EXPECT_STREQ(grupo, "G1");
  char intacto[] = "0";
  FuncaoFerramenta(0, 501, intacto);
  EXPECT_STREQ(intacto, "0");
  // Points the notifications back at stdout before d's stream is closed, so later code does not
  // write to a freed memstream.
  DefineNotificacoes({}, stdout);
}

// Buttons are numbered from 1 at the left, so Sim is 1 and Não is 2. "NAO" and "não" both match
// Não by text regardless of case or accent. "3" names no button and gives 0 (closed), "2" gives
// Não, and once the script is used up the box's default button 1 is chosen.
TEST(DialogoConsole, AnswersFromTheScriptThenWithTheDefaultButton) {
  Captura c;
  DialogoConsole d({"NAO", "n\xC3\xA3o", "3", "2"}, c.f());
  const vcl::CaixaMensagem pergunta{"ATEN\xC7\xC3O", "Deseja\ncontinuar?", vcl::Icone::aviso, vcl::BotoesSimNao(), 1};
  EXPECT_EQ(d.Mostra(pergunta), 2);
  EXPECT_EQ(d.Mostra(pergunta), 2);
  EXPECT_EQ(d.Mostra(pergunta), 0);  // no third button: closed
  EXPECT_EQ(d.Mostra(pergunta), 2);
  EXPECT_EQ(d.Mostra(pergunta), 1);  // script used up: the default
  const std::string t = c.Texto();
  EXPECT_NE(t.find("CAIXA [aviso] \"ATEN\xC3\x87\xC3\x83O\": \"Deseja\\ncontinuar?\"\n"
                   "  botoes: Sim | N\xC3\xA3o -> N\xC3\xA3o (roteiro)\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("-> (fechada) (roteiro)"), std::string::npos) << t;
  EXPECT_NE(t.find("-> Sim (padrao)"), std::string::npos) << t;
  // "0" and the empty text name no button, so they are refused.
  EXPECT_TRUE(RespostaValida("sim"));
  EXPECT_FALSE(RespostaValida("0"));
  EXPECT_FALSE(RespostaValida(""));
}

// Traced per line: "A;1\r\n" becomes "A;1". The CR LF line and the "  " line are blank and
// dropped. UTF-8 Ã becomes the single byte \xC3. "X\0Y;3" is cut to "X". The "\0" line ends up
// empty and is dropped. "B;4" without a final line feed is kept. A closing empty entry follows.
TEST(ListaDeImportacao, OneEntryPerLineInWindows1252ClosedByAnEmptyOne) {
  const std::vector<char> l = ListaDeImportacao("A;1\r\n\r\n  \nEMPRES\xC3\x83;2\nX\0Y;3\n\0\nB;4"s);
  const std::string esperado = "A;1\0EMPRES\xC3;2\0X\0B;4\0\0"s;
  EXPECT_EQ(std::string(l.begin(), l.end()), esperado);
  EXPECT_EQ(EntradasDaLista(l), (std::vector<std::string>{"A;1", "EMPRES\xC3;2", "X", "B;4"}));
  EXPECT_EQ(ListaDeImportacao(""), std::vector<char>{'\0'});
}

// ---- The program -----------------------------------------------------------------

struct Execucao {
  // Stays -1 when posix_spawn fails.
  int status = -1;
  std::string saida, erros;
};

class Programa : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own directory; the switch root and its config directory are
  // created under it.
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "cfzuvan_teste_XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    base_ = modelo;
    raiz_ = base_ / "Zuvan";
    fs::create_directories(raiz_ / "config");
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Runs cfzuvan with the build's plug-in on this test's root.
  Execucao Roda(std::vector<std::string> args, bool com_raiz = true) {
    // CFZUVAN_BIN and VXNORVASK_SO come from the build. -r goes at index 3, after "-b LIB", so it
    // precedes the test's own arguments. A later -b in args overrides this one, because LeOpcoes
    // keeps the last value.
    args.insert(args.begin(), {CFZUVAN_BIN, "-b", VXNORVASK_SO});
    if (com_raiz) args.insert(args.begin() + 3, {"-r", raiz_.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path saida = base_ / "saida.txt", erros = base_ / "erros.txt";
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // stdin is /dev/null so no command can wait for input. stdout and stderr go to files that are
    // read back after the child exits.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&acoes, 2, erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Execucao e;
    if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      // A child killed by a signal is reported as 128 plus the signal number, as shells do.
      e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&acoes);
    e.saida = Le(saida);
    e.erros = Le(erros);
    // A sanitizer build reports on stderr; the exit status alone may not tell.
    EXPECT_EQ(e.erros.find("Sanitizer"), std::string::npos) << e.erros;
    EXPECT_EQ(e.erros.find("runtime error"), std::string::npos) << e.erros;
    return e;
  }

  // The .cnf file registers the company, and Norvask.ini with CodigoEstabelecimento is written
  // only when estab is non-empty. LOJA0002 with "" therefore has no code.
  void Empresa(const std::string& codigo, const std::string& estab) const {
    Escreve(raiz_ / "config" / (codigo + ".cnf"), std::string("\x10\x01", 2) + std::string(686, '\0'));
    if (!estab.empty())
      Escreve(raiz_ / "config/empresas" / codigo / "Norvask.ini", "[Geral]\r\nCodigoEstabelecimento=" + estab + "\r\n");
  }

  fs::path base_, raiz_;
};

TEST_F(Programa, HelpDocumentsEveryCommandAndOption) {
  const Execucao e = Roda({"--help"}, false);
  EXPECT_EQ(e.status, 0);
  for (const char* s : {"info", "exporta [EMPRESA]", "exporta-todas", "remove [EMPRESA]", "importa ARQUIVO", "form",
                        "--biblioteca", "--raiz", "--dir", "--empresa", "--acesso", "--selecao", "--nivel",
                        "--resposta", "--tamanho", "--sem-callback", "--acao", "--screenshot", "--sem-janela",
                        "Estado de saida"})
    EXPECT_NE(e.saida.find(s), std::string::npos) << s;
}

// Compacta lets the expected lines ignore column widths. The checks cover the record size, the
// offsets, the UTF-8 summary built from ComunicWebService.ini, and the migrated Comunic.ini.
TEST_F(Programa, InfoPrintsTheRecordInUtf8AndMigratesTheHostSettings) {
  Escreve(raiz_ / "config/ComunicWebService.ini",
          "[rede_263]\r\nurl=https://127.0.0.1:8443/norvask\r\nendereco_proxy=proxy\r\nporta_proxy=3128\r\n");
  const Execucao e = Roda({"info"});
  ASSERT_EQ(e.status, 0) << e.erros;
  // Compared with runs of blanks taken as one, so column widths may change.
  const std::string saida = Compacta(e.saida);
  for (const char* s : {"TInfoModulo (10460 bytes)\n", " versao 0 \"1.0.0.3\"\n", " rede 321 263\n",
                        " descricao 62 \"Configurador da rede Norvask.\\n\\n\\n\\n\\n\\n(Zuvan)\"\n",
                        " classe da tela 1 435 \"TFormEstabelecimento_NEG263\"\n", " campo 10387 10387 256\n",
                        " NomeURLPadrao 10422 \"\"\n", " NomeURLLogon 10430 \"\"\n",
                        " bytes reservados diferentes de zero: 0\n",
                        "Resumo:\n Driver de comunica\xC3\xA7\xC3\xA3o embutido (TCP/IP)\n \n"
                        " Endereco Proxy: proxy\n Porta Proxy: 3128\n \n"
                        " URL prim\xC3\xA1rio: https://127.0.0.1:8443/norvask\n",
                        "Pacote: 12 unidades: Zuvan_ini msgmodulos"})
    EXPECT_NE(saida.find(s), std::string::npos) << s << "\n" << e.saida;
  EXPECT_NE(Le(raiz_ / "config/Norvask/Comunic.ini").find("url="), std::string::npos);
  // No notification comes without the form.
  EXPECT_EQ(e.saida.find("NOTIFICACAO"), std::string::npos);
}

// exporta-todas lists a company with no code as "LOJA0002;" with an empty code.
TEST_F(Programa, ExportImportAndRemoveAsAnOperatorRunsThem) {
  Escreve(raiz_ / "config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n");
  Empresa("LOJA0001", "100");
  Empresa("LOJA0002", "");
  Execucao e = Roda({"exporta-todas"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.saida, "LOJA0001;100\nLOJA0002;\n");
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 3, resultado 2\n");

  // The question about LOJA0002 taking LOJA0001's code is answered No: the
  // import ends after the first entry.
  Escreve(base_ / "codigos.txt", "LOJA0001;200\r\nLOJA0002;100\r\nLOJA0003;300\r\n");
  e = Roda({"--resposta", "nao", "importa", (base_ / "codigos.txt").string()});
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.saida.find("CAIXA [pare] \"ATEN\xC3\x87\xC3\x83O\": \"CodigoEstabelecimento da empresa [LOJA0002] j\xC3\xA1 "
                         "est\xC3\xA1 sendo usado pela empresa [LOJA0001], portanto ser\xC3\xA1 desconsiderado. Deseja "
                         "continuar?\"\n  botoes: Sim | N\xC3\xA3o -> N\xC3\xA3o (roteiro)\n"
                         "CAIXA [aviso] \"ATEN\xC3\x87\xC3\x83O\": \"A importa\xC3\xA7\xC3\xA3o n\xC3\xA3o foi efetuada "
                         "completamente.\"\n"),
            std::string::npos)
      << e.saida;
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 1, resultado 4\n");

  // Answered Yes, the entry is passed over and the rest goes on.
  Empresa("LOJA0001", "100");
  e = Roda({"--resposta", "sim", "importa", (base_ / "codigos.txt").string()});
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 1, resultado 5\n");
  EXPECT_NE(e.saida.find("A importa\xC3\xA7\xC3\xA3o foi finalizada."), std::string::npos) << e.saida;
  e = Roda({"exporta"});
  // LOJA0002's entry was passed over. LOJA0003 has no .cnf, so a plain exporta leaves it out, but
  // exporta LOJA0003 shows the code the import wrote.
  EXPECT_EQ(e.saida, "LOJA0001;200\n");  // LOJA0003 is not registered
  e = Roda({"exporta", "LOJA0003"});
  EXPECT_EQ(e.saida, "LOJA0003;300\n");

  // A buffer too small: the failure shows in the exit status.
  e = Roda({"--tamanho", "14", "exporta"});
  EXPECT_EQ(e.status, 3);
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 0, resultado -1\n");

  e = Roda({"remove"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 2, resultado 2\n");
  // After remove, nothing is exported and the result is 0.
  e = Roda({"exporta"});
  EXPECT_EQ(e.saida, "");
  EXPECT_EQ(e.erros, "DadosEmpresa: operacao 0, resultado 0\n");
}

TEST_F(Programa, UsageErrorsAndAPluginThatCannotBeLoaded) {
  struct Caso {
    std::vector<std::string> args;
    int status;
  } casos[] = {
      {{"desconhecido"}, 2},         {{"importa"}, 2},
      {{"exporta", "LOJA00012"}, 2}, {{"--nivel", "70000", "info"}, 2},
      {{"--resposta", "0"}, 2},      {{"--tamanho", "-1", "exporta"}, 2},
      {{"info", "a"}, 2},            {{"--bogus"}, 2},
      {{"form", "--acao", "voa X"}, 2}, {{"form", "--acao", "tecla F13"}, 2},
      {{"--acao", "clica X", "info"}, 2}, {{"--screenshot", "a.png", "--sem-janela", "form"}, 2},
  };
  // Every case is a usage error (status 2) found before the plug-in runs.
  for (const Caso& c : casos) EXPECT_EQ(Roda(c.args).status, c.status) << c.args[0];
  // A second -b overrides the default library; a library that does not load gives status 1 and its
  // path on stderr.
  const Execucao e = Roda({"-b", (base_ / "nao-existe.so").string(), "info"});
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.erros.find("nao-existe.so"), std::string::npos) << e.erros;
}

// The form created by the class name in the module information, driven by
// a person's scripted input without a window: what was typed is saved.
TEST_F(Programa, FormCreatedByItsClassNameSavesWhatTheScriptTyped) {
  Escreve(raiz_ / "config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n");
  Empresa("LOJA0001", "100");
  Empresa("LOJA0002", "");
  const Execucao e = Roda({"--sem-janela", "--acao", "escolhe ComboBoxEmpresa LOJA0002", "--acao", "clica EditCodigoEstab",
                           "--acao", "digita NVK42", "--acao", "clica BitBtnSalvar", "--acao", "clica BitBtnRetornar",
                           "form"});
  ASSERT_EQ(e.status, 0) << e.erros << e.saida;
  EXPECT_NE(e.saida.find("FORMULARIO TFormEstabelecimento_NEG263 criado pela classe\n"), std::string::npos) << e.saida;
  EXPECT_NE(e.saida.find("NOTIFICACAO 300 \"LOJA0002\""), std::string::npos) << e.saida;
  EXPECT_NE(e.saida.find("NOTIFICACAO 0 \"\"\nFORMULARIO TFormEstabelecimento_NEG263 fechado\n"), std::string::npos)
      << e.saida;
  EXPECT_NE(Compacta(e.saida).find(" EditCodigoEstab TEdit habilitado \"NVK42\"\n"), std::string::npos) << e.saida;
  EXPECT_EQ(Roda({"exporta-todas"}).saida, "LOJA0001;100\nLOJA0002;NVK42\n");

  // An action that names no usable control stops the script.
  const Execucao f = Roda({"--sem-janela", "--acao", "clica BitBtnNenhum", "--acao", "clica BitBtnRetornar", "form"});
  EXPECT_EQ(f.status, 5);
  EXPECT_NE(f.saida.find("falhou: nao ha controle BitBtnNenhum"), std::string::npos) << f.saida;
  EXPECT_EQ(f.saida.find("ACAO clica BitBtnRetornar"), std::string::npos) << f.saida;
}

// The tool's read-only level: after a company change the code box still
// takes no click, so the script stops there and nothing is written.
TEST_F(Programa, ReadOnlyLevelWritesNothingThroughTheForm) {
  Escreve(raiz_ / "config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n");
  Empresa("LOJA0001", "100");
  Empresa("LOJA0002", "200");
  const Execucao e = Roda({"--nivel", "2", "--sem-janela", "--acao", "escolhe ComboBoxEmpresa LOJA0002", "--acao",
                           "clica EditCodigoEstab", "--acao", "digita LVL2", "--acao", "clica BitBtnSalvar", "form"});
  EXPECT_EQ(e.status, 5) << e.erros << e.saida;
  EXPECT_NE(e.saida.find("NOTIFICACAO 300 \"LOJA0002\""), std::string::npos) << e.saida;
  EXPECT_EQ(e.saida.find("ACAO digita LVL2"), std::string::npos) << e.saida;
  EXPECT_EQ(Roda({"exporta-todas"}).saida, "LOJA0001;100\nLOJA0002;200\n");
}

// --screenshot draws the form with Qt's offscreen platform: no display is
// needed, and the PNG has the form's size. Without a display and without
// either option there is no window to show.
TEST_F(Programa, ScreenshotNeedsNoDisplayAWindowDoes) {
  Escreve(raiz_ / "config/ZuvanCfg.ini", "[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n");
  Empresa("LOJA0001", "100");
  std::vector<std::pair<std::string, std::string>> guardadas;
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* s = getenv(v)) guardadas.emplace_back(v, s);
    unsetenv(v);
  }
  const fs::path png = base_ / "tela.png";
  const Execucao e = Roda({"--screenshot", png.string(), "form"});
  const Execucao sem_tela = Roda({"form"});
  for (const auto& [v, s] : guardadas) setenv(v.c_str(), s.c_str(), 1);

  ASSERT_EQ(e.status, 0) << e.erros << e.saida;
  EXPECT_NE(e.saida.find("TELA " + png.string()), std::string::npos) << e.saida;
  // A PNG starts with its 8-byte signature, followed by the IHDR chunk. The image width is the
  // big-endian word at byte 16 and the height the one at byte 20, here 757 by 373.
  const std::string bytes = Le(png);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
  const auto be32 = [&](size_t i) {
    return (uint32_t(uint8_t(bytes[i])) << 24) | (uint32_t(uint8_t(bytes[i + 1])) << 16) |
           (uint32_t(uint8_t(bytes[i + 2])) << 8) | uint32_t(uint8_t(bytes[i + 3]));
  };
  EXPECT_EQ(be32(16), 757u);
  EXPECT_EQ(be32(20), 373u);
  EXPECT_NE(Compacta(e.saida).find(" EditCodigoEstab TEdit habilitado \"100\"\n"), std::string::npos) << e.saida;

  // With no display and neither --screenshot nor --sem-janela, the form command ends with status 4
  // and says "nao ha tela".
  EXPECT_EQ(sem_tela.status, 4);
  EXPECT_NE(sem_tela.erros.find("nao ha tela"), std::string::npos) << sem_tela.erros;
}

}  // namespace
