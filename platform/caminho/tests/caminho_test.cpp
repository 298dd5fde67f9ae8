// The letter-case independent path rule shared by the runtime and the
// plug-in's file access.
#include "caminho/caminho.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Each test runs in a fresh temporary tree, so paths under r_ are absolute and their root already
// exists with the right spelling.
class CaminhoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so after the call the string itself holds
    // the new directory's path.
    std::string modelo = (std::filesystem::temp_directory_path() / "camXXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    r_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of teardown.
    std::filesystem::remove_all(r_, ec);
  }
  void Dir(const std::string& rel) { ASSERT_EQ(mkdir((r_ + "/" + rel).c_str(), 0777), 0) << rel; }
  void Arq(const std::string& rel) { std::ofstream(r_ + "/" + rel) << "x"; }
  std::string r_;
};

TEST_F(CaminhoTest, ResolvesEachComponentAndKeepsTheSpellingOfMissingOnes) {
  Dir("config");
  Dir("config/empresas");
  Dir("config/empresas/LOJA0001");
  Arq("config/empresas/LOJA0001/norvask.ini");
  Arq("config/Abc");
  // 'A' (0x41) sorts below 'a' (0x61), so "CONFIG/ABC" must come back as "config/Abc".
  Arq("config/abc");  // two variants: the lowest in byte order wins
  struct Caso {
    std::string in, out;
  } casos[] = {
      {"config/empresas/LOJA0001/norvask.ini", "config/empresas/LOJA0001/norvask.ini"},
      {"CONFIG/Empresas/loja0001/Norvask.INI", "config/empresas/LOJA0001/norvask.ini"},
      {"Config\\EMPRESAS\\Loja0001\\NORVASK.ini", "config/empresas/LOJA0001/norvask.ini"},
      {"CONFIG/Novo/Arquivo.ini", "config/Novo/Arquivo.ini"},     // missing: as given from there on
      {"CONFIG/ABC", "config/Abc"},
      {"CONFIG/./EMPRESAS/../EMPRESAS", "config/./empresas/../empresas"},
      {"config/abc/X", "config/abc/X"},                           // through a file: left alone
      {"", ""},
  };
  // "config/abc/X" is expected unchanged: its first lstat fails with ENOTDIR, so Resolve returns
  // before looking at any component.
  for (const Caso& c : casos) {
    // The empty case is not prefixed, since r_ + "/" would name the existing root; an empty path
    // is returned as it is.
    const std::string in = c.in.empty() ? c.in : r_ + "/" + c.in;
    const std::string out = c.out.empty() ? c.out : r_ + "/" + c.out;
    EXPECT_EQ(caminho::Resolve(in), out) << c.in;
  }
}

TEST_F(CaminhoTest, RelativePathsStartAtTheWorkingDirectory) {
  Dir("Config");
  const auto antes = std::filesystem::current_path();
  // The working directory is process-wide. It is put back at the end because EXPECT_EQ does not
  // abort the test.
  std::filesystem::current_path(r_);
  // "config" starts the path (s == 0), so its variants are looked up in "."; "x.ini" is missing
  // and keeps its spelling.
  EXPECT_EQ(caminho::Resolve("config\\x.ini"), "Config/x.ini");
  std::filesystem::current_path(antes);
}

}  // namespace
