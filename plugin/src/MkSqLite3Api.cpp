// The run-time binding of the SQLite library.
//
// Invariant: `Carregada` is set only after every member of `Sqlite` holds a
// bound entry point, and it is set with release order after the members are
// written, so a caller that sees it set (acquire) sees a complete table. A
// failed binding writes nothing into `Sqlite` and closes what it loaded.
#include "MkSqLite3Api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "msgmodulos.h"

const char* const SQLITEDLL = "libsqlite3.so.0";

TSqliteApi Sqlite;

namespace {

constexpr int kMensagemSqliteNaoEncontrada = 43;

const char* const kNomes[] = {
#define MKSQLITE_NOME(nome, resultado, parametros) #nome,
    MKSQLITE_ENTRADAS(MKSQLITE_NOME)
#undef MKSQLITE_NOME
};

std::mutex MutexCarga;
std::atomic<bool> Carregada{false};
void* Biblioteca = nullptr;
std::atomic<int> Conexoes{0};

// Looks up one entry point; a missing one ends the binding.
template <typename F>
void Liga(void* biblioteca, const char* nome, F& destino) {
  void* endereco = dlsym(biblioteca, nome);
  if (endereco == nullptr) {
    char texto[128];
    std::snprintf(texto, sizeof texto, "sqlite missing function %s", nome);
    throw EMkSqlite(texto);
  }
  destino = reinterpret_cast<F>(endereco);
}

}  // namespace

void* CarregaSqlite(const char* arquivo, TSqliteApi& api) {
  // RTLD_LOCAL: the library's symbols stay out of the process's global
  // scope, so nothing else loaded later binds to them by accident.
  void* biblioteca = dlopen(arquivo, RTLD_NOW | RTLD_LOCAL);
  if (biblioteca == nullptr) throw EMkSqlite(LeMensagens(kMensagemSqliteNaoEncontrada));
  TSqliteApi ligada;
  try {
#define MKSQLITE_LIGA(nome, resultado, parametros) Liga(biblioteca, #nome, ligada.nome);
    MKSQLITE_ENTRADAS(MKSQLITE_LIGA)
#undef MKSQLITE_LIGA
  } catch (...) {
    dlclose(biblioteca);
    throw;
  }
  api = ligada;
  return biblioteca;
}

void CheckSqliteLoaded() {
  if (Carregada.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> trava(MutexCarga);
  if (Carregada.load(std::memory_order_relaxed)) return;
  TSqliteApi api;
  Biblioteca = CarregaSqlite(SQLITEDLL, api);
  Sqlite = api;
  Carregada.store(true, std::memory_order_release);
}

const char* const* NomesEntradasSqlite(int& quantidade) {
  quantidade = static_cast<int>(sizeof kNomes / sizeof kNomes[0]);
  return kNomes;
}

std::string VersaoQuatroNumeros(const std::string& versao) {
  std::vector<std::string> partes;
  std::string atual;
  for (char c : versao) {
    if (c == '.') {
      partes.push_back(atual);
      atual.clear();
    } else {
      atual += c;
    }
  }
  partes.push_back(atual);
  partes.resize(4);
  std::string resultado;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i > 0) resultado += '.';
    resultado += partes[i].empty() ? "0" : partes[i];
  }
  return resultado;
}

std::string VersaoSqlite() {
  CheckSqliteLoaded();
  return VersaoQuatroNumeros(Sqlite.sqlite3_libversion());
}

void SqliteEmUso(int delta) { Conexoes.fetch_add(delta, std::memory_order_relaxed); }

void DescarregaSqlite() {
  std::lock_guard<std::mutex> trava(MutexCarga);
  if (!Carregada.load(std::memory_order_relaxed) || Conexoes.load(std::memory_order_relaxed) > 0) return;
  Carregada.store(false, std::memory_order_release);
  Sqlite = TSqliteApi{};
  dlclose(Biblioteca);
  Biblioteca = nullptr;
}
