// One switch root for a whole test program, for the tests that need the
// module's transaction log on real files.
#ifndef NORVASK_TESTS_RAIZ_TEMP_TESTE_H
#define NORVASK_TESTS_RAIZ_TEMP_TESTE_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/dir_temp.h"

// A temporary root (testsupport::DirTemp, the working directory, local time
// in UTC) with the log and config folders, and the module's transaction log
// defined on the default handle as the module's start-up defines it.
// Register one per program with
// ::testing::AddGlobalTestEnvironment(new RaizLogTeste("name")).
class RaizLogTeste : public ::testing::Environment {
 public:
  // nome: part of the directory's name, so that a kept one can be told apart.
  explicit RaizLogTeste(const char* nome) : nome_(nome) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string nome_;
  std::unique_ptr<testsupport::DirTemp> dir_;
};

#endif
