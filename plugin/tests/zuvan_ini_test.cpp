// TZuvanIni: which file a (module, company) pair addresses, what writing
// creates, what reading falls back to, and the codes that address nothing.
#include "Zuvan_ini.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instalacao_temporaria.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own installation directory. inst is declared before raiz, so it already
// exists when raiz is taken from it.
class ZuvanIniTest : public ::testing::Test {
 protected:
  InstalacaoTemporaria inst;
  std::string raiz = inst.Raiz();
  std::string Empresa(const std::string& codigo) const { return raiz + "/config/empresas/" + codigo + "/Norvask.ini"; }
  std::string Geral() const { return raiz + "/config/Norvask.ini"; }

  // Every file under the temporary directory, relative to it.
  std::vector<std::string> Arquivos() const {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(inst.Dir()))
      if (e.is_regular_file()) v.push_back(fs::relative(e.path(), inst.Dir()).string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Writing under a root that has no directories creates the whole path. Section and key are stored
// in lower case and can be read back in any case.
TEST_F(ZuvanIniTest, GravaVarCreatesTheDirectoriesAndWritesLowerCaseNames) {
  const std::string nova = inst.Dir() + "/nova";  // a root with no directory yet
  {
    TZuvanIni ini(nova, "LOJA0001", "Norvask");
    EXPECT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", "ABC"));
  }
  const std::string arquivo = nova + "/config/empresas/LOJA0001/Norvask.ini";
  ASSERT_TRUE(fs::exists(arquivo));
  const std::string texto = LeArquivo(arquivo);
  EXPECT_NE(texto.find("[geral]"), std::string::npos) << texto;
  EXPECT_NE(texto.find("codigoestabelecimento=ABC"), std::string::npos) << texto;

  TZuvanIni outro(nova, "LOJA0001", "Norvask");
  EXPECT_EQ(outro.LeVar("GERAL", "codigoEstabelecimento", "?"), "ABC");
}

// Directories and files with other cases are found. Writing updates that one file instead of
// creating a second spelling of any level.
TEST_F(ZuvanIniTest, ExistingDirectoriesAndFilesAreFoundWithoutRegardToCase) {
  fs::create_directories(raiz + "/config/EMPRESAS/loja0001");
  GravaArquivo(raiz + "/config/EMPRESAS/loja0001/norvask.ini", "[Geral]\r\nCodigoEstabelecimento=XYZ\r\n");
  TZuvanIni ini(raiz, "LOJA0001", "Norvask");
  EXPECT_EQ(ini.LeVar("geral", "codigoestabelecimento", ""), "XYZ");
  EXPECT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", "NOVO"));
  // The one existing file changed; no second spelling of any level appeared.
  EXPECT_EQ(Arquivos(), (std::vector<std::string>{"CfZuvan.ini", "Zuvan/config/EMPRESAS/loja0001/norvask.ini"}));
  EXPECT_EQ(ValorBruto(LeArquivo(raiz + "/config/EMPRESAS/loja0001/norvask.ini"), "geral", "codigoestabelecimento"),
            "NOVO");
}

// "", "*" and "*LOJA0001" all resolve to config/Norvask.ini. ArquivoSec returns false for want of
// a section but still fills caminho.
TEST_F(ZuvanIniTest, StarOrEmptyCompanyAddressesTheInstallationWideFile) {
  for (const std::string empresa : {"", "*", "*LOJA0001"}) {
    SCOPED_TRACE("company '" + empresa + "'");
    TZuvanIni ini(raiz, empresa, "Norvask");
    std::string secao, caminho;
    EXPECT_FALSE(ini.ArquivoSec("Norvask", empresa, secao, caminho, ""));  // no default section
    EXPECT_EQ(caminho, Geral());
    // With no section there is nothing to read or write, and no file is made.
    EXPECT_EQ(ini.LeVar("", "chave", "padrao"), "padrao");
    EXPECT_FALSE(ini.GravaVar("", "chave", "valor"));
    EXPECT_FALSE(fs::exists(Geral()));

    EXPECT_TRUE(ini.GravaVar("webservice", "url", "u" + empresa));
    EXPECT_EQ(ini.LeVar("webservice", "url", ""), "u" + empresa);
    EXPECT_TRUE(fs::exists(Geral()));
    EXPECT_FALSE(fs::exists(raiz + "/config/empresas"));
    // Removing the file lets the next iteration check again that an empty section creates nothing.
    EXPECT_TRUE(ini.Remove());
  }
}

// An empty section stands for the company code cut to 8 characters, so "LOJA0001xyz" reads section
// LOJA0001 of LOJA0001's file.
TEST_F(ZuvanIniTest, EmptySectionOfACompanyIsTheCompanyCode) {
  fs::create_directories(raiz + "/config/empresas/LOJA0001");
  GravaArquivo(Empresa("LOJA0001"), "[LOJA0001]\r\nchave=da empresa\r\n");
  TZuvanIni ini(raiz, "LOJA0001xyz", "Norvask");  // only the first 8 characters count
  std::string secao, caminho;
  EXPECT_TRUE(ini.ArquivoSec("Norvask", "LOJA0001xyz", secao, caminho, ""));
  EXPECT_EQ(secao, "LOJA0001");
  EXPECT_EQ(caminho, Empresa("LOJA0001"));
  EXPECT_EQ(ini.LeVar("", "chave", "padrao"), "da empresa");
}

// A file with no content is removed both when an object is built and when it is destroyed. A file
// holding just a section header counts as existing.
TEST_F(ZuvanIniTest, AnEmptyFileDisappearsWhenAnObjectIsMadeOrDestroyed) {
  fs::create_directories(raiz + "/config/empresas/LOJA0001");
  GravaArquivo(Empresa("LOJA0001"), "");
  {
    TZuvanIni ini(raiz, "LOJA0001", "Norvask");
    EXPECT_FALSE(fs::exists(Empresa("LOJA0001")));
    GravaArquivo(Empresa("LOJA0001"), "");  // emptied while the object lives
  }
  EXPECT_FALSE(fs::exists(Empresa("LOJA0001")));

  GravaArquivo(Empresa("LOJA0001"), "[geral]\r\n");
  TZuvanIni ini(raiz, "LOJA0001", "Norvask");
  EXPECT_TRUE(ini.Existe());
  EXPECT_TRUE(ini.Remove());
  EXPECT_FALSE(ini.Existe());
}

// 3000 characters are written, but only the first 2047 are returned.
TEST_F(ZuvanIniTest, ValuesAreReadCutTo2047Characters) {
  std::string longo;
  for (int i = 0; i < 3000; ++i) longo += static_cast<char>('a' + i % 26);
  GravaArquivo(Geral(), "[geral]\r\nlongo=" + longo + "\r\n");
  TZuvanIni ini(raiz, "", "Norvask");
  EXPECT_EQ(ini.LeVar("geral", "longo", ""), longo.substr(0, 2047));
}

// Codes with dot segments, path separators or control bytes resolve to no path. Every read returns
// its default, every write or removal returns false, and LeSecs also empties the list it is given.
TEST_F(ZuvanIniTest, UnsafeCompanyCodesAddressNoFile) {
  const std::vector<std::string> codigos = {"../x", "..", ".", "a/b", "a\\b", "A..B", "AB\x01" "CD", "AB\x7F", "/"};
  for (const auto& codigo : codigos) {
    SCOPED_TRACE("company '" + codigo + "'");
    TZuvanIni ini(raiz, codigo, "Norvask");
    std::string secao, caminho;
    EXPECT_FALSE(ini.ArquivoSec("Norvask", codigo, secao, caminho, "geral"));
    EXPECT_EQ(caminho, "");
    EXPECT_FALSE(ini.Inicializa(codigo));
    EXPECT_FALSE(ini.GravaVar("geral", "codigoestabelecimento", "ABC"));
    EXPECT_FALSE(ini.GravaInt("geral", "n", 1));
    EXPECT_FALSE(ini.ExisteSetor("geral"));
    EXPECT_EQ(ini.LeVar("geral", "codigoestabelecimento", "padrao"), "padrao");
    EXPECT_EQ(ini.LeInt("geral", "n", 7), 7);
    std::vector<std::string> lista{"velho"};
    EXPECT_EQ(ini.LeSecs(lista), 0);
    EXPECT_TRUE(lista.empty());
    EXPECT_FALSE(ini.RemoveSec("geral"));
    EXPECT_FALSE(ini.Existe());
    EXPECT_FALSE(ini.Remove());
  }
  // No code in the list created any file or the empresas directory.
  EXPECT_EQ(Arquivos(), std::vector<std::string>{"CfZuvan.ini"});
  EXPECT_FALSE(fs::exists(raiz + "/config/empresas"));

  // Only the first 8 characters name the directory, so what follows them
  // cannot reach anywhere.
  TZuvanIni longo(raiz, "LOJA0001/../../x", "Norvask");
  EXPECT_TRUE(longo.GravaVar("geral", "c", "v"));
  EXPECT_TRUE(fs::exists(Empresa("LOJA0001")));
}

// Booleans are stored as 1 and 0. In the cases below, surrounding blanks are ignored, "$" and "0x"
// read as hexadecimal ("$1F" is 31), and trailing letters, empty text or a value beyond 32 bits
// give the default 99.
TEST_F(ZuvanIniTest, IntegersAndBooleans) {
  TZuvanIni ini(raiz, "LOJA0001", "Norvask");
  EXPECT_TRUE(ini.GravaInt("Geral", "Numero", -42));
  EXPECT_TRUE(ini.GravaBool("Geral", "Ligado", true));
  EXPECT_TRUE(ini.GravaBool("Geral", "Desligado", false));
  const std::string texto = LeArquivo(Empresa("LOJA0001"));
  EXPECT_EQ(ValorBruto(texto, "geral", "numero"), "-42");
  EXPECT_EQ(ValorBruto(texto, "geral", "ligado"), "1");
  EXPECT_EQ(ValorBruto(texto, "geral", "desligado"), "0");
  EXPECT_EQ(ini.LeInt("geral", "numero", 0), -42);
  EXPECT_TRUE(ini.LeBool("geral", "ligado", false));
  EXPECT_FALSE(ini.LeBool("geral", "desligado", true));

  struct Caso {
    const char* valor;
    int32_t lido;  // with default 99
  } casos[] = {{"12", 12}, {" 12 ", 12}, {"$1F", 31}, {"0x10", 16}, {"abc", 99}, {"12a", 99},
               {"", 99},   {"99999999999", 99}, {"-2147483648", INT32_MIN}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    ASSERT_TRUE(ini.GravaVar("geral", "x", c.valor));
    EXPECT_EQ(ini.LeInt("geral", "x", 99), c.lido);
  }
  EXPECT_EQ(ini.LeInt("geral", "ausente", 5), 5);
  EXPECT_TRUE(ini.LeBool("geral", "ausente", true));
}

// Passing a char buffer keeps the section and key in the case given, unlike the string form, which
// writes them in lower case.
TEST_F(ZuvanIniTest, TheCharacterBufferFormKeepsNamesAsGiven) {
  TZuvanIni ini(raiz, "LOJA0001", "Norvask");
  char valor[] = "ABC";
  EXPECT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", valor));
  const std::string texto = LeArquivo(Empresa("LOJA0001"));
  EXPECT_NE(texto.find("[Geral]"), std::string::npos) << texto;
  EXPECT_NE(texto.find("CodigoEstabelecimento=ABC"), std::string::npos) << texto;
}

// Sections and keys are listed in lower case, in the order they were written. Removing a section
// or key from a file that does not exist returns true and creates no file.
TEST_F(ZuvanIniTest, ListsSectionsAndRemovals) {
  TZuvanIni ini(raiz, "LOJA0001", "Norvask");
  std::vector<std::string> lista{"resto"};
  EXPECT_EQ(ini.LeSecs(lista), 0);  // no file yet
  EXPECT_TRUE(lista.empty());
  EXPECT_FALSE(ini.ExisteSetor("geral"));
  ASSERT_TRUE(ini.GravaVar("Geral", "a", "1"));
  ASSERT_TRUE(ini.GravaVar("Geral", "b", "2"));
  ASSERT_TRUE(ini.GravaVar("Outra", "c", "3"));
  EXPECT_TRUE(ini.ExisteSetor("GERAL"));

  EXPECT_EQ(ini.LeSecs(lista), 2);
  EXPECT_EQ(lista, (std::vector<std::string>{"geral", "outra"}));
  EXPECT_EQ(ini.LeVars("geral", lista), 2);
  EXPECT_EQ(lista, (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(ini.RemoveVar("geral", "a"));
  EXPECT_EQ(ini.LeVar("geral", "a", "sem"), "sem");
  EXPECT_EQ(ini.LeVar("geral", "b", "sem"), "2");
  EXPECT_TRUE(ini.RemoveSec("geral"));
  EXPECT_FALSE(ini.ExisteSetor("geral"));
  EXPECT_EQ(ini.LeVar("outra", "c", "sem"), "3");

  // Removing from a file that is not there reports the section and leaves
  // no file behind.
  TZuvanIni outra(raiz, "LOJA0002", "Norvask");
  EXPECT_TRUE(outra.RemoveSec("geral"));
  EXPECT_TRUE(outra.RemoveVar("geral", "x"));
  EXPECT_FALSE(fs::exists(Empresa("LOJA0002")));
}

// A module name with a backslash maps to a subdirectory of config, and writing fails until that
// directory exists, because it is not created the way company directories are.
TEST_F(ZuvanIniTest, AModuleInASubdirectoryNeedsThatDirectory) {
  TZuvanIni ini(raiz, "", "Norvask\\Comunic");
  EXPECT_FALSE(ini.GravaVar("webservice", "url", "x"));
  fs::create_directories(raiz + "/config/Norvask");
  EXPECT_TRUE(ini.GravaVar("webservice", "url", "x"));
  EXPECT_EQ(ValorBruto(LeArquivo(raiz + "/config/Norvask/Comunic.ini"), "webservice", "url"), "x");
}

}  // namespace
