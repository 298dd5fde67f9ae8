// A fresh temporary directory per test, removed afterwards, and whole-file
// helpers for the profile tests.
#ifndef PROFILE_TESTS_DIR_TESTE_H
#define PROFILE_TESTS_DIR_TESTE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

class DirTeste {
 public:
  DirTeste() {
    // mkdtemp replaces the XXXXXX in the string's own buffer, so modelo then holds the created
    // path.
    std::string modelo = (std::filesystem::temp_directory_path() / "prfXXXXXX").string();
    char* d = mkdtemp(modelo.data());
    // A failure is recorded but construction goes on.
    EXPECT_NE(d, nullptr);
    raiz_ = modelo;
  }
  ~DirTeste() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(raiz_, ec);
  }
  DirTeste(const DirTeste&) = delete;
  DirTeste& operator=(const DirTeste&) = delete;

  // Joins with '/', so d / "a/b" gives the root followed by "/a/b".
  std::string operator/(const std::string& rel) const { return raiz_ + "/" + rel; }
  const std::string& raiz() const { return raiz_; }

 private:
  std::string raiz_;
};

inline void Grava(const std::string& caminho, const std::string& bytes) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << bytes;
  // ASSERT here returns only from Grava, not from the calling test.
  ASSERT_TRUE(f.good()) << caminho;
}

inline std::string Le(const std::string& caminho) {
  // Binary mode keeps CR LF bytes as they are on disk.
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

#endif
