/*
 * Exercises the SQL wrapper against a fresh database file for each test. It covers prepared
 * templates whose printf-style directives bind typed parameters, stepping through rows and reading
 * columns by name, and flat transactions that refuse further work after a failed step. It also
 * checks the form of error reports sent to the open callback and the mapping of SQLite result
 * codes to runtime codes. The fixture opens the connection and creates table t before each test
 * and closes it afterwards, so every test starts with an empty table.
 */
#include "biblzuvan/bz_sql.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

// Every error text the wrapper reports through the callback given to BZ_SqlAbre lands here; SetUp
// clears it so each test sees only its own reports.
std::vector<std::string> g_errors;
void Collect(const char* text) { g_errors.emplace_back(text); }

class Sql : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    dir_ = temp_.caminho();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(BZ_SqlAbre(&c_, (dir_ + "/t.db").c_str(), nullptr, 0, Collect), 0);
    ASSERT_EQ(BZ_SqlDireto(c_, "CREATE TABLE t (a TEXT, b INT, c REAL, d BLOB, e INT);"), 0);
  }
  void TearDown() override {
    if (c_ != nullptr) BZ_SqlFecha(&c_);
  }
  // Counts the rows of t through the alias n, which BZ_SqlInteiro reads by column name; the result
  // stays -1 if the read never stores a value.
  int64_t Count() {
    BZ_SQL_STMT* s = nullptr;
    EXPECT_EQ(BZ_SqlPrepara(c_, "select count(*) as n from t;", &s), 0);
    int64_t n = -1;
    EXPECT_EQ(BZ_SqlExecuta(s), 0);
    BZ_SqlInteiro(s, "n", &n);
    BZ_SqlLibera(&s);
    return n;
  }
  testsupport::DirTemp temp_{"bzsql"};
  std::string dir_;
  BZ_SQL* c_ = nullptr;
};

TEST_F(Sql, TemplateDirectivesBecomeBoundParametersOfTheirKinds) {
  BZ_SQL_STMT* ins = nullptr;
  ASSERT_EQ(BZ_SqlPrepara(c_, "insert into t values (%s, %d, %f, %b, %ld);", &ins), 0);
  const char blob[3] = {'x', '\0', 'y'};
  // %b takes two arguments, the pointer and the byte count, so the blob with its inner NUL stores
  // all 3 bytes and length(d) later reads back 3.
  EXPECT_EQ(BZ_SqlExecuta(ins, "it's", -7, 2.5, blob, 3, int64_t(1) << 40), 0);  // no rows: 0
  EXPECT_EQ(BZ_SqlExecuta(ins, "100%", 8, 0.0, blob, 1, int64_t(-1)), 0);  // rebinds after the end
  BZ_SqlLibera(&ins);

  BZ_SQL_STMT* q = nullptr;
  // With 0u and "100%" the filter keeps the row with b = -7 (b < 0) and the row whose a is "100%"
  // (b = 8), ordered -7 then 8.
  ASSERT_EQ(BZ_SqlPrepara(c_, "select a, b, length(d) as dl, e from t where b < %u or a = %Q order by b;", &q), 0);
  ASSERT_EQ(BZ_SqlExecuta(q, 0u, "100%"), 0);
  char a[16];
  int64_t b = 0, dl = 0, e = 0;
  EXPECT_EQ(BZ_SqlTexto(q, "a", a, sizeof a), 0);
  EXPECT_STREQ(a, "it's");
  EXPECT_EQ(BZ_SqlInteiro(q, "B", &b), 0);  // names match without regard to case
  EXPECT_EQ(b, -7);
  EXPECT_EQ(BZ_SqlInteiro(q, "dl", &dl), 0);
  EXPECT_EQ(dl, 3);
  EXPECT_EQ(BZ_SqlInteiro(q, "e", &e), 0);
  EXPECT_EQ(e, int64_t(1) << 40);
  EXPECT_EQ(BZ_SqlExecuta(q), 0);  // second row: arguments bound already
  // A 3-byte buffer holds two characters and the terminator, so "100%" comes back cut to "10" with
  // VX_ERANGE.
  EXPECT_EQ(BZ_SqlTexto(q, "a", a, 3), VX_ERANGE);
  EXPECT_STREQ(a, "10");
  EXPECT_EQ(BZ_SqlTexto(q, "nope", a, sizeof a), VX_ENOENT);
  EXPECT_EQ(BZ_SqlExecuta(q), VX_FINISHED);
  EXPECT_EQ(BZ_SqlExecuta(q, 100u, "none"), 0);  // after the end: bound again
  int64_t n = 0;
  // b < 100 keeps both rows, so the first row is again the one with b = -7.
  BZ_SqlInteiro(q, "b", &n);
  EXPECT_EQ(n, -7);
  BZ_SqlReinicia(q);  // left on a row: the reset lets the next call bind anew
  EXPECT_EQ(BZ_SqlExecuta(q, 0u, "100%"), 0);
  BZ_SqlLibera(&q);
  ASSERT_EQ(BZ_SqlPrepara(c_, "select a from t where a = %s;", &q), 0);
  EXPECT_EQ(BZ_SqlExecuta(q, "absent"), VX_FINISHED);
  BZ_SqlLibera(&q);
}

TEST_F(Sql, FailedStepInsideTransactionRollsEverythingBackWith305) {
  ASSERT_EQ(BZ_SqlInicia(c_), 0);
  EXPECT_EQ(BZ_SqlInicia(c_), 0);  // flat nesting
  EXPECT_EQ(BZ_SqlDireto(c_, "insert into t (a) values ('kept?');"), 0);
  EXPECT_NE(BZ_SqlDireto(c_, "insert into nosuch values (1);"), 0);
  EXPECT_EQ(BZ_SqlEstado(c_), BZ_SQL_TRANSACAO_FALHOU);
  // Once a step fails inside a transaction, every call that would do work answers VX_EFAULT until
  // BZ_SqlTermina closes it.
  EXPECT_EQ(BZ_SqlDireto(c_, "insert into t (a) values ('x');"), VX_EFAULT);
  BZ_SQL_STMT* s = nullptr;
  EXPECT_EQ(BZ_SqlPrepara(c_, "select 1;", &s), VX_EFAULT);
  EXPECT_EQ(BZ_SqlInicia(c_), VX_EFAULT);
  // Termina answers VX_NEGREQUEST for the failed transaction and leaves none open; the count of 0
  // shows the 'kept?' row was undone too.
  EXPECT_EQ(BZ_SqlTermina(c_), VX_NEGREQUEST);
  EXPECT_EQ(BZ_SqlEstado(c_), BZ_SQL_SEM_TRANSACAO);
  EXPECT_EQ(Count(), 0);

  EXPECT_EQ(BZ_SqlDesfaz(c_), VX_EFAULT);  // nothing to roll back
  // With no transaction open, Termina still answers 0.
  EXPECT_EQ(BZ_SqlTermina(c_), 0);
  ASSERT_EQ(BZ_SqlInicia(c_), 0);
  EXPECT_EQ(BZ_SqlDireto(c_, "insert into t (a) values (%Q);", "y"), 0);
  EXPECT_EQ(BZ_SqlTermina(c_), 0);
  ASSERT_EQ(BZ_SqlInicia(c_), 0);
  EXPECT_EQ(BZ_SqlDireto(c_, "insert into t (a) values ('z');"), 0);
  EXPECT_EQ(BZ_SqlDesfaz(c_), 0);
  // Only 'y' stays: it was committed, while 'z' was rolled back.
  EXPECT_EQ(Count(), 1);
}

TEST_F(Sql, ErrorsReachTheCallbackInTheReportForm) {
  BZ_SQL_STMT* s = nullptr;
  EXPECT_EQ(BZ_SqlPrepara(c_, "select * from a_table_that_is_not_there_with_a_long_name_to_push_the_text_"
                              "beyond_the_limit_of_the_report;", &s),
            VX_EFAULT);
  ASSERT_EQ(g_errors.size(), 1u);
  const std::string& e = g_errors[0];
  // The report starts with the prefix, carries the source file and line in brackets, then the
  // SQLite message in quotes; the long table name forces a cut, and the text still ends in a
  // closing quote within 128 characters.
  EXPECT_EQ(e.rfind("Erro SQL [", 0), 0u) << e;
  EXPECT_NE(e.find("bz_sql_test.cpp:"), std::string::npos) << e;
  EXPECT_NE(e.find("]: \"no such table"), std::string::npos) << e;
  EXPECT_LE(e.size(), 128u);
  EXPECT_EQ(e.back(), '"');
  BZ_SQL* bad = nullptr;
  // A missing directory answers VX_ENOENT, and the report carries the quoted message checked
  // below.
  EXPECT_EQ(BZ_SqlAbre(&bad, (dir_ + "/no/such/dir/x.db").c_str(), nullptr, 0, Collect), VX_ENOENT);
  EXPECT_NE(g_errors.back().find("\"arquivo nao existe\""), std::string::npos);
}

TEST(SqlCodes, SqliteResultsConvertToRuntimeCodes) {
  struct {
    int sqlite, vx;
  } cases[] = {{0, 0},   {100, 0}, {3, 1},    {5, 16},  {15, 16}, {261, 16}, {6, 11}, {7, 12},
               {10, 5},  {11, 9},  {14, 2},   {19, 13}, {20, 13}, {101, 301}, {1, 14}, {26, 14}};
  // Each pair is an SQLite result and the runtime code BZ_SqlConverte must return for it; 261,
  // whose low byte is 5, gets the same answer as 5.
  for (auto c : cases) EXPECT_EQ(BZ_SqlConverte(c.sqlite), c.vx) << c.sqlite;
}

}  // namespace
