/*
 * Tests the product-database readers. These open prods.db and check its PATCH revision, look up
 * groups, their companies, CNPJs and enabled networks, read company descriptors, and read
 * per-network establishment codes. The database is built with the sqlite3 command-line program
 * from SQL text, in a temporary directory that serves as the root. Tests either give no root, so
 * the default relative path config/prods/prods.db is used, or pass root_ explicitly. The group,
 * descriptor and establishment handles are opened and closed in nested order over the same
 * database.
 */
#include "biblzuvan/bz_prods.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

// The product database is made by the sqlite3 program, as the configuration
// tool's side would make it.
constexpr const char* kSchema = R"SQL(
CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY, IdGrupo TEXT, Cnpj TEXT);
CREATE TABLE GRUPO_EMPRESA (Cod_Empresa TEXT, GrpRowId INTEGER);
CREATE TABLE GRUPO_IF_HAB (IF_Zuvan INTEGER, Hab INTEGER);
CREATE TABLE SOFTDESC (Cod_Empresa TEXT, Nome_Fantasia TEXT, Endereco TEXT, Cidade TEXT, UF TEXT, Pais TEXT,
  Cep TEXT, MCC TEXT, CNPJ_CPF TEXT, Telefone TEXT, ID TEXT, Email TEXT);
INSERT INTO GRUPO VALUES (1, 'GRP001', '12345678000190'), (2, 'GRP002', '98765432000110');
INSERT INTO GRUPO_EMPRESA VALUES ('LOJA0001', 1), ('LOJA0002', 1), ('LOJA0003', 2);
INSERT INTO GRUPO_IF_HAB VALUES (263, 1);
INSERT INTO SOFTDESC VALUES ('LOJA0001', 'Posto Azul', 'Rua A, 10', 'Campinas Longa Demais', 'SP', 'BRA',
  '13000000', '5541', '12345678000190', '1932321000', 'ID1', 'posto@example.com');
)SQL";

class Prods : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<testsupport::DirTemp>("bzprods", true);
    root_ = temp_->caminho();
    ASSERT_FALSE(root_.empty());
    // The directory must exist before sqlite3 can create config/prods/prods.db in it.
    ASSERT_EQ(std::system("mkdir -p config/prods"), 0);
  }
  void TearDown() override {
    temp_.reset();
  }
  // Each call writes in.sql and feeds it to sqlite3 against the same file, so successive calls
  // build on one another.
  static void Sql(const std::string& sql) {
    std::ofstream("in.sql") << sql;
    ASSERT_EQ(std::system("sqlite3 config/prods/prods.db < in.sql"), 0);
  }
  std::unique_ptr<testsupport::DirTemp> temp_;
  std::string root_;
};

TEST_F(Prods, RevisionCheckWantsExactlyOneHighEnoughRow) {
  sqlite3* db = nullptr;
  // With a null root the default location is used. A revision of 13 with BZ_PRODS_EXISTENTE
  // demands an existing file whose PATCH table holds one row of at least 13.
  EXPECT_EQ(abreProds_v2(nullptr, &db, 13, BZ_PRODS_EXISTENTE), VX_ENOENT);  // must exist
  EXPECT_EQ(db, nullptr);
  Sql("CREATE TABLE PATCH (Id INTEGER);");
  EXPECT_EQ(abreProds_v2(nullptr, &db, 13, BZ_PRODS_EXISTENTE), VX_EEXIST);  // no row
  Sql("INSERT INTO PATCH VALUES (12);");
  EXPECT_EQ(abreProds_v2(nullptr, &db, 13, BZ_PRODS_EXISTENTE), VX_EEXIST);  // too low
  Sql("DELETE FROM PATCH; INSERT INTO PATCH VALUES (14), (15);");
  // Two rows fail even though both are at least 13, because exactly one row is required.
  EXPECT_EQ(abreProds_v2(nullptr, &db, 13, BZ_PRODS_EXISTENTE), VX_EEXIST);  // two rows
  Sql("DELETE FROM PATCH WHERE Id = 15;");
  ASSERT_EQ(abreProds_v2(nullptr, &db, 13, BZ_PRODS_EXISTENTE), 0);
  ASSERT_NE(db, nullptr);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  // A successful open leaves the connection in WAL journal mode.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(abreProds_v2(root_.c_str(), &db, 0, 0), 0);  // explicit root, no revision check
  sqlite3_close(db);
}

TEST_F(Prods, OverlongPathIsRefusedNeverCut) {
  // The root alone is more than 240 characters long before prods.db is added to it.
  std::string root = root_ + "/" + std::string(240, 'r');
  sqlite3* db = nullptr;
  EXPECT_EQ(abreProds_v2(root.c_str(), &db, 0, 0), VX_ENOENT);
  EXPECT_EQ(db, nullptr);
  struct stat st {};
  // The first 259 characters of the path must not exist, which shows the path was refused rather
  // than cut to a shorter one that was then created.
  EXPECT_NE(stat(root.substr(0, 259).c_str(), &st), 0) << "nothing made under a cut name";
  EXPECT_EQ(abreProds_v2((root_ + "/new").c_str(), &db, 0, 0), 0) << "created with its directories";
  sqlite3_close(db);
}

// Gathers each name the query callbacks pass in. A set makes the checks independent of row order.
int Collect(void* arg, const char* text) {
  static_cast<std::set<std::string>*>(arg)->insert(text);
  return 0;
}

TEST_F(Prods, GroupQueriesOnTheSharedConnection) {
  Sql(std::string(kSchema) + "CREATE TABLE PATCH (Id INTEGER); INSERT INTO PATCH VALUES (13);"
      "CREATE TABLE GRUPO_IF_ESTAB (IF_Zuvan INTEGER, GrpRowId INTEGER, CodigoEstabelecimento TEXT,"
      " CodigoAdicional TEXT); INSERT INTO GRUPO_IF_ESTAB VALUES (263, 1, '000111222333444', 'AD1');");
  BZ_GRUPO* g = nullptr;
  ASSERT_EQ(BZ_GrupoAbre(&g), 0);
  // Six-character group id plus terminator.
  char grupo[7];
  EXPECT_EQ(BZ_GrupoDaEmpresa(g, "LOJA0002", grupo), 0);
  EXPECT_STREQ(grupo, "GRP001");
  // LOJA9999 has no GRUPO_EMPRESA row.
  EXPECT_EQ(BZ_GrupoDaEmpresa(g, "LOJA9999", grupo), VX_ENODATA);
  std::set<std::string> got;
  EXPECT_EQ(BZ_GrupoLista(g, Collect, &got), 0);
  EXPECT_EQ(got, (std::set<std::string>{"GRP001", "GRP002"}));
  got.clear();
  EXPECT_EQ(BZ_GrupoEmpresas(g, "GRP001", Collect, &got), 0);
  EXPECT_EQ(got, (std::set<std::string>{"LOJA0001", "LOJA0002"}));
  // Fourteen CNPJ digits plus terminator.
  char cnpj[15];
  EXPECT_EQ(BZ_GrupoCnpj(g, "GRP002", cnpj), 0);
  EXPECT_STREQ(cnpj, "98765432000110");
  EXPECT_EQ(BZ_GrupoCnpj(g, "NOPE00", cnpj), VX_ENODATA);
  int32_t hab = -1;
  EXPECT_EQ(BZ_GrupoHabilitado(g, 263, &hab), 0);
  EXPECT_EQ(hab, 1);
  EXPECT_EQ(BZ_GrupoHabilitado(g, 999, &hab), 0);
  // A network without a GRUPO_IF_HAB row reads as 0 with success, not as an error.
  EXPECT_EQ(hab, 0);

  BZ_SOFTDESC* sd = nullptr;
  ASSERT_EQ(BZ_SoftDescAbre(&sd), 0);
  DescritorEmpresa d;
  EXPECT_EQ(BZ_SoftDescLe(sd, "LOJA0001", &d), 0);
  EXPECT_STREQ(d.Nome_Fantasia, "Posto Azul");
  // The 21-character city is cut to 13 characters to fit the field.
  EXPECT_STREQ(d.Cidade, "Campinas Long");  // cut to the field
  EXPECT_STREQ(d.Email, "posto@example.com");
  EXPECT_EQ(BZ_SoftDescLe(sd, "LOJA0002", &d), VX_ENODATA);
  DescritorEmpresa zero{};
  // A miss leaves the whole descriptor zeroed, not just its first field.
  EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
  EXPECT_EQ(BZ_SoftDescLe(sd, "LOJA0001", &d), 0) << "statement reset after use";

  BZ_ESTABGRUPO* eg = nullptr;
  ASSERT_EQ(BZ_EstabGrupoAbre(&eg), 0);
  char code[8];
  EXPECT_EQ(BZ_EstabGrupoCodigo(eg, 263, "GRP001", code, sizeof code), 0);
  // The 15-character code is cut to 7 characters plus terminator by the 8-byte buffer.
  EXPECT_STREQ(code, "0001112");
  EXPECT_EQ(BZ_EstabGrupoAdicional(eg, 263, "GRP001", code, sizeof code), 0);
  EXPECT_STREQ(code, "AD1");
  EXPECT_EQ(BZ_EstabGrupoCodigo(eg, 264, "GRP001", code, sizeof code), VX_ENODATA);

  BZ_EstabGrupoFecha(&eg);
  BZ_SoftDescFecha(&sd);
  BZ_GrupoFecha(&g);
  EXPECT_EQ(g, nullptr);
}

TEST_F(Prods, AdditionalCodeIsOptionalAndMissingDatabaseGivesNoEntry) {
  BZ_GRUPO* g = nullptr;
  // With no prods.db yet, opening a group handle fails with VX_ENOENT.
  EXPECT_EQ(BZ_GrupoAbre(&g), VX_ENOENT);
  // PATCH revision 20 is above the one required, and this GRUPO_IF_ESTAB has no CodigoAdicional
  // column.
  Sql(std::string(kSchema) + "CREATE TABLE PATCH (Id INTEGER); INSERT INTO PATCH VALUES (20);"
      "CREATE TABLE GRUPO_IF_ESTAB (IF_Zuvan INTEGER, GrpRowId INTEGER, CodigoEstabelecimento TEXT);"
      "INSERT INTO GRUPO_IF_ESTAB VALUES (263, 2, 'E2');");
  BZ_ESTABGRUPO* eg = nullptr;
  ASSERT_EQ(BZ_EstabGrupoAbre(&eg), 0);
  char code[16];
  EXPECT_EQ(BZ_EstabGrupoCodigo(eg, 263, "GRP002", code, sizeof code), 0);
  EXPECT_STREQ(code, "E2");
  // Without that column, the additional code reads as absent, while the main code is still found.
  EXPECT_EQ(BZ_EstabGrupoAdicional(eg, 263, "GRP002", code, sizeof code), VX_ENODATA);
  BZ_EstabGrupoFecha(&eg);
}

}  // namespace
