// A small object wrapper over the run-time bound SQLite library.
//
// `TMkSqlite` is a connection; `exec` gives a statement (`IMkSqlStmt`, shared:
// it lives as long as a reference to it) with its result. By default a
// statement fetches every row into memory when it opens and then holds no
// database handle; with the server cursor on it keeps its handle and steps
// on `next`, and the connection closes it when the connection closes.
//
// Errors are raised as EMkSqlite. Neither class is safe for use from two
// threads at once: the plug-in runs them on the configuration tool's
// interface thread.
#ifndef VXNORVASK_MKSQLITE3_H
#define VXNORVASK_MKSQLITE3_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MkSqLite3Api.h"
#include "MkSqLite3Valor.h"

class TMkSqlite;
class TMkSqlStmt;

// A column's kind, from its declared type.
enum TFieldType { ftInteger, ftFloat, ftDateTime, ftString, ftMemo, ftBlob };

struct TmkSqlFieldDef {
  std::string name;
  std::string declaredType;  // lower case; empty for an expression
  TFieldType kind = ftString;
  int size = 0;  // the "(n)" of a character type, else 0
};

// The kind of a declared type: the first of "integer", "double", "date",
// "char", "clob", "blob" that it contains (any case); anything else, or any
// type when data types are not used, is text.
TmkSqlFieldDef TipoDeclarado(const std::string& declarado, bool useDataTypes);

// An extension activated on every open of the connection that holds it.
class TMkSqliteExtension {
 public:
  explicit TMkSqliteExtension(std::string name) : name(std::move(name)) {}
  virtual ~TMkSqliteExtension() = default;
  // Called on the freshly opened connection; false fails the open.
  virtual bool Ativa(TMkSqlite& db) = 0;
  const std::string name;
};

// Binding a value on an open server-side statement rewinds it (no current
// row); reset() runs it again with the values bound.
class IMkSqlStmt {
 public:
  virtual ~IMkSqlStmt() = default;
  virtual TMkSqlStmt* _instance() = 0;
  virtual TMkSqlite* dataBase() = 0;
  virtual int fieldCount() = 0;
  virtual int fieldIndex(const std::string& name) = 0;  // -1 when none
  virtual const TmkSqlFieldDef& get_field(int index) = 0;
  virtual TMkValor get_valueof(const std::string& name) = 0;
  virtual TMkValor get_value(int index) = 0;
  virtual void set_value(int index, const TMkValor& value) = 0;
  virtual bool get_eof() = 0;
  virtual sqlite3_stmt* get_handle() = 0;
  virtual void next() = 0;
  virtual void first() = 0;
  virtual bool isNull(int index) = 0;
  virtual int storageClass(int index) = 0;
  virtual void bindParam(const TMkParam& param, int index) = 0;
  virtual void bindParamByName(const TMkParam& param) = 0;
  virtual void bindParams(const std::vector<TMkParam>& params) = 0;
  virtual int rowCount() = 0;  // -1 for a server-side or inactive statement
  virtual int get_recno() = 0;
  virtual void set_recno(int recno) = 0;
  virtual bool get_retain() = 0;
  virtual void set_retain(bool retain) = 0;
  virtual bool get_serverCursor() = 0;
  virtual void set_serverCursor(bool on) = 0;
  virtual void open(const std::string& sql, const std::vector<TMkParam>& params = {}) = 0;
  virtual void close() = 0;
  virtual bool get_active() = 0;
  virtual void reset() = 0;
};

using PMkSqlStmt = std::shared_ptr<IMkSqlStmt>;

class TMkSqlStmt final : public IMkSqlStmt {
 public:
  explicit TMkSqlStmt(TMkSqlite* db);
  ~TMkSqlStmt() override;
  TMkSqlStmt(const TMkSqlStmt&) = delete;
  TMkSqlStmt& operator=(const TMkSqlStmt&) = delete;

  TMkSqlStmt* _instance() override { return this; }
  TMkSqlite* dataBase() override { return FDb; }
  int fieldCount() override { return static_cast<int>(FFields.size()); }
  int fieldIndex(const std::string& name) override;
  const TmkSqlFieldDef& get_field(int index) override;
  TMkValor get_valueof(const std::string& name) override;
  TMkValor get_value(int index) override;
  void set_value(int index, const TMkValor& value) override;
  bool get_eof() override { return FEof; }
  sqlite3_stmt* get_handle() override { return FHandle; }
  void next() override;
  void first() override;
  bool isNull(int index) override;
  int storageClass(int index) override;
  void bindParam(const TMkParam& param, int index) override;
  void bindParamByName(const TMkParam& param) override;
  void bindParams(const std::vector<TMkParam>& params) override;
  int rowCount() override;
  int get_recno() override;
  void set_recno(int recno) override;
  bool get_retain() override { return FRetain; }
  void set_retain(bool retain) override { FRetain = retain; }
  bool get_serverCursor() override { return FServerCursor; }
  void set_serverCursor(bool on) override { FServerCursor = on; }
  void open(const std::string& sql, const std::vector<TMkParam>& params = {}) override;
  void close() override;
  bool get_active() override { return FActive; }
  void reset() override;

 private:
  friend class TMkSqlite;
  struct Linha {
    std::vector<TMkValor> valores;
    std::vector<int> classes;  // SQLite storage class of each value
  };

  TMkSqlite& Db();
  void Finaliza();  // releases the handle and leaves the connection's cursor list
  void Passo();     // one step, retried while busy as the connection allows
  int PassoCodigo();          // the same, answering SQLite's code instead of raising
  void ConcluiPasso(int rc);  // end-of-data from the code; raises an error code
  void LeCampos();
  TMkValor LeColuna(int coluna);
  void Busca();
  void ChecaIndice(int index);
  bool Buscado() const { return FActive && !FServerCursor; }

  TMkSqlite* FDb;
  sqlite3_stmt* FHandle = nullptr;
  std::vector<TmkSqlFieldDef> FFields;
  std::vector<Linha> FRows;
  int FRecno = 0;  // 0-based current row (server cursor: rows stepped so far)
  bool FEof = true;
  bool FActive = false;
  bool FServerCursor = false;
  bool FRetain = false;
};

class TMkSqlite {
 public:
  TMkSqlite();
  ~TMkSqlite();
  TMkSqlite(const TMkSqlite&) = delete;
  TMkSqlite& operator=(const TMkSqlite&) = delete;

  // Properties.
  std::string dbName;  // empty: an in-memory database
  bool FullColumnNames = false;
  bool EmptyResultSets = true;
  int BusyRetryTimeout = 10;  // milliseconds, SQLite's own busy wait
  // Retrying a busy or locked statement: 0 never, n > 0 until n ms have
  // passed, -1 (any negative) for at most `LimiteEsperaIndefinida` ms: a
  // database held for ever by another program must not hang the caller.
  int StatementTimeout = -1;
  int LimiteEsperaIndefinida = 30000;
  bool UseDataTypes = true;
  bool AutoCloseCursorsOnTrans = false;
  bool ExtendedLike = true;  // kept for the tool's sake; nothing here reads it

  // How long a busy statement is retried, in ms, under the settings above.
  int TempoRepeticao() const;

  void open();
  void close();
  bool active() const { return FDb != nullptr; }
  PMkSqlStmt exec(const std::string& sql, const std::vector<TMkParam>& params = {});
  PMkSqlStmt execV(const std::string& sql, const std::vector<TMkValor>& values);
  void execCmd(const std::string& sql);
  PMkSqlStmt createStmt();
  void check(int code);
  std::string version();
  sqlite3* getdb();
  int changeCount();
  int totalChangeCount();
  int64_t LastInsertRowId();

  void beginTransaction();
  void Commit();
  void RollBack();
  int transactionDepth() const { return FDepth; }

  void setPragma(const std::string& name, bool on);
  int getPragmaValue(const std::string& name);
  void setPragmavalue(const std::string& name, int value);
  int getSynchronous() { return getPragmaValue("synchronous"); }
  void setSynchronous(int v) { setPragmavalue("synchronous", v); }
  int getCacheSize() { return getPragmaValue("cache_size"); }
  void setCacheSize(int v) { setPragmavalue("cache_size", v); }
  int getDefCacheSize() { return getPragmaValue("default_cache_size"); }
  void setDefCacheSize(int v) { setPragmavalue("default_cache_size", v); }
  void SetFullColumnNames(bool on);
  void SetEmptyResultSets(bool on);
  void SetBusyTimeout(int ms);

  void checkIntegrity();
  PMkSqlStmt SchemaInfo();
  PMkSqlStmt SchemaTableInfo(const std::string& table);
  PMkSqlStmt SchemaIndexList(const std::string& table);
  PMkSqlStmt SchemaIndexInfo(const std::string& index);
  PMkSqlStmt SchemaForeignkeyInfo(const std::string& table);

  // The connection keeps the extensions it is given.
  void registerExtensions(std::vector<std::shared_ptr<TMkSqliteExtension>> list);
  void closeCursors();

 private:
  friend class TMkSqlStmt;
  void Aberta();  // raises "Database is closed" unless open
  void Fecha();   // closes the database handle, if any

  sqlite3* FDb = nullptr;
  int FDepth = 0;
  std::vector<std::shared_ptr<TMkSqliteExtension>> FExtensions;
  // Every statement made on this connection that is still alive (so the
  // connection can detach them when it goes) and, among them, the open
  // server-side ones (which hold a handle that must be released before the
  // database closes).
  std::vector<TMkSqlStmt*> FStmts;
  std::vector<TMkSqlStmt*> FCursors;
};

#endif
