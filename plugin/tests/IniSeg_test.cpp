// TIniSeg: round trips through the real companion library, the failures of
// loading it and opening files, and a companion library that misbehaves.
#include "IniSeg.h"

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "instalacao_temporaria.h"
#include "vcl/dialogo.h"

namespace {

namespace fs = std::filesystem;

const std::string kMsg309 = "ERRO: Est\xE1 faltando um arquivo de seguran\xE7" "a. [C\xD3" "DIGO ERRO:-1000]";
const std::string kMsg311 = "MkMem n\xE3o foi montado.";

// Builds the opening-failure text, which carries the file path and the handle, so tests can pass
// in whatever negative code the open returned.
std::string Msg310(const std::string& arquivo, int codigo) {
  return "ERRO: Falha ao tentar abrir o arquivo. [" + arquivo + "] [C\xD3" "DIGO ERRO:" + std::to_string(codigo) + "]";
}

// Each test starts with an empty headless dialog record, so Textos and the beep count cover only
// that test. TearDown calls DefineCaminhoMkMem so the path a test sets is not left for the next
// one.
class IniSegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl::DialogoHeadless().caixas.clear();
    vcl::DialogoHeadless().bipes = 0;
  }
  void TearDown() override { DefineCaminhoMkMem(""); }

  // Collects only the box texts, in the order they were shown, so expectations can compare whole
  // message sequences.
  std::vector<std::string> Textos() const {
    std::vector<std::string> v;
    for (const auto& c : vcl::DialogoHeadless().caixas) v.push_back(c.texto);
    return v;
  }

  InstalacaoTemporaria inst;
  std::string arquivo = inst / "ComunicCnf.bin";
};

TEST_F(IniSegTest, WrittenValuesAreReadBackThroughTheCompanionLibrary) {
  // The round trip needs the real companion library at its configured path; the assertion prints
  // that path when it is missing.
  ASSERT_TRUE(fs::exists(CaminhoMkMem())) << CaminhoMkMem();
  {
    TIniSeg seg(arquivo, "12345678");
    ASSERT_GE(seg.Handle(), 0);
    // Before any write the key is absent, so the caller's default comes back.
    EXPECT_EQ(seg.LerString("IFS", "001", "nada"), "nada");
    seg.EscreverString("IFS", "001", "Banco Um");
    seg.EscreverString("REDES", "002", "Rede \xC1gil");
    // The file was opened again after each write, so this object sees them.
    EXPECT_EQ(seg.LerString("ifs", "001", "nada"), "Banco Um");
    // The vector is appended to, not replaced, and sections come back in the order they were first
    // written. The lower-case read above shows that section names match under any case.
    std::vector<std::string> secoes{"antes"};
    seg.LerSections(secoes);
    EXPECT_EQ(secoes, (std::vector<std::string>{"antes", "IFS", "REDES"}));
  }
  // A successful round trip shows no box at any point.
  EXPECT_TRUE(vcl::DialogoHeadless().caixas.empty());
  // On disk the text is coded: no value is readable in clear.
  EXPECT_EQ(LeArquivo(arquivo).find("Banco"), std::string::npos);

  // A second object with the same password, opened after the first was destroyed, reads what the
  // first wrote.
  TIniSeg outro(arquivo, "12345678");
  EXPECT_EQ(outro.LerString("REDES", "002", ""), "Rede \xC1gil");
}

TEST_F(IniSegTest, AnotherPasswordDoesNotOpenTheFile) {
  { TIniSeg(arquivo, "12345678").EscreverString("IFS", "001", "Banco Um"); }
  // The file was created with another password, so opening gives a negative handle, one failure
  // box naming that handle and one beep. Reads then return the default.
  TIniSeg seg(arquivo, "87654321");
  EXPECT_LT(seg.Handle(), 0);
  EXPECT_EQ(Textos(), std::vector<std::string>{Msg310(arquivo, seg.Handle())});
  EXPECT_EQ(vcl::DialogoHeadless().bipes, 1);
  EXPECT_EQ(seg.LerString("IFS", "001", "padrao"), "padrao");
}

TEST_F(IniSegTest, APasswordLongerThanTenCharactersIsRefusedNotCut) {
  // Eleven characters give SECUREFILE_ERR_PASSWORD at construction, and a later write on that
  // object creates no file.
  TIniSeg longa(arquivo, "12345678901");
  EXPECT_EQ(longa.Handle(), SECUREFILE_ERR_PASSWORD);
  EXPECT_EQ(Textos(), std::vector<std::string>{Msg310(arquivo, SECUREFILE_ERR_PASSWORD)});
  longa.EscreverString("IFS", "001", "x");
  EXPECT_FALSE(fs::exists(arquivo));

  // Ten characters are a password like any other.
  TIniSeg dez(arquivo, "1234567890");
  EXPECT_GE(dez.Handle(), 0);
  dez.EscreverString("IFS", "001", "x");
  EXPECT_EQ(dez.LerString("IFS", "001", ""), "x");
  // Only the box from the refused password exists; the ten-character object opened, wrote and read
  // without adding one.
  EXPECT_EQ(Textos().size(), 1u);
}

TEST_F(IniSegTest, AMissingCompanionLibraryLeavesTheFileUnopened) {
  // Points the loader at a folder that does not exist, so the library cannot be found.
  DefineCaminhoMkMem(inst / "ausente/libmkmem.so");
  TIniSeg seg(arquivo, "12345678");
  EXPECT_EQ(seg.Handle(), INISEG_SEM_BIBLIOTECA);
  // Calling the loader again on the same object still returns false.
  EXPECT_FALSE(seg.Load_MKMem_DLL());
  EXPECT_EQ(vcl::DialogoHeadless().bipes, 1);
  // A missing library shows a single box, the missing-security-file message, with a stop icon and
  // a beep.
  ASSERT_EQ(Textos(), std::vector<std::string>{kMsg309});
  EXPECT_EQ(vcl::DialogoHeadless().caixas[0].icone, vcl::Icone::pare);
  EXPECT_EQ(vcl::DialogoHeadless().caixas[0].titulo, "ATEN\xC7\xC3O");
  // Nothing is called through the missing functions.
  EXPECT_EQ(seg.LerString("IFS", "001", "padrao"), "padrao");
  seg.EscreverString("IFS", "001", "x");
  std::vector<std::string> secoes;
  seg.LerSections(secoes);
  EXPECT_TRUE(secoes.empty());
  EXPECT_FALSE(fs::exists(arquivo));
}

TEST_F(IniSegTest, ACompanionLibraryThatCannotBeLoadedOrLacksAFunction) {
  // A text file in place of a shared object fails to load, which shows the not-mounted box before
  // the missing-file box.
  GravaArquivo(inst / "libmkmem.so", "not a shared library");
  DefineCaminhoMkMem(inst / "libmkmem.so");
  {
    TIniSeg seg(arquivo, "12345678");
    EXPECT_EQ(seg.Handle(), INISEG_SEM_BIBLIOTECA);
    EXPECT_EQ(Textos(), (std::vector<std::string>{kMsg311, kMsg309}));
  }

  // The math library loads but has none of the seven functions.
  Dl_info info{};
  // dladdr on cos finds the shared object that holds the math library, so its real path can be
  // used. The cast picks the double overload.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
  DefineCaminhoMkMem(info.dli_fname);
  // Clears the first object's boxes so only the second object's message is compared.
  vcl::DialogoHeadless().caixas.clear();
  TIniSeg seg(arquivo, "12345678");
  EXPECT_EQ(seg.Handle(), INISEG_SEM_BIBLIOTECA);
  EXPECT_EQ(Textos(), std::vector<std::string>{kMsg309});
}

// The companion library's answers are bounded by the plug-in, not trusted:
// the sanitizer build catches any read past a buffer here.
class IniSegFalsoTest : public IniSegTest {
 protected:
  // The fake library is loaded twice: once by path for TIniSeg, and once here with dlopen so the
  // test can call Contagem, which returns the fake's counters by name.
  void SetUp() override {
    IniSegTest::SetUp();
    DefineCaminhoMkMem(MKMEM_FALSO);
    modulo = dlopen(MKMEM_FALSO, RTLD_NOW);
    ASSERT_NE(modulo, nullptr);
    Contagem = reinterpret_cast<int32_t (*)(const char*)>(dlsym(modulo, "Contagem"));
    ASSERT_NE(Contagem, nullptr);
  }
  void TearDown() override {
    // Closes the test's own handle before the base TearDown changes the library path.
    dlclose(modulo);
    IniSegTest::TearDown();
  }
  void* modulo = nullptr;
  int32_t (*Contagem)(const char*) = nullptr;
};

TEST_F(IniSegFalsoTest, ValuesAndDefaultsAreCutToTheirFields) {
  TIniSeg seg(inst / "arquivo", "senha");
  // The fake library picks the handle from the file name: 0 here, 1 for the full-section file and
  // -7 for the negative one.
  ASSERT_EQ(seg.Handle(), 0);
  EXPECT_EQ(seg.LerString("sec", "chave", ""), "valor:sec/chave");
  // A long value comes back cut to 255 characters.
  EXPECT_EQ(seg.LerString("sec", "longo", ""), std::string(255, 'v'));
  seg.LerString("sec", "chave", std::string(500, 'p'));
  // The 500-character default reaches the fake library as 128 characters, which it records as the
  // default's length.
  EXPECT_EQ(Contagem("tamanho_padrao"), 128);
}

TEST_F(IniSegFalsoTest, SectionListsStopAtTheEndOfTheirBuffer) {
  TIniSeg curta(inst / "arquivo", "senha");
  std::vector<std::string> secoes;
  curta.LerSections(secoes);  // "A", "B", claimed 1000
  EXPECT_EQ(secoes, (std::vector<std::string>{"A", "B"}));

  TIniSeg cheia(inst / "cheio", "senha");
  ASSERT_EQ(cheia.Handle(), 1);
  secoes.clear();
  cheia.LerSections(secoes);  // one unterminated name fills the buffer
  // A section name that fills the buffer without a terminator is kept as 255 characters.
  EXPECT_EQ(secoes, std::vector<std::string>{std::string(255, 'S')});
}

TEST_F(IniSegFalsoTest, ASuccessfulWriteReopensTheFileAFailedOneDoesNot) {
  TIniSeg seg(inst / "arquivo", "senha");
  // Counts are read relative to the openings the constructor already made.
  const int32_t aberturas = Contagem("aberturas");
  // The fake library refuses this write, so no reopen follows; the next write succeeds and brings
  // one close and one open.
  seg.EscreverString("sec", "chave", "falha");
  EXPECT_EQ(Contagem("aberturas"), aberturas);
  seg.EscreverString("sec", "chave", "ok");
  EXPECT_EQ(Contagem("fechamentos"), 1);
  EXPECT_EQ(Contagem("aberturas"), aberturas + 1);
  EXPECT_EQ(Contagem("escritas"), 2);
}

TEST_F(IniSegFalsoTest, AnyOtherNegativeHandleShowsTheOpeningFailure) {
  const std::string nome = inst / "negativo";
  TIniSeg seg(nome, "senha");
  EXPECT_EQ(seg.Handle(), -7);
  // A negative handle other than the password and missing-library codes shows the opening-failure
  // box with that handle and one beep.
  EXPECT_EQ(Textos(), std::vector<std::string>{Msg310(nome, -7)});
  EXPECT_EQ(vcl::DialogoHeadless().bipes, 1);
}

TEST_F(IniSegTest, WritesAndReadsFromTwoThreadsTakeTurns) {
  TIniSeg seg(arquivo, "12345678");
  ASSERT_GE(seg.Handle(), 0);
  // The writer and the main thread share one object, so reads run while writes are reopening the
  // file.
  std::thread escritor([&] {
    for (int i = 0; i < 20; ++i) seg.EscreverString("IFS", "n", std::to_string(i));
  });
  std::vector<std::string> lidos;
  for (int i = 0; i < 20; ++i) lidos.push_back(seg.LerString("IFS", "n", "-"));
  escritor.join();
  // Every read saw no value yet or one whole value written.
  for (const auto& v : lidos) {
    // A value counts as whole when it is all digits and below 20, that is, one of the numbers the
    // writer wrote.
    const bool inteiro = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos && std::stoi(v) < 20;
    EXPECT_TRUE(v == "-" || inteiro) << v;
  }
  // After the join, the last write, 19, is what remains.
  EXPECT_EQ(seg.LerString("IFS", "n", "-"), "19");
}

}  // namespace
