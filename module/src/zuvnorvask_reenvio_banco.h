// What the reversal store (zuvnorvask_reenvio_arquivo.cpp) needs of SQLite
// and of the file system: statements, rows, the checks that keep links and
// other users' files out, and the rescue of a damaged database.
#ifndef NORVASK_ZUVNORVASK_REENVIO_BANCO_H
#define NORVASK_ZUVNORVASK_REENVIO_BANCO_H

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_reenvio_pendente.h"

namespace reenvio_banco {

// The store's alerts: an audit line and an operator alert.
void Alerta(int linha, const char* texto);

// A prepared statement, finalized when it goes out of scope.
class Comando {
 public:
  Comando(sqlite3* db, const char* sql);
  ~Comando();
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* operator*() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Statements whose rows are not wanted; the result code.
int Executa(sqlite3* db, const char* sql);

// The columns every read of the table selects, in this order.
inline constexpr const char kColunas[] = "id, empresa, data, nsu, valor, registro, criado, tentativas, ultima";

// The row the statement stands on, when it is whole (key texts of their
// width, a record of its size). Otherwise false, and *chave tells whether
// company, date and NSU could be read (they are in *out then).
bool LeLinha(sqlite3_stmt* s, ReversaoPendente* out, bool* chave);

// Binds the reversal to "INSERT ... VALUES (?1 .. ?10)" in kColunas order,
// then estado.
void LigaLinha(sqlite3_stmt* s, const ReversaoPendente& p);

// ---- files ----

// Whether path, when it exists, is a regular file (not a link) of this
// process's user with no group or other permissions. *existe tells
// whether it exists.
bool ArquivoProprio(const std::string& caminho, bool* existe = nullptr);
// Whether the folder is this user's own, not a link, and writable by no one
// else (nobody else can put a link into it).
bool DiretorioProprio(const std::string& caminho);
std::string Diretorio(const std::string& caminho);
// Makes each missing folder of the file's path.
bool CriaDiretorios(const std::string& caminho);
// A rename or a new file is durable once its folder is synced.
void SincronizaDiretorio(const std::string& caminho);
// Every byte from fd's position to its end. False (errno set) when a read
// fails.
bool LeTudo(int fd, std::string* out);
// nome itself when nothing is there, else nome.1, nome.2, ...
std::string NomeLivre(const std::string& nome);

// ---- a damaged database ----

// Reads what can still be read of the database at caminho (renamed aside,
// with its -wal beside it): the whole rows, in id order. Each reversal of
// which only part could be read (its key in the table or the key's index)
// is named in an alert.
std::vector<ReversaoPendente> Resgata(const std::string& caminho);

}  // namespace reenvio_banco

#endif
