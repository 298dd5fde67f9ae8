/*
 * Tests the module start-up VX_BasicoInicializaInterno: version output, record-size checks, the
 * root directory, the console flag, alert signatures, UTF-8 console text and crash reports. Every
 * start-up runs in a child forked by Executa, and the test compares that child's stdout and exit
 * status with what it expects. The fixture makes an empty root named by ZUVAN_DIR inside a
 * temporary directory and fills a VX_BASICO_META record whose argv the tests rebuild with
 * Argumentos. Alerts are read back as 264-byte files: an 8-byte signature, then NUL-terminated
 * text.
 */
#include "basico/vx_basico.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/console.h"
#include "basico/monitor.h"
#include "basico/rot_aux.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

struct Filho {
  // Raw waitpid status, to be decoded with WIFEXITED, WEXITSTATUS, WIFSIGNALED and WTERMSIG.
  int status = 0;
  std::string saida;  // what the child wrote to stdout
};

// Runs body in a forked child with stdout on a pipe. The start-up changes
// the working directory, signal handlers and exit paths of the process, so
// it must never run in the test process itself. Falling through exits 99.
Filho Executa(const std::function<void()>& body) {
  Filho f;
  int p[2];
  if (pipe(p) != 0) return f;
  // Pending stdio output is flushed before the fork so that it is not written twice, once by each
  // process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // Only stdout goes to the pipe; stderr stays shared with the test process.
    dup2(p[1], STDOUT_FILENO);
    body();
    fflush(stdout);
    // _exit skips the atexit handlers and stdio teardown that the child inherited from the test
    // process.
    _exit(99);
  }
  // The parent must close its write end, or read never sees end-of-file and the loop below never
  // ends.
  close(p[1]);
  char buf[512];
  ssize_t n;
  // Reads until end-of-file, that is until every holder of the write end has closed it, usually by
  // exiting; a read cut by a signal is retried.
  while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) f.saida.append(buf, static_cast<size_t>(n));
  close(p[0]);
  // A wait cut by a signal is retried, so status always comes from the finished child.
  while (waitpid(pid, &f.status, 0) < 0 && errno == EINTR) {
  }
  return f;
}

class Inicio : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_zuvan = local.caminho() + "/zuvan";
    ASSERT_EQ(mkdir(raiz_zuvan.c_str(), 0755), 0);
    // Set in the test process, so every child forked later inherits it.
    setenv("ZUVAN_DIR", raiz_zuvan.c_str(), 1);
    // Left unset, so the console flag takes its default unless a test sets ZUTRACE itself.
    unsetenv("ZUTRACE");
    md.versao = "7.0.0.18";
    md.descricao = "Modulo Zuvan - Norvask";
    md.tipo_build = "producao";
    md.revisao = "0123456789ab";
    // Printed by --version as "16/09/2020".
    md.data_build = "20200916";
    md.processador = VX_BASICO_PROCESSADOR;
    md.sistema = VX_BASICO_SISTEMA;
    md.compilador = VX_BASICO_COMPILADOR;
    md.empresa = "Zuvan Tecnologia";
    md.copyright = "(c) Zuvan";
    md.marca = "Zuvan Tecnologia";
    md.tipo_compilacao = 1;
    // Shows as "ID:263" in the version line and names the crash report 263.dmp.
    md.rede = 263;
    // By default argc is 1 (the program name alone), and argv ends with a null pointer.
    md.argc = static_cast<int32_t>(args.size());
    md.argv = args.data();
    md.console = &console;
  }
  void Argumentos(std::vector<const char*> a) {
    // The texts are copied into textos so that the char pointers stay valid after the caller's
    // list is gone.
    textos.assign(a.begin(), a.end());
    args.clear();
    // args is rebuilt and md.argv set again, because clearing and refilling the vectors can move
    // their storage; argc leaves out the final null.
    for (auto& t : textos) args.push_back(t.data());
    args.push_back(nullptr);
    md.argc = static_cast<int32_t>(textos.size());
    md.argv = args.data();
  }
  // Alert texts left in the given directory's tmp/.
  std::vector<std::string> Alertas(const std::string& dir) {
    std::vector<std::string> out;
    testsupport::DirTemp* r = &local;
    for (const auto& f : r->Lista(dir + "tmp")) {
      const std::string m = r->Le(dir + "tmp/" + f);
      // Only 264-byte files count as alerts; the text starts after the 8-byte signature and ends
      // at its first NUL.
      if (m.size() == 264) out.push_back(std::string(m.c_str() + 8));
    }
    return out;
  }

  testsupport::DirTemp local{"zuvan-basico", true};  // the process's directory before the start-up
  std::string raiz_zuvan;
  VX_BASICO_META md{};
  // Starts at -1, so a test can tell whether the start-up wrote it at all.
  int32_t console = -1;
  std::vector<std::string> textos{"zuvnorvask"};
  // Points into textos, which is declared first and therefore built first.
  std::vector<char*> args{textos[0].data(), nullptr};
};

TEST_F(Inicio, VersionPrintsFiveLinesAndTouchesNothing) {
  for (const char* opcao : {"--version", "-v"}) {
    // The option is found even after another argument, and a second "-v" changes nothing: the
    // output is still the same five lines.
    Argumentos({"zuvnorvask", "<Simulador>", opcao, "-v"});
    const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
    ASSERT_TRUE(WIFEXITED(f.status)) << opcao;
    EXPECT_EQ(WEXITSTATUS(f.status), 0) << opcao;
    EXPECT_EQ(f.saida, std::string("Description: Modulo Zuvan - Norvask (0123456789ab; x86-64dp; ") +
                           VX_BASICO_COMPILADOR +
                           "; ID:263)\n"
                           "Version: 7.0.0.18 - 16/09/2020\n"
                           "Company Name: Zuvan Tecnologia\n"
                           "Legal Copyright: (c) Zuvan\n"
                           "Legal Trademark: Zuvan Tecnologia\n")
        << opcao;
    // Only the empty root exists, so answering the version created no directories or files.
    EXPECT_EQ(local.Lista(""), std::vector<std::string>{"zuvan"}) << opcao;
    EXPECT_TRUE(local.Lista("zuvan").empty()) << opcao;
  }
}

TEST_F(Inicio, VersionWithShortDateAndOtherBuildKind) {
  Argumentos({"zuvnorvask", "--version"});
  md.tipo_build = "legado";
  md.data_build = "2020";
  md.rede = 7;
  const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 0);
  // The build-kind letter follows tipo_build: "dp" for producao, "dl" for legado.
  EXPECT_NE(f.saida.find("x86-64dl; "), std::string::npos) << f.saida;
  // The network number is padded to three digits (7 gives "007"); a date shorter than eight
  // characters leaves day and month blank.
  EXPECT_NE(f.saida.find("; ID:007)\nVersion: 7.0.0.18 -   /  /2020\n"), std::string::npos) << f.saida;
}

TEST_F(Inicio, VersionOnlyCountsAfterTheProgramName) {
  // The first argument is the program name, so "--version" there is ignored; the start-up returns,
  // and Executa's fall-through exit 99 shows it.
  Argumentos({"--version"});
  const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 99) << "start-up returned normally";
  EXPECT_EQ(f.saida, "");
}

TEST_F(Inicio, WrongRecordSizesEndWithStatusOneAndAlert) {
  // Too small, the documented size and too large: each is refused before anything else, even the
  // version request.
  for (size_t tam : {size_t{64}, VX_BASICO_META_TAM_DOC, sizeof md + 8}) {
    Argumentos({"zuvnorvask", "--version"});  // not even the version is answered
    const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, tam); });
    ASSERT_TRUE(WIFEXITED(f.status)) << tam;
    EXPECT_EQ(WEXITSTATUS(f.status), 1) << tam;
    EXPECT_EQ(f.saida, "") << tam;
  }
  // The alerts land in tmp/ of the starting directory, not under the root, one for each of the
  // three children.
  const auto alertas = Alertas("");
  ASSERT_EQ(alertas.size(), 3u);
  for (const auto& a : alertas) EXPECT_EQ(a, "ERRO: tamanho incorreto VX_BASICO_META");
}

TEST_F(Inicio, MissingRootEndsWithStatusOneAndChdirAlert) {
  setenv("ZUVAN_DIR", (raiz_zuvan + "/nao-existe").c_str(), 1);
  const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 1);
  // Without its root the alert has no place of its own: it goes to the
  // console, and nothing lands in the directory the program started from.
  EXPECT_EQ(f.saida, std::string("ERRO: BZ_ZuvanPathChdir (") + VX_ErrorName(VX_ENOENT) + ")\n");
  EXPECT_EQ(local.Lista(""), std::vector<std::string>{"zuvan"});
}

TEST_F(Inicio, UnsetRootMeansSlashZuvan) {
  struct stat st;
  // With a real /Zuvan the start-up could succeed, so the expected failure would not happen.
  if (stat("/Zuvan", &st) == 0) GTEST_SKIP() << "/Zuvan exists on this machine";
  unsetenv("ZUVAN_DIR");
  const Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 1);
  EXPECT_EQ(f.saida.rfind("ERRO: BZ_ZuvanPathChdir (", 0), 0u) << f.saida;
  EXPECT_EQ(local.Lista(""), std::vector<std::string>{"zuvan"});
}

TEST_F(Inicio, RootBecomesWorkingDirectoryAndConsoleFlagIsSet) {
  struct Caso {
    const char* zutrace;  // null: unset
    int32_t console;
  } casos[] = {{nullptr, 0}, {"ON", 1}, {"on", 0}, {"OFF", 0}};
  for (const auto& c : casos) {
    if (c.zutrace) setenv("ZUTRACE", c.zutrace, 1); else unsetenv("ZUTRACE");
    const Filho f = Executa([&] {
      VX_BasicoIdentidadeDefine(263, "Norvask");   // as the module does before its start-up
      VX_BasicoInicializaInterno(&md, sizeof md);
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) == nullptr) _exit(3);
      // Printed from the child after the start-up, so the working directory and module globals
      // seen are those of the process that ran it.
      printf("%s|%d|%d|%s", cwd, console, VX_BasicoRede(), VX_BasicoNomeModulo());
      fflush(stdout);
      _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(f.status));
    EXPECT_EQ(WEXITSTATUS(f.status), 0);
    char real[4096];
    // getcwd gives a resolved path, so the root is resolved too before the two are compared.
    ASSERT_NE(realpath(raiz_zuvan.c_str(), real), nullptr);
    EXPECT_EQ(f.saida, std::string(real) + "|" + std::to_string(c.console) + "|263|Norvask")
        << (c.zutrace ? c.zutrace : "(unset)");
  }
  unsetenv("ZUTRACE");
  // A successful start-up leaves no alerts behind.
  EXPECT_TRUE(Alertas("").empty());
}

// Alerts are signed with the module's own name, never the program file's:
// the name the module declared, else its network number.
TEST_F(Inicio, AlertsAreSignedWithTheModulesOwnName) {
  struct Caso {
    const char* declarado;   // null: nothing declared
    std::string assinatura;
  } casos[] = {{"Norvask", std::string("Norvask\0", 8)}, {nullptr, std::string("263\0\0\0\0\0", 8)}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.declarado ? c.declarado : "(none)");
    const Filho f = Executa([&] {
      if (c.declarado != nullptr) VX_BasicoIdentidadeDefine(263, c.declarado);
      VX_BasicoInicializaInterno(&md, sizeof md);
      env_lin_status("teste");
      _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(f.status));
    const std::vector<std::string> arquivos = local.Lista("zuvan/tmp");
    ASSERT_EQ(arquivos.size(), 1u);
    const std::string m = local.Le("zuvan/tmp/" + arquivos[0]);
    // The file is removed so that the next case again finds exactly one alert.
    unlink((raiz_zuvan + "/tmp/" + arquivos[0]).c_str());
    ASSERT_EQ(m.size(), 264u);
    EXPECT_EQ(m.substr(0, 8), c.assinatura);
    EXPECT_EQ(std::string(m.c_str() + 8), "teste");
  }
}

// What a person reads on the console is UTF-8; the texts stay Windows-1252
// everywhere else.
TEST_F(Inicio, ConsoleLinesAreUtf8) {
  // 0xF3 becomes C3 B3 and 0x80 the three-byte euro sign, while 0x81, which has no character,
  // becomes '?'.
  EXPECT_EQ(console_utf8("M\xF3" "dulo ATEN\xC7\xC3O \x80 \x81 ok"),
            "M\xC3\xB3" "dulo ATEN\xC3\x87\xC3\x83O \xE2\x82\xAC ? ok");
  Argumentos({"zuvnorvask", "--version"});
  md.descricao = "M\xF3" "dulo Zuvan - Norvask";
  Filho f = Executa([&] { VX_BasicoInicializaInterno(&md, sizeof md); });
  EXPECT_EQ(f.saida.rfind("Description: M\xC3\xB3" "dulo Zuvan - Norvask (", 0), 0u) << f.saida;
  // The status line of a running module.
  Argumentos({"zuvnorvask"});
  // With ZUTRACE on, the status line is also shown on the console, which here is the pipe.
  setenv("ZUTRACE", "ON", 1);
  f = Executa([&] {
    VX_BasicoInicializaInterno(&md, sizeof md);
    env_lin_status("N\xE3o h\xE1 conex\xE3o");
    _exit(0);
  });
  unsetenv("ZUTRACE");
  EXPECT_NE(f.saida.find(">> ERRO: N\xC3\xA3o h\xC3\xA1 conex\xC3\xA3o. Digite Enter."), std::string::npos) << f.saida;
  // The alert file keeps the system's own bytes.
  const std::vector<std::string> arquivos = local.Lista("zuvan/tmp");
  ASSERT_EQ(arquivos.size(), 1u);
  EXPECT_EQ(std::string(local.Le("zuvan/tmp/" + arquivos[0]).c_str() + 8), "N\xE3o h\xE1 conex\xE3o");
}

TEST_F(Inicio, CrashReportGoesToErroUnderTheRootWithTheBuildHeader) {
  const Filho f = Executa([&] {
    VX_BasicoInicializaInterno(&md, sizeof md);
    raise(SIGSEGV);
  });
  // The child still ends by SIGSEGV after the report is written; a normal exit would fail here.
  ASSERT_TRUE(WIFSIGNALED(f.status)) << f.status;
  EXPECT_EQ(WTERMSIG(f.status), SIGSEGV);
  // No module-name file in this root: the short name is the network number.
  const std::string relatorio = local.Le("zuvan/erro/263.dmp");
  EXPECT_NE(relatorio.find("x86-64_d(0123456789ab)"), std::string::npos) << relatorio;
}

}  // namespace
