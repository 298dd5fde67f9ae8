// A temporary switch root made the working directory, for the tests that
// need real files under it.
#ifndef NORVASK_TESTS_RAIZ_TEMP_TESTE_H
#define NORVASK_TESTS_RAIZ_TEMP_TESTE_H

#include <string>

#include <gtest/gtest.h>

// Makes /tmp/zuvan-<nome>-XXXXXX and enters it; its path in *dir.
void EntraRaizTemporaria(const std::string& nome, std::string* dir);
// Leaves the root (for "/") and removes it; nothing when dir is empty.
void RemoveRaizTemporaria(const std::string& dir);

// One root for a whole test program, with the log and config folders, local
// time in UTC and the module's transaction log defined on the default
// handle as the module's start-up defines it. Register one per program with
// ::testing::AddGlobalTestEnvironment(new RaizLogTeste("name")).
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
