// Files, folders, logs and dialogs of the utility library.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lib.h"
#include "instalacao_temporaria.h"
#include "profile/profile.h"
#include "vcl/dialogo.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a temporary installation. d is its directory, declared after inst so it is built
// from it. Relativos turns returned absolute paths into paths under d, so expectations stay the
// same in any run.
class LibArquivosTest : public ::testing::Test {
 protected:
  InstalacaoTemporaria inst;
  std::string d = inst.Dir();

  std::vector<std::string> Relativos(const std::vector<std::string>& v) const {
    std::vector<std::string> r;
    for (const auto& s : v) r.push_back(fs::relative(s, d).string());
    return r;
  }
};

TEST_F(LibArquivosTest, ListaArquivosMatchesTheMaskAndItsExtension) {
  fs::create_directories(d + "/a/sub");
  // The files differ in case, in a longer extension, in a double extension and in having no
  // extension at all, so each rule of the mask's matching shows.
  for (const char* f : {"a/x.ini", "a/Y.INI", "a/z.ini.bak", "a/x.inix", "a/sem", "a/sub/w.ini", "a/sub/v.txt"})
    GravaArquivo(d + "/" + f, "1");
  // A folder whose name matches the mask is never listed as a file.
  fs::create_directory(d + "/a/pasta.ini");
  fs::create_directory_symlink(d + "/a", d + "/a/sub/laco");  // never followed

  std::vector<std::string> lista;
  ListaArquivos(d + "/a/*.ini", false, lista);
  // Results are sorted by byte value, upper case first, and the mask's extension matches under any
  // case.
  EXPECT_EQ(Relativos(lista), (std::vector<std::string>{"a/Y.INI", "a/x.ini"}));
  lista.clear();
  ListaArquivos(d + "/A/*.ini", true, lista);  // the folder found under any case
  EXPECT_EQ(Relativos(lista), (std::vector<std::string>{"a/Y.INI", "a/x.ini", "a/sub/w.ini"}));
  lista.clear();
  // With the star-dot-star mask every file in the folder matches, even one without a dot, and
  // subfolders are not entered when the recursion flag is false.
  ListaArquivos(d + "/a/*.*", false, lista);
  EXPECT_EQ(Relativos(lista), (std::vector<std::string>{"a/Y.INI", "a/sem", "a/x.ini", "a/x.inix", "a/z.ini.bak"}));

  lista.clear();
  // Only directories are listed here, whatever their names.
  ListaSubPastas(d + "/a", lista);
  EXPECT_EQ(Relativos(lista), (std::vector<std::string>{"a/pasta.ini", "a/sub"}));
}

TEST_F(LibArquivosTest, ApagaPastaRemovesLinksButNotWhatTheyPointTo) {
  fs::create_directories(d + "/apagar/x/y");
  fs::create_directories(d + "/fora");
  GravaArquivo(d + "/fora/guardado", "1");
  GravaArquivo(d + "/apagar/x/y/f", "1");
  fs::create_directory_symlink(d + "/fora", d + "/apagar/x/link");
  // The link inside the tree is removed as a link, so the folder it points to and its file
  // survive. A folder that never existed counts as removed.
  EXPECT_TRUE(ApagaPasta(d + "/apagar"));
  EXPECT_FALSE(fs::exists(d + "/apagar"));
  EXPECT_TRUE(fs::exists(d + "/fora/guardado"));
  EXPECT_TRUE(ApagaPasta(d + "/nunca-existiu"));
}

TEST_F(LibArquivosTest, SmallFileMembers) {
  GravaArquivo(d + "/um", "12345");
  // Names are found under any case, and a missing file gives size 0.
  EXPECT_EQ(TamanhoArquivo(d + "/UM"), 5);
  EXPECT_EQ(TamanhoArquivo(d + "/dois"), 0);
  // Returns the index of the first missing file, here 1, and -1 when all exist.
  EXPECT_EQ(VerificaArquivos({d + "/um", d + "/dois", d + "/um"}), 1);
  EXPECT_EQ(VerificaArquivos({d + "/um"}), -1);

  GravaArquivo(d + "/alvo", "um texto mais longo que o original");
  // Copying replaces the longer target's whole content; a copy from a missing file fails and
  // leaves no target.
  EXPECT_TRUE(CopyFile(d + "/um", d + "/alvo"));
  EXPECT_EQ(LeArquivo(d + "/alvo"), "12345");
  EXPECT_FALSE(CopyFile(d + "/dois", d + "/tres"));
  EXPECT_FALSE(fs::exists(d + "/tres"));

  EXPECT_TRUE(ExcluirArquivo(d + "/alvo"));
  EXPECT_FALSE(fs::exists(d + "/alvo"));
  // Deleting a file that is already gone still reports success.
  EXPECT_TRUE(ExcluirArquivo(d + "/alvo"));

  EXPECT_TRUE(CriaDiretorios(d + "/n1/n2/n3"));
  EXPECT_TRUE(DiretorioExiste(d + "/N1/n2"));
  EXPECT_FALSE(CriaDiretorios(d + "/um/n2"));  // under a file

  const std::time_t agora = std::time(nullptr);
  // The creation time is allowed to be up to a minute from now; a missing file gives 0.
  EXPECT_LE(std::llabs(static_cast<long long>(DataDeCriacao(d + "/um") - agora)), 60);
  EXPECT_EQ(DataDeCriacao(d + "/dois"), 0);
}

TEST_F(LibArquivosTest, CompactaINIDeletesEmptyAndGivenValues) {
  const std::string ini = d + "/c.ini";
  // Lines end in CR LF. x is empty, v holds an empty quoted value, and z and w equal the value
  // given for deletion.
  GravaArquivo(ini, "[a]\r\nx=\r\ny=1\r\nz=0\r\n[b]\r\nw=0\r\nv=\"\"\r\nu=2\r\n");
  CompactaINI(ini, "0");
  EXPECT_EQ(profile::Keys(ini, "a"), std::vector<std::string>{"y"});
  EXPECT_EQ(profile::Keys(ini, "b"), std::vector<std::string>{"u"});
}

TEST_F(LibArquivosTest, BackUpKeepsThirtyCopies) {
  const std::string raiz = inst.Raiz();
  GravaArquivo(raiz + "/config/comunic.cnf", "conteudo");
  fs::create_directories(raiz + "/Backup");
  // Older copies first; equal creation times fall back to the name, which
  // sorts as the time it carries.
  for (int i = 0; i < 30; ++i) {
    char nome[64];
    std::snprintf(nome, sizeof nome, "/Backup/comunic.cnf.200001010000%02d", i);
    GravaArquivo(raiz + nome, "velho");
  }
  // With thirty copies already present, the oldest is removed to make room for the new one, whose
  // name ends in fourteen digits.
  BackUp(raiz);
  std::vector<std::string> copias;
  ListaArquivos(raiz + "/Backup/comunic.cnf.*", false, copias);
  ASSERT_EQ(copias.size(), 30u);
  EXPECT_FALSE(fs::exists(raiz + "/Backup/comunic.cnf.20000101000000"));
  EXPECT_TRUE(fs::exists(raiz + "/Backup/comunic.cnf.20000101000001"));
  const std::string nova = copias.back();
  EXPECT_TRUE(std::regex_match(fs::path(nova).filename().string(), std::regex(R"(comunic\.cnf\.\d{14})")));
  EXPECT_EQ(LeArquivo(nova), "conteudo");

  BackUp(raiz);  // once per process
  copias.clear();
  ListaArquivos(raiz + "/Backup/comunic.cnf.*", false, copias);
  EXPECT_EQ(copias.size(), 30u);
  EXPECT_TRUE(fs::exists(raiz + "/Backup/comunic.cnf.20000101000001"));
}

TEST_F(LibArquivosTest, LogMsgAndDebug) {
  const std::string log = d + "/tela.log";
  // The first call, with true, starts the file with a start-up line and dates the message. The
  // later call, with false, writes its text with no date.
  LogMsg(log, "primeira", true);
  LogMsg(log, "segunda", false);
  const std::regex esperado(
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - LogMsg\(\) - Inicializaliza\xE7\xE3o\.\.\.)"
      "\n"
      R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - primeira)"
      "\nsegunda\n");
  EXPECT_TRUE(std::regex_match(LeArquivo(log), esperado)) << LeArquivo(log);

  const fs::path antes = fs::current_path();
  // Debug writes debug.log in the current directory, so the test moves there and back; the file
  // starts with a heading line.
  fs::current_path(d);
  Debug("um");
  Debug("dois");
  fs::current_path(antes);
  EXPECT_EQ(LeArquivo(d + "/debug.log"), "Debug()\num\ndois\n");
}

TEST_F(LibArquivosTest, CaixaDlgMensagemExUsesUpToThreeButtons) {
  auto& h = vcl::DialogoHeadless();
  h.caixas.clear();
  // The headless dialog answers the first box with button 2; later boxes return the default
  // button, as the second call shows.
  h.respostas = {2};
  // Of four labels only the first three are shown, and the default button index is passed on
  // unchanged.
  EXPECT_EQ(CaixaDlgMensagemEx("T", "texto", {"Atual", "Todas", "Cancelar", "Quarto"}, 3), 2);
  ASSERT_EQ(h.caixas.size(), 1u);
  EXPECT_EQ(h.caixas[0].botoes, (std::vector<std::string>{"Atual", "Todas", "Cancelar"}));
  EXPECT_EQ(h.caixas[0].padrao, 3);
  EXPECT_EQ(CaixaDlgMensagemEx("T", "texto", {"Continuar", "Cancelar"}, 2), 2);  // the default answers
  // With no buttons the result is 0.
  EXPECT_EQ(CaixaDlgMensagemEx("T", "texto", {}, 1), 0);
  h.respostas.clear();
}

TEST(LibMaquina, MachineAndUser) {
  vcl::DialogoHeadless().caixas.clear();
  // Looking up the machine and the user shows no box, and the user name comes back in upper case.
  EXPECT_FALSE(MinhaMaquina().empty());
  const std::string usuario = MeuUsuario();
  EXPECT_FALSE(usuario.empty());
  EXPECT_EQ(usuario, Maiusculas(usuario));
  EXPECT_TRUE(vcl::DialogoHeadless().caixas.empty());
  const std::string mac = MacAddress();
  // A machine may have no address to report, so only a non-empty result is checked: six
  // dash-separated pairs of upper-case hex digits.
  if (!mac.empty()) {
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
  }
  EXPECT_FALSE(VerificaExistenciaGrupo("grupo-que-nao-existe-xyz"));
  EXPECT_FALSE(VerificaGrupoTrabalho("grupo-que-nao-existe-xyz"));
  // The process's own group exists and holds it.
  const group* g = getgrgid(getegid());
  // Skips when the effective group id has no entry in the group database.
  if (g == nullptr) GTEST_SKIP() << "the process's group has no name here";
  EXPECT_TRUE(VerificaExistenciaGrupo(g->gr_name));
  EXPECT_TRUE(VerificaGrupoTrabalho(g->gr_name));
}

}  // namespace
