// A fixture that runs each test in its own fresh temporary directory, which
// is also the working directory (the switch root) for the test's life, and
// removes it afterwards.
#ifndef VXPR_TESTS_VX_DIRTEMP_TESTE_H
#define VXPR_TESTS_VX_DIRTEMP_TESTE_H

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class DirTempTest : public ::testing::Test {
 protected:
  // prefixo: the start of the directory's name under /tmp.
  explicit DirTempTest(const char* prefixo) : prefixo_(prefixo) {}
  void SetUp() override;
  void TearDown() override;

  static void Write(const std::string& path, const std::string& text);
  static std::string Read(const std::string& path);

  std::string dir_;

 private:
  std::string prefixo_;
  std::filesystem::path old_;
};

#endif
