// Databases for the SQLite tests, made by the sqlite3 program in a fresh
// temporary directory, the fixture that gives each test that directory,
// and another process that holds a database locked.
#ifndef VXNORVASK_TESTS_BANCO_TEMPORARIO_H
#define VXNORVASK_TESTS_BANCO_TEMPORARIO_H

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "MkSqLite3.h"
#include "testsupport/dir_temp.h"

extern char** environ;

// The fixture of the tests over databases: a fresh temporary directory of
// the test's own (tmp_), removed with everything in it afterwards.
class BancoTeste : public ::testing::Test {
 protected:
  // The message of the EMkSqlite that `f` throws; "(no error)" when it
  // throws none.
  static std::string Erro(const std::function<void()>& f) {
    try {
      f();
    } catch (const EMkSqlite& e) {
      return e.what();
    }
    return "(no error)";
  }

  testsupport::DirTemp tmp_{"vxnsql"};
};

// Runs `sql` through the sqlite3 program on `banco` (created when missing).
inline void Sqlite3(const std::string& banco, const std::string& sql) {
  const std::string script = banco + ".sql";
  {
    std::ofstream f(script, std::ios::binary | std::ios::trunc);
    f << sql << "\n";
  }
  const std::string comando = "sqlite3 -bail '" + banco + "' < '" + script + "'";
  ASSERT_EQ(std::system(comando.c_str()), 0) << sql;
  std::filesystem::remove(script);
}

// The first line the sqlite3 program prints for `sql` on `banco`.
inline std::string Sqlite3Consulta(const std::string& banco, const std::string& sql) {
  const std::string comando = "sqlite3 '" + banco + "' \"" + sql + "\"";
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char linha[512] = {};
  std::string r = fgets(linha, sizeof linha, p) ? linha : "";
  pclose(p);
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

// A sqlite3 process that holds `banco` locked (BEGIN EXCLUSIVE) from its
// construction until Libera() or its destruction. The constructor returns
// only once the process reports that it holds the lock.
class TravaExterna {
 public:
  explicit TravaExterna(const std::string& banco) {
    signal(SIGPIPE, SIG_IGN);  // a process that died must fail the test, not end it
    int entrada[2], saida[2];
    if (pipe(entrada) != 0 || pipe(saida) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    posix_spawn_file_actions_addclose(&acoes, entrada[1]);
    posix_spawn_file_actions_addclose(&acoes, saida[0]);
    std::string arquivo = banco;
    char programa[] = "sqlite3";
    char* argv[] = {programa, arquivo.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "sqlite3", &acoes, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&acoes);
    close(entrada[0]);
    close(saida[1]);
    escrita_ = entrada[1];
    leitura_ = saida[0];
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawnp sqlite3: " << rc;
      pid_ = -1;
      return;
    }
    Envia("BEGIN EXCLUSIVE;\nSELECT 'trancado';\n");
    // The marker comes back only after BEGIN EXCLUSIVE has taken the lock.
    std::string lido;
    char c;
    while (lido.find("trancado\n") == std::string::npos && read(leitura_, &c, 1) == 1) lido += c;
    EXPECT_NE(lido.find("trancado\n"), std::string::npos) << lido;
  }
  ~TravaExterna() { Libera(); }
  TravaExterna(const TravaExterna&) = delete;
  TravaExterna& operator=(const TravaExterna&) = delete;

  void Libera() {
    if (pid_ <= 0) return;
    Envia("COMMIT;\n.quit\n");
    close(escrita_);
    close(leitura_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void Envia(const std::string& texto) {
    EXPECT_EQ(write(escrita_, texto.data(), texto.size()), static_cast<ssize_t>(texto.size()));
  }
  pid_t pid_ = -1;
  int escrita_ = -1;
  int leitura_ = -1;
};

#endif
