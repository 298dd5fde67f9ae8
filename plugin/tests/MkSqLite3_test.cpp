// The SQLite wrapper over databases made by the sqlite3 program.
#include "MkSqLite3.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "banco_temporario.h"

namespace {

// Fixture for every test below: each one starts from a fresh file in a temporary directory, made
// by the external sqlite3 program with three rows (1 'um', 2 'dois', 3 'tres'), and a TMkSqlite
// connection already opened on it.
class MkSqLite3 : public BancoTeste {
 protected:
  void SetUp() override {
    // The file is made and filled before the wrapper opens it, so the wrapper always reads a
    // database it did not write itself.
    banco_ = tmp_.Em("t.db");
    Sqlite3(banco_,
            "CREATE TABLE t (x INTEGER PRIMARY KEY, nome varchar(40));"
            "INSERT INTO t VALUES (1, 'um'), (2, 'dois'), (3, 'tres');");
    db_.dbName = banco_;
    // A fatal failure here stops the test body from running, so no test works on a connection that
    // failed to open.
    ASSERT_NO_THROW(db_.open());
  }

  static std::string Texto(const TMkValor& v) { return ValorComoTexto(v); }

  // Column 0 of every row, as text.
  static std::vector<std::string> Coluna0(const PMkSqlStmt& s) {
    // Starts from the cursor's current row, not the first, and walks it to the end, so a second
    // call on the same cursor returns an empty list.
    std::vector<std::string> r;
    // On a server-side cursor this loop also releases the handle after the last row, as the test
    // of that cursor shows.
    for (; !s->get_eof(); s->next()) r.push_back(Texto(s->get_value(0)));
    return r;
  }

  std::string banco_;
  TMkSqlite db_;
};

using Linhas = std::vector<std::string>;

TEST_F(MkSqLite3, SeveralStatementsInOneExecRunAllAndKeepTheLast) {
  // Only the last statement's rows come back: the result of SELECT 'primeiro' is dropped and the
  // three names of the final SELECT remain.
  EXPECT_EQ(Coluna0(db_.exec("SELECT 'primeiro';\nSELECT nome FROM t ORDER BY x;")), (Linhas{"um", "dois", "tres"}));
  // Each statement runs: the insert is seen by the select that follows.
  EXPECT_EQ(Coluna0(db_.exec("INSERT INTO t VALUES (4, 'quatro');\nSELECT count(*) FROM t;")), Linhas{"4"});
  // Blanks and line ends after the last statement are no statement.
  EXPECT_EQ(Coluna0(db_.exec("SELECT nome FROM t WHERE x = 2; \r\n\t ")), Linhas{"dois"});
  // A blank text is a statement at its end.
  PMkSqlStmt vazio = db_.exec("   ");
  // An all-blank text raises nothing; it gives an open cursor that is already at its end and has
  // no columns.
  EXPECT_TRUE(vazio->get_eof());
  EXPECT_TRUE(vazio->get_active());
  EXPECT_EQ(vazio->fieldCount(), 0);
}

// Only some spellings of a declared type get a kind: "INTEGER" is an integer but "int" and "real"
// stay text, and a size is taken only from a number in parentheses, so "CHAR( 8 )" gives 8 while
// "char(x)" gives 0.
TEST_F(MkSqLite3, FieldKindsFromDeclaredTypes) {
  const struct {
    const char* declarado;
    TFieldType kind;
    int size;
  } casos[] = {
      {"varchar(40)", ftString, 40}, {"datetime", ftDateTime, 0}, {"number", ftString, 0},
      {"INTEGER", ftInteger, 0},     {"double precision", ftFloat, 0}, {"DATE", ftDateTime, 0},
      {"char", ftString, 0},         {"CHAR( 8 )", ftString, 8},       {"clob", ftMemo, 0},
      {"blob", ftBlob, 0},           {"int", ftString, 0},             {"real", ftString, 0},
      {"", ftString, 0},             {"integer date", ftInteger, 0},   {"char(x)", ftString, 0},
  };
  for (const auto& c : casos) {
    // With true the declared type decides the kind; with false, as the check below shows, every
    // case comes back as ftString.
    const TmkSqlFieldDef f = TipoDeclarado(c.declarado, true);
    EXPECT_EQ(f.kind, c.kind) << c.declarado;
    EXPECT_EQ(f.size, c.size) << c.declarado;
    EXPECT_EQ(TipoDeclarado(c.declarado, false).kind, ftString) << c.declarado;
  }

  // The same, read from a table that the sqlite3 program made.
  Sqlite3(banco_, "CREATE TABLE k (a varchar(40), b datetime, c number, d Integer);");
  // A table with no rows still reports its columns, their declared types and their kinds.
  PMkSqlStmt s = db_.exec("SELECT * FROM k");
  ASSERT_EQ(s->fieldCount(), 4);
  EXPECT_EQ(s->get_field(0).name, "a");
  EXPECT_EQ(s->get_field(0).declaredType, "varchar(40)");
  EXPECT_EQ(s->get_field(0).kind, ftString);
  EXPECT_EQ(s->get_field(0).size, 40);
  EXPECT_EQ(s->get_field(1).kind, ftDateTime);
  EXPECT_EQ(s->get_field(2).kind, ftString);
  // The type declared as "Integer" is reported in lower case, while "varchar(40)" keeps its own
  // spelling.
  EXPECT_EQ(s->get_field(3).declaredType, "integer");
  EXPECT_EQ(s->get_field(3).kind, ftInteger);
  EXPECT_EQ(s->rowCount(), 0);
  EXPECT_TRUE(s->get_eof());
}

TEST_F(MkSqLite3, FetchedValuesFollowTheFieldKind) {
  Sqlite3(banco_,
          "CREATE TABLE v (i integer, d double, dt datetime, n number, b blob);"
          "INSERT INTO v VALUES (7, 2.5, '2024/02/29 13:45:10.250', 12.5, X'00FF10');"
          "INSERT INTO v VALUES ('8', 3, 45351.5, 'doze', NULL);"
          "INSERT INTO v VALUES (NULL, NULL, 'amanha', NULL, X'');");
  PMkSqlStmt s = db_.exec("SELECT i, d, dt, n, b FROM v ORDER BY rowid");
  // exec fetches every row up front, so the count is known before any row is visited.
  ASSERT_EQ(s->rowCount(), 3);

  EXPECT_EQ(s->get_value(0), TMkValor(int64_t{7}));
  EXPECT_EQ(s->get_value(1), TMkValor(2.5));
  // Text in the form YYYY/MM/DD hh:mm:ss.zzz in a datetime column is read as a date value, not as
  // a string.
  EXPECT_EQ(s->get_value(2), TMkValor(CodificaDataHora(2024, 2, 29, 13, 45, 10, 250)));
  EXPECT_EQ(s->get_value(3), TMkValor(std::string("12.5")));  // "number" is text
  EXPECT_EQ(s->get_value(4), TMkValor(TMkBytes{0x00, 0xFF, 0x10}));
  // storageClass reports how SQLite stored the value, apart from the kind read: the number column
  // holds 12.5 as FLOAT yet get_value gives the text "12.5".
  EXPECT_EQ(s->storageClass(0), sqlite::INTEGER);
  EXPECT_EQ(s->storageClass(2), sqlite::TEXT);
  EXPECT_EQ(s->storageClass(3), sqlite::FLOAT);

  s->next();
  // The text '8' was stored as an integer by the column's integer affinity, so the value read is
  // 8, not "8".
  EXPECT_EQ(s->get_value(0), TMkValor(int64_t{8}));  // the integer column converted it
  EXPECT_EQ(s->get_value(1), TMkValor(3.0));
  // A datetime column may hold a plain number, which is read as days since 1899/12/30.
  EXPECT_EQ(s->get_value(2), TMkValor(TMkDataHora{45351.5}));  // stored as a number
  // 45351.5 days formats as 2024/02/29 12:00:00.000: the .5 is half a day, that is noon.
  EXPECT_EQ(Texto(s->get_value(2)), "2024/02/29 12:00:00.000");
  EXPECT_EQ(s->get_value(3), TMkValor(std::string("doze")));
  EXPECT_TRUE(s->isNull(4));
  EXPECT_EQ(s->get_value(4), TMkValor(TMkNulo{}));

  s->next();
  EXPECT_TRUE(s->isNull(0));
  EXPECT_EQ(s->get_value(2), TMkValor(std::string("amanha")));  // not a date: the text itself
  EXPECT_EQ(s->get_value(4), TMkValor(TMkBytes{}));
  EXPECT_FALSE(s->isNull(4));  // an empty blob is not null

  s->next();
  EXPECT_TRUE(s->get_eof());
  // Past the end the value is TMkVazio, not TMkNulo, though isNull still reports true for it.
  EXPECT_EQ(s->get_value(0), TMkValor(TMkVazio{}));  // unassigned past the end
  EXPECT_TRUE(s->isNull(0));
  // Rows that were fetched up front keep no statement handle after the last one.
  EXPECT_EQ(s->get_handle(), nullptr);  // fetched rows hold no handle
}

// Dates are days since 1899/12/30: 1900/01/01 is 2, and a time adds its fraction of a day, 18:00
// giving .75. Before the start the fraction moves further back, so 1899/12/29 06:00 is -1.25, not
// -0.75.
TEST_F(MkSqLite3, DateTextsBothWays) {
  const struct {
    const char* texto;
    bool valido;
    double dias;
  } casos[] = {
      {"1899/12/30 00:00:00.000", true, 0},       {"1900/01/01", true, 2},
      {"2024/02/29 12:00", true, 45351.5},        {"2024/02/29 18:00:00.000", true, 45351.75},
      {"1899/12/29 06:00:00.000", true, -1.25},   {"2024/02/30", false, 0},
      {"2024-02-01", false, 0},                   {"2024/02/01 24:00", false, 0},
      {"2024/02/01 10:00 ", false, 0},            {"", false, 0},
  };
  for (const auto& c : casos) {
    TMkDataHora d;
    ASSERT_EQ(LeDataHora(c.texto, d), c.valido) << c.texto;
    if (!c.valido) continue;
    EXPECT_DOUBLE_EQ(d.dias, c.dias) << c.texto;
    TMkDataHora de_volta;
    // Formatting a parsed date and parsing it again must give the same text, so the two functions
    // agree on every valid case.
    ASSERT_TRUE(LeDataHora(FormataDataHora(d), de_volta)) << FormataDataHora(d);
    EXPECT_EQ(FormataDataHora(de_volta), FormataDataHora(d));
  }
  // The milliseconds survive formatting: 999 stays 999 with no rounding into the next second.
  EXPECT_EQ(FormataDataHora(CodificaDataHora(2031, 12, 31, 23, 59, 59, 999)), "2031/12/31 23:59:59.999");
}

TEST_F(MkSqLite3, ParametersBindByTypeByPositionAndByName) {
  // The column has no declared type, so typeof(v) reports the storage class the binding chose,
  // untouched by any affinity.
  Sqlite3(banco_, "CREATE TABLE p (v);");
  const struct {
    TMkValor valor;
    const char* tipo;
    std::string texto;
  } casos[] = {
      {TMkNulo{}, "null", ""},
      {TMkVazio{}, "null", ""},
      {true, "integer", "1"},
      {int32_t{-7}, "integer", "-7"},
      {int64_t{1} << 40, "integer", "1099511627776"},
      {2.25, "real", "2.25"},
      {std::string("d'Agua \"x\""), "text", "d'Agua \"x\""},
      {std::string(""), "text", ""},
      {CodificaDataHora(2024, 1, 31, 8, 5, 3, 7), "text", "2024/01/31 08:05:03.007"},
      {TMkBytes{'a', 0, 'b'}, "blob", std::string("a\0b", 3)},
      {TMkBytes{}, "blob", ""},
  };
  for (const auto& c : casos) {
    db_.exec("DELETE FROM p");
    // execV binds its list by position to the ? marks; a bool binds as integer 1, TMkVazio binds
    // as null like TMkNulo, and a date binds as its formatted text with milliseconds.
    db_.execV("INSERT INTO p VALUES (?);", {c.valor});
    PMkSqlStmt s = db_.exec("SELECT typeof(v), CAST(v AS TEXT) FROM p");
    ASSERT_EQ(s->rowCount(), 1);
    EXPECT_EQ(Texto(s->get_value(0)), c.tipo) << Texto(c.valor);
    EXPECT_EQ(Texto(s->get_value(1)), c.texto) << Texto(c.valor);
  }
  // The bytes of a blob survive whole, NUL included.
  db_.exec("DELETE FROM p");
  db_.execV("INSERT INTO p VALUES (?);", {TMkBytes{'a', 0, 'b'}});
  // length() of the stored blob is 3, so the NUL in the middle did not cut it short.
  EXPECT_EQ(Texto(db_.exec("SELECT length(v) FROM p")->get_value(0)), "3");

  // By name on a server-side statement: binding rewinds it, reset runs it.
  PMkSqlStmt s = db_.createStmt();
  s->set_serverCursor(true);
  // The unnamed value still reaches :minimo, giving x > 1, so the first row is 'dois'.
  s->open("SELECT nome FROM t WHERE x > :minimo ORDER BY x", {{"", int32_t{1}}});
  EXPECT_EQ(Texto(s->get_value(0)), "dois");
  // Rebinding to 2 and resetting runs the same statement again with x > 2, giving 'tres'.
  s->bindParamByName({":minimo", int32_t{2}});
  s->reset();
  EXPECT_EQ(Texto(s->get_value(0)), "tres");
  // A name the statement lacks is an error that carries the name as it was passed, colon included.
  EXPECT_EQ(Erro([&] { s->bindParamByName({":maximo", 1}); }), "parameter not found : :maximo");
  // More values than the statement has parameters is an SQLite range error.
  EXPECT_EQ(Erro([&] { db_.execV("SELECT ?", {1, 2}); }).substr(0, 3), "25:");
}

TEST_F(MkSqLite3, FetchedCursorNavigation) {
  PMkSqlStmt s = db_.exec("SELECT x, nome AS Nome FROM t ORDER BY x");
  EXPECT_EQ(s->rowCount(), 3);
  // Record numbers count from 1, not 0.
  EXPECT_EQ(s->get_recno(), 1);
  // Field lookup ignores case and uses the alias, so "NOME" finds column 1; a missing name gives
  // -1 here but raises an error in get_valueof.
  EXPECT_EQ(s->fieldIndex("NOME"), 1);
  EXPECT_EQ(s->fieldIndex("outro"), -1);
  EXPECT_EQ(Texto(s->get_valueof("nome")), "um");
  EXPECT_EQ(Erro([&] { s->get_valueof("zz"); }), "no such field : zz");
  // The statement has two columns, 0 and 1, so index 2 is out of range.
  EXPECT_EQ(Erro([&] { s->get_value(2); }), "field index out of range : 2");

  s->set_recno(3);
  EXPECT_EQ(Texto(s->get_value(1)), "tres");
  // set_value changes the current fetched row, and the new value, or null, is what get_value then
  // reads back.
  s->set_value(1, std::string("TRES"));
  EXPECT_EQ(Texto(s->get_value(1)), "TRES");
  s->set_value(1, TMkNulo{});
  EXPECT_TRUE(s->isNull(1));
  s->next();
  EXPECT_TRUE(s->get_eof());
  // No row is current at the end, so there is nothing to change and the call raises an error.
  EXPECT_EQ(Erro([&] { s->set_value(1, 1); }), "at eof");
  s->next();  // stays at the end
  EXPECT_TRUE(s->get_eof());
  s->first();
  EXPECT_FALSE(s->get_eof());
  EXPECT_EQ(Texto(s->get_value(1)), "um");
  // A record number past the three rows moves to the end instead of raising an error.
  s->set_recno(4);
  EXPECT_TRUE(s->get_eof());
  s->set_recno(2);
  EXPECT_EQ(Texto(s->get_value(0)), "2");

  // An open cursor cannot be opened again; it must be closed first, as happens further down.
  EXPECT_EQ(Erro([&] { s->open("SELECT 1"); }), "wrong active state");
  EXPECT_EQ(Erro([&] { s->reset(); }), "cursor closed");  // not server-side
  s->close();
  EXPECT_FALSE(s->get_active());
  // A closed cursor reports -1 rows, the same as a server-side cursor whose rows are unknown.
  EXPECT_EQ(s->rowCount(), -1);
  s->open("SELECT 'de novo'");
  EXPECT_EQ(Coluna0(s), Linhas{"de novo"});
}

TEST_F(MkSqLite3, ServerCursorStepsAndReleasesItsHandle) {
  PMkSqlStmt s = db_.createStmt();
  s->set_serverCursor(true);
  s->open("SELECT nome FROM t ORDER BY x");
  // Rows are stepped one at a time on the server side, so their count is unknown (-1) and the live
  // handle is kept.
  EXPECT_EQ(s->rowCount(), -1);
  EXPECT_NE(s->get_handle(), nullptr);
  // A server-side cursor only moves forward, so first and set_recno are refused.
  EXPECT_EQ(Erro([&] { s->first(); }), "wrong cursor state");
  EXPECT_EQ(Erro([&] { s->set_recno(1); }), "wrong cursor state");
  EXPECT_EQ(Coluna0(s), (Linhas{"um", "dois", "tres"}));
  EXPECT_EQ(s->get_handle(), nullptr);  // released at the end
  // With the handle gone at the end there is nothing left to rerun.
  EXPECT_EQ(Erro([&] { s->reset(); }), "cursor closed");

  // Retained: the handle stays and reset runs the statement again.
  PMkSqlStmt r = db_.createStmt();
  r->set_serverCursor(true);
  r->set_retain(true);
  // With retain set the handle outlives the last row, which is what lets reset below start it
  // again from 'um'.
  r->open("SELECT nome FROM t ORDER BY x");
  EXPECT_EQ(Coluna0(r).size(), 3u);
  ASSERT_NE(r->get_handle(), nullptr);
  r->reset();
  EXPECT_EQ(Texto(r->get_value(0)), "um");

  // Closing the connection closes its open cursors first.
  PMkSqlStmt aberto = db_.createStmt();
  aberto->set_serverCursor(true);
  aberto->open("SELECT nome FROM t");
  // Both the plain open cursor and the retained one lose their active state when the connection
  // closes.
  db_.close();
  EXPECT_FALSE(aberto->get_active());
  EXPECT_FALSE(r->get_active());
  EXPECT_EQ(aberto->get_handle(), nullptr);
}

TEST_F(MkSqLite3, ErrorsCarryCodeAndMessage) {
  // Errors read "code:message" with SQLite's result code: 1 for a general error such as a syntax
  // error, 19 for a constraint failure.
  EXPECT_EQ(Erro([&] { db_.exec("SELEC 1"); }), "1:near \"SELEC\": syntax error");
  EXPECT_EQ(Erro([&] { db_.exec("INSERT INTO t VALUES (1, 'de novo')"); }),
            "19:UNIQUE constraint failed: t.x");
  EXPECT_EQ(Erro([&] { db_.execCmd("DROP TABLE nenhuma"); }), "1:no such table: nenhuma");
  // A failing later statement of a text fails the whole exec.
  EXPECT_EQ(Erro([&] { db_.exec("SELECT 1; SELECT * FROM nenhuma"); }), "1:no such table: nenhuma");

  // A statement made while the connection was open survives its closing and fails only when used.
  PMkSqlStmt sobrevive = db_.createStmt();
  db_.close();
  for (const auto& f : std::vector<std::function<void()>>{
           [&] { db_.exec("SELECT 1"); }, [&] { db_.execCmd("SELECT 1"); }, [&] { db_.createStmt(); },
           [&] { db_.changeCount(); }, [&] { db_.beginTransaction(); }, [&] { sobrevive->open("SELECT 1"); }}) {
    // Every one of these calls, the cursor's open included, raises the same text once the
    // connection is closed.
    EXPECT_EQ(Erro(f), "Database is closed");
  }
  {
    TMkSqlite curta;
    curta.open();  // no name: in memory
    // The statement is rebound to a connection that is destroyed at the end of this block.
    sobrevive = curta.createStmt();
    EXPECT_EQ(Coluna0(curta.exec("SELECT 40 + 2")), Linhas{"42"});
  }
  // The statement outlived its connection.
  EXPECT_EQ(sobrevive->dataBase(), nullptr);
  EXPECT_EQ(Erro([&] { sobrevive->open("SELECT 1"); }), "Database is closed");
}

TEST_F(MkSqLite3, TransactionDepth) {
  TMkSqlite outra;
  outra.dbName = banco_;
  outra.open();
  // A second connection on the same file shows only what the first has committed.
  auto total = [&] { return Texto(outra.exec("SELECT count(*) FROM t")->get_value(0)); };

  // Commit at depth 0 does nothing and raises nothing.
  db_.Commit();  // nothing at depth 0
  db_.beginTransaction();
  db_.beginTransaction();
  db_.exec("INSERT INTO t VALUES (10, 'dez')");
  // Each begin adds one level and each Commit removes one; only the outermost one commits, so the
  // other connection still counts 3.
  db_.Commit();  // inner: nothing committed yet
  EXPECT_EQ(db_.transactionDepth(), 1);
  EXPECT_EQ(total(), "3");
  // The rollback from depth 1 undoes the whole transaction, the insert of 10 included, and leaves
  // the depth at 0.
  db_.RollBack();
  EXPECT_EQ(db_.transactionDepth(), 0);
  EXPECT_EQ(Texto(db_.exec("SELECT count(*) FROM t")->get_value(0)), "3");

  db_.beginTransaction();
  db_.exec("INSERT INTO t VALUES (11, 'onze')");
  db_.Commit();
  EXPECT_EQ(total(), "4");
  EXPECT_EQ(db_.changeCount(), 1);
  // One row changed by the last statement, and its key 11 is the last inserted row id.
  EXPECT_EQ(db_.LastInsertRowId(), 11);

  // Cursors close at the outermost begin when asked to.
  db_.AutoCloseCursorsOnTrans = true;
  PMkSqlStmt c = db_.createStmt();
  c->set_serverCursor(true);
  c->open("SELECT x FROM t");
  // The begin goes from depth 0 to 1, the outermost, so it closes the open server-side cursor.
  db_.beginTransaction();
  EXPECT_FALSE(c->get_active());
  // Brings the depth back to 0 before the fixture ends.
  db_.RollBack();
}

TEST_F(MkSqLite3, PragmasSchemaAndIntegrity) {
  db_.setSynchronous(1);
  EXPECT_EQ(db_.getSynchronous(), 1);
  // A negative cache size is kept and read back as -512, unchanged.
  db_.setCacheSize(-512);
  EXPECT_EQ(db_.getCacheSize(), -512);
  EXPECT_EQ(db_.getPragmaValue("pragma_que_nao_existe"), -1);
  db_.setPragma("foreign_keys", true);
  EXPECT_EQ(db_.getPragmaValue("foreign_keys"), 1);
  db_.setPragma("foreign_keys", false);
  EXPECT_EQ(db_.getPragmaValue("foreign_keys"), 0);

  // The index is made by the external program; the schema queries below see it.
  Sqlite3(banco_, "CREATE INDEX t_nome ON t (nome);");
  // The first row of the schema listing is table t.
  EXPECT_EQ(Texto(db_.SchemaInfo()->get_valueof("name")), "t");
  PMkSqlStmt colunas = db_.SchemaTableInfo("t");
  std::vector<std::string> nomes;
  for (; !colunas->get_eof(); colunas->next()) nomes.push_back(Texto(colunas->get_valueof("name")));
  EXPECT_EQ(nomes, (Linhas{"x", "nome"}));
  EXPECT_EQ(Texto(db_.SchemaIndexList("t")->get_valueof("name")), "t_nome");
  EXPECT_EQ(Texto(db_.SchemaIndexInfo("t_nome")->get_valueof("name")), "nome");
  EXPECT_EQ(db_.SchemaForeignkeyInfo("t")->rowCount(), 0);
  // A quote in a name stays inside the name.
  EXPECT_EQ(db_.SchemaTableInfo("t'); DROP TABLE t; --")->rowCount(), 0);
  // The table is still there after the odd name, so the query built from it touched nothing.
  EXPECT_EQ(db_.exec("SELECT x FROM t")->rowCount(), 3);

  EXPECT_NO_THROW(db_.checkIntegrity());
}

TEST_F(MkSqLite3, SchemaChangedByAnotherProgramIsReadAgain) {
  EXPECT_EQ(db_.exec("SELECT nome FROM t")->rowCount(), 3);  // the schema is now cached
  // The index and the new column come from another program while this connection keeps its cached
  // schema.
  Sqlite3(banco_, "CREATE INDEX t_nome ON t (nome); ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'e';");
  // Prepared against the cached schema, the statement meets the new one on
  // its first step; it is prepared again instead of failing.
  EXPECT_EQ(Coluna0(db_.exec("SELECT nome FROM t WHERE x = 1")), Linhas{"um"});
  // The new column can be read at once, with its default 'e' for the old row.
  EXPECT_EQ(Coluna0(db_.exec("SELECT extra FROM t WHERE x = 1")), Linhas{"e"});
}

TEST_F(MkSqLite3, IntegrityCheckRaisesTheFirstProblem) {
  // The index's definition changed behind its back: its entries no longer
  // match the rows.
  Sqlite3(banco_,
          "CREATE INDEX t_nome ON t (nome);"
          "PRAGMA writable_schema = ON;"
          "UPDATE sqlite_master SET sql = 'CREATE INDEX t_nome ON t (x)' WHERE name = 't_nome';");
  // Reopening makes the connection load the edited definition.
  db_.open();  // read the changed schema
  // Only the first problem found is raised, as its text.
  EXPECT_EQ(Erro([&] { db_.checkIntegrity(); }), "row 1 missing from index t_nome");
}

// Test extension: when active it adds the SQL function dobro, which returns twice the integer of
// its one argument; when not active its activation returns false.
class Extensao : public TMkSqliteExtension {
 public:
  Extensao(std::string nome, bool ativa) : TMkSqliteExtension(std::move(nome)), ativa_(ativa) {}
  bool Ativa(TMkSqlite& db) override {
    if (!ativa_) return false;
    auto dobro = [](sqlite3_context* ctx, int, sqlite3_value** v) {
      Sqlite.sqlite3_result_int64(ctx, 2 * Sqlite.sqlite3_value_int64(v[0]));
    };
    // The function is made on the raw connection handle, and activation counts as done only when
    // SQLite returns OK.
    return Sqlite.sqlite3_create_function(db.getdb(), "dobro", 1, sqlite::UTF8, nullptr, dobro, nullptr,
                                          nullptr) == sqlite::OK;
  }

 private:
  bool ativa_;
};

TEST_F(MkSqLite3, ExtensionsActivateOnEveryOpen) {
  // Registering alone activates nothing; the extension runs on the next open.
  db_.registerExtensions({std::make_shared<Extensao>("dobro", true)});
  db_.open();  // reopen: the extension is activated
  EXPECT_EQ(Coluna0(db_.exec("SELECT dobro(x) FROM t ORDER BY x")), (Linhas{"2", "4", "6"}));

  db_.registerExtensions({std::make_shared<Extensao>("quebrada", false)});
  // A false answer from an extension fails the open with the extension's name.
  EXPECT_EQ(Erro([&] { db_.open(); }), "Failed to add Extension quebrada");
  // After that failed open the connection is left closed.
  EXPECT_FALSE(db_.active());
}

// -- busy and locked databases ------------------------------------------------

TEST_F(MkSqLite3, RetryTimeFromStatementTimeout) {
  const struct {
    int statementTimeout;
    int ms;
  } casos[] = {{-1, 30000}, {-5, 30000}, {0, 0}, {250, 250}, {60000, 60000}};
  TMkSqlite c;
  EXPECT_EQ(c.StatementTimeout, -1);  // the default retries for at most 30 s
  EXPECT_EQ(c.BusyRetryTimeout, 10);
  for (const auto& caso : casos) {
    c.StatementTimeout = caso.statementTimeout;
    EXPECT_EQ(c.TempoRepeticao(), caso.ms) << caso.statementTimeout;
  }
}

TEST_F(MkSqLite3, LockedByAnotherProcessFailsOnceTheRetryTimeIsOver) {
  // The lock is held outside this connection, so every statement on the file meets a busy
  // database.
  TravaExterna trava(banco_);
  for (int timeout : {0, 50}) {
    db_.StatementTimeout = timeout;
    // Code 5 is SQLite's busy code; both the no-retry case and the 50 ms case end with it.
    EXPECT_EQ(Erro([&] { db_.exec("SELECT nome FROM t"); }), "5:database is locked") << timeout;
  }
  // Retrying "for ever" stops at its cap.
  db_.StatementTimeout = -1;
  // This cap replaces the 30000 ms of a negative timeout, so the "for ever" case gives up after 50
  // ms.
  db_.LimiteEsperaIndefinida = 50;
  EXPECT_EQ(Erro([&] { db_.exec("SELECT nome FROM t"); }), "5:database is locked");
  // The connection is still usable once the lock is gone.
  trava.Libera();
  // Once the lock is released the same connection reads all three rows.
  EXPECT_EQ(db_.exec("SELECT nome FROM t")->rowCount(), 3);
}

TEST_F(MkSqLite3, BusyStatementIsRetriedUntilTheLockGoes) {
  TravaExterna trava(banco_);
  // SQLite's own wait is replaced by one that only records that the database
  // answered busy and waits no further: every retry is the wrapper's.
  static std::atomic<int> ocupado;
  // The counter is static so the lambda captures nothing and can convert to the plain function
  // pointer that sqlite3_busy_handler takes; a handler that returns 0 makes SQLite return busy at
  // once.
  ocupado = 0;
  ASSERT_EQ(Sqlite.sqlite3_busy_handler(
                db_.getdb(), [](void*, int) { return ++ocupado, 0; }, nullptr),
            sqlite::OK);
  // With -1 the wrapper keeps retrying up to its cap, long enough for the lock to be released
  // below.
  db_.StatementTimeout = -1;
  PMkSqlStmt resultado;
  std::string erro;
  std::atomic<bool> terminou{false};
  // The statement runs on another thread so that this one can release the lock while it retries.
  std::thread leitor([&] {
    try {
      resultado = db_.exec("SELECT nome FROM t ORDER BY x");
    } catch (const EMkSqlite& e) {
      erro = e.what();
    }
    terminou = true;
  });
  // Released only after the statement has met the lock at least twice (the
  // first answer and one retry).
  while (ocupado.load() < 2 && !terminou.load()) std::this_thread::yield();
  EXPECT_GE(ocupado.load(), 2);
  trava.Libera();
  leitor.join();
  // The reader finished with no error, so the retries ended in success.
  EXPECT_EQ(erro, "");
  ASSERT_NE(resultado, nullptr);
  EXPECT_EQ(Coluna0(resultado), (Linhas{"um", "dois", "tres"}));
}

}  // namespace
