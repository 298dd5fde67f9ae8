// A switch root for a whole test program: a temporary directory that is the
// working directory, with the log and config folders, local time in UTC and
// the module's transaction log defined on the default handle as the
// module's start-up defines it. Register one per program with
// ::testing::AddGlobalTestEnvironment(new RaizLogTeste("name")).
#ifndef NORVASK_TESTS_RAIZ_LOG_TESTE_H
#define NORVASK_TESTS_RAIZ_LOG_TESTE_H

#include <string>

#include <gtest/gtest.h>

class RaizLogTeste : public ::testing::Environment {
 public:
  // nome: part of the directory's name, so that a kept one can be told apart.
  explicit RaizLogTeste(const char* nome) : nome_(nome) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string nome_, dir_;
};

#endif
