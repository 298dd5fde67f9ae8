// Temporary directories of the tests. Each test that touches files gets a
// fresh directory of its own, so that tests never see each other's files
// and a parallel run never shares a name.
#ifndef TESTSUPPORT_DIR_TEMP_H
#define TESTSUPPORT_DIR_TEMP_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh directory $TMPDIR/<prefixo>-XXXXXX (/tmp without TMPDIR), removed
// with everything in it when the object ends, unless Mantem was called.
// With entra, it is the working directory for the object's life (the code
// under test takes its switch root from there), and the previous one comes
// back at the end; local time is then UTC as well, so that dates written
// into files do not depend on the machine.
class DirTemp {
 public:
  explicit DirTemp(const std::string& prefixo, bool entra = false);
  ~DirTemp();
  DirTemp(const DirTemp&) = delete;
  DirTemp& operator=(const DirTemp&) = delete;

  // Empty when the directory could not be made (the test has failed then).
  const std::string& caminho() const { return dir_; }
  // The path of relativo inside the directory; an absolute path stays as it is.
  std::string Em(const std::string& relativo) const;

  // Whole-file writes and reads that bypass the code under test. Escreve
  // creates the missing folders above the file; Le of a missing file is "".
  void Escreve(const std::string& relativo, const std::string& conteudo) const;
  std::string Le(const std::string& relativo) const;
  // The names in a folder, sorted ("." and ".." left out).
  std::vector<std::string> Lista(const std::string& relativo = ".") const;

  // Leaves the directory on disk (a failed test's files, for inspection).
  void Mantem() { manter_ = true; }

 private:
  std::string dir_;
  std::string anterior_;  // working directory to go back to; empty when not entered
  bool manter_ = false;
};

// The fixture of tests that work among files: each test runs in a fresh
// DirTemp that is its working directory. dir_ is its path.
class DirTempTest : public ::testing::Test {
 protected:
  explicit DirTempTest(const char* prefixo) : prefixo_(prefixo) {}
  void SetUp() override;
  void TearDown() override;

  void Escreve(const std::string& relativo, const std::string& conteudo) const { temp_->Escreve(relativo, conteudo); }
  std::string Le(const std::string& relativo) const { return temp_->Le(relativo); }
  std::vector<std::string> Lista(const std::string& relativo = ".") const { return temp_->Lista(relativo); }

  std::string dir_;

 private:
  std::string prefixo_;
  std::unique_ptr<DirTemp> temp_;
};

}  // namespace testsupport

#endif
