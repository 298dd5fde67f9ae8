// A connection of the SQLite wrapper.
//
// The connection owns the database handle. Before the handle closes, every
// statement that still holds a handle on it releases it (an unfinalised
// statement would keep the database open); when the connection object goes,
// the statements that outlive it are detached and answer "Database is
// closed".
#include <cstdio>

#include "MkSqLite3.h"

namespace {

// Formats the text as "code:message"; code 1 with message "x" gives "1:x".
std::string Erro(int codigo, const char* mensagem) {
  return std::to_string(codigo) + ":" + (mensagem ? mensagem : "");
}

// A name inside a single-quoted PRAGMA argument: a quote is doubled, so the
// name can only ever be a name.
std::string Literal(const std::string& nome) {
  std::string r;
  for (char c : nome) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r;
}

}  // namespace

TMkSqlite::TMkSqlite() = default;

TMkSqlite::~TMkSqlite() {
  // close can raise while closing open cursors, and a destructor must not let that escape.
  try {
    close();
  } catch (...) {
    // Closing releases handles only; nothing of it can be reported here.
  }
  // Statements still held elsewhere lose their pointer here, so they no longer reach this freed
  // connection.
  for (TMkSqlStmt* s : FStmts) s->FDb = nullptr;
}

int TMkSqlite::TempoRepeticao() const {
  // A negative StatementTimeout uses LimiteEsperaIndefinida, which defaults to 30000 ms. 0 means
  // no retry, and 500 means 500 ms.
  return StatementTimeout < 0 ? LimiteEsperaIndefinida : StatementTimeout;
}

void TMkSqlite::Aberta() {
  if (FDb == nullptr) throw EMkSqlite("Database is closed");
}

void TMkSqlite::Fecha() {
  if (FDb == nullptr) return;
  // Iterates over a copy so that Finaliza changing the connection's lists cannot disturb the loop.
  // SQLite will not close a handle while statements on it are still unfinalised.
  for (TMkSqlStmt* s : std::vector<TMkSqlStmt*>(FStmts)) s->Finaliza();
  Sqlite.sqlite3_close(FDb);
  FDb = nullptr;
  // Balances the SqliteEmUso(1) done when open succeeds.
  SqliteEmUso(-1);
}

void TMkSqlite::open() {
  CheckSqliteLoaded();
  // Opening an open connection closes it first, with its cursors.
  if (active()) close();
  sqlite3* handle = nullptr;
  const int rc = Sqlite.sqlite3_open(dbName.empty() ? ":memory:" : dbName.c_str(), &handle);
  if (rc != sqlite::OK) {
    // The error text is read before the handle is closed, since sqlite3_errmsg needs the handle. A
    // null handle means SQLite could not allocate one.
    const std::string texto = Erro(rc, handle ? Sqlite.sqlite3_errmsg(handle) : "out of memory");
    if (handle != nullptr) Sqlite.sqlite3_close(handle);
    throw EMkSqlite(texto);
  }
  FDb = handle;
  SqliteEmUso(1);
  FDepth = 0;
  try {
    // Extensions run in registration order. The first one that refuses fails the whole open.
    for (const auto& extensao : FExtensions) {
      if (!extensao->Ativa(*this)) throw EMkSqlite("Failed to add Extension " + extensao->name);
    }
    if (EmptyResultSets) setPragma("empty_result_callbacks", true);
    if (FullColumnNames) setPragma("full_column_names", true);
  } catch (...) {
    // Any failure after the handle opened closes it again, so active() is false and the usage
    // count is balanced before the error is rethrown.
    Fecha();
    throw;
  }
  // The busy timeout is set only after the open has fully succeeded.
  Sqlite.sqlite3_busy_timeout(FDb, BusyRetryTimeout);
}

void TMkSqlite::close() {
  if (FDb == nullptr) return;
  // Open cursors close first; Fecha then finalises whatever statements remain and closes the
  // handle. Any nesting depth is dropped.
  closeCursors();
  Fecha();
  FDepth = 0;
}

void TMkSqlite::closeCursors() {
  // Walks a copy, so any change close makes to FCursors does not disturb the loop.
  for (TMkSqlStmt* s : std::vector<TMkSqlStmt*>(FCursors)) s->close();
  FCursors.clear();
}

PMkSqlStmt TMkSqlite::createStmt() {
  Aberta();
  // Raises when the connection is closed. The statement keeps a raw pointer back to this
  // connection.
  return std::make_shared<TMkSqlStmt>(this);
}

PMkSqlStmt TMkSqlite::exec(const std::string& sql, const std::vector<TMkParam>& params) {
  PMkSqlStmt s = createStmt();
  // When open raises, the error passes to the caller and the new statement is dropped with the
  // last reference.
  s->open(sql, params);
  return s;
}

PMkSqlStmt TMkSqlite::execV(const std::string& sql, const std::vector<TMkValor>& values) {
  std::vector<TMkParam> params;
  params.reserve(values.size());
  // Each value becomes a parameter with an empty name.
  for (const auto& v : values) params.push_back(TMkParam{"", v});
  return exec(sql, params);
}

void TMkSqlite::execCmd(const std::string& sql) {
  Aberta();
  char* mensagem = nullptr;
  // sqlite3_exec runs every statement in the text and discards any rows. Its own message is
  // preferred over the connection's.
  const int rc = Sqlite.sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &mensagem);
  if (rc != sqlite::OK) {
    const std::string texto = Erro(rc, mensagem ? mensagem : Sqlite.sqlite3_errmsg(FDb));
    // The message is freed on both paths; sqlite3_free accepts null.
    Sqlite.sqlite3_free(mensagem);
    throw EMkSqlite(texto);
  }
  Sqlite.sqlite3_free(mensagem);
}

void TMkSqlite::check(int code) {
  if (code == sqlite::OK) return;
  throw EMkSqlite(Erro(code, FDb ? Sqlite.sqlite3_errmsg(FDb) : ""));
}

std::string TMkSqlite::version() {
  // Needs only the library loaded, not an open database.
  CheckSqliteLoaded();
  return Sqlite.sqlite3_libversion();
}

sqlite3* TMkSqlite::getdb() {
  Aberta();
  return FDb;
}

int TMkSqlite::changeCount() {
  Aberta();
  return Sqlite.sqlite3_changes(FDb);
}

int TMkSqlite::totalChangeCount() {
  Aberta();
  return Sqlite.sqlite3_total_changes(FDb);
}

int64_t TMkSqlite::LastInsertRowId() {
  Aberta();
  return Sqlite.sqlite3_last_insert_rowid(FDb);
}

void TMkSqlite::beginTransaction() {
  Aberta();
  // Only the outermost call sends "begin"; inner calls just count. If "begin" raises, the depth is
  // not raised.
  if (FDepth == 0) {
    if (AutoCloseCursorsOnTrans) closeCursors();
    execCmd("begin");
  }
  ++FDepth;
}

void TMkSqlite::Commit() {
  if (FDepth == 0) return;
  // Only the commit that closes the outermost level reaches SQLite. If it raises, the depth stays
  // 1. A Commit with no open transaction is ignored.
  if (FDepth == 1) execCmd("commit");
  --FDepth;
}

void TMkSqlite::RollBack() {
  if (FDepth == 0) return;
  // Undoes every nested level at once. The depth is cleared before "rollback" runs, so it is 0
  // even when the rollback raises.
  FDepth = 0;
  execCmd("rollback");
}

void TMkSqlite::setPragma(const std::string& name, bool on) {
  // The name goes into the SQL as given.
  execCmd("PRAGMA " + name + "=" + (on ? "ON" : "OFF"));
}

void TMkSqlite::setPragmavalue(const std::string& name, int value) {
  execCmd("PRAGMA " + name + "=" + std::to_string(value));
}

int TMkSqlite::getPragmaValue(const std::string& name) {
  PMkSqlStmt s = exec("PRAGMA " + name);
  int64_t valor = 0;
  // Reads the first column of the first row. No row, no column or a value that is not an integer
  // gives -1.
  if (s->get_eof() || s->fieldCount() == 0 || !ValorComoInteiro(s->get_value(0), valor)) return -1;
  return static_cast<int>(valor);
}

void TMkSqlite::SetFullColumnNames(bool on) {
  // Stored for the next open and applied now if the connection is open; SetEmptyResultSets and
  // SetBusyTimeout follow the same rule.
  FullColumnNames = on;
  if (active()) setPragma("full_column_names", on);
}

void TMkSqlite::SetEmptyResultSets(bool on) {
  EmptyResultSets = on;
  if (active()) setPragma("empty_result_callbacks", on);
}

void TMkSqlite::SetBusyTimeout(int ms) {
  BusyRetryTimeout = ms;
  if (active()) Sqlite.sqlite3_busy_timeout(FDb, ms);
}

void TMkSqlite::checkIntegrity() {
  PMkSqlStmt s = exec("PRAGMA integrity_check");
  // Only the first row is read. Any text other than "ok" is raised as the error message.
  if (s->get_eof() || s->fieldCount() == 0) throw EMkSqlite("integrity check failed");
  const std::string resultado = ValorComoTexto(s->get_value(0));
  if (resultado != "ok") throw EMkSqlite(resultado);
}

// Rows are ordered by table and then by object name.
PMkSqlStmt TMkSqlite::SchemaInfo() { return exec("select * from sqlite_master order by tbl_name,name"); }

PMkSqlStmt TMkSqlite::SchemaTableInfo(const std::string& table) {
  return exec("PRAGMA table_info('" + Literal(table) + "')");
}

PMkSqlStmt TMkSqlite::SchemaIndexList(const std::string& table) {
  return exec("PRAGMA index_list('" + Literal(table) + "')");
}

PMkSqlStmt TMkSqlite::SchemaIndexInfo(const std::string& index) {
  return exec("PRAGMA index_info('" + Literal(index) + "')");
}

PMkSqlStmt TMkSqlite::SchemaForeignkeyInfo(const std::string& table) {
  return exec("PRAGMA foreign_key_list('" + Literal(table) + "')");
}

void TMkSqlite::registerExtensions(std::vector<std::shared_ptr<TMkSqliteExtension>> list) {
  // Extensions are appended, with duplicates kept. They first run on the next open, not on a
  // connection that is already open.
  for (auto& e : list) FExtensions.push_back(std::move(e));
}
