// The establishment database interface over a product database made by the
// sqlite3 program.
#include "ApiBanco.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "MkSqLite3.h"
#include "banco_temporario.h"

namespace {

using Linhas = std::vector<std::string>;

// Patch holds the revision that the initialisation checks; the other four tables are the ones the
// interface queries.
constexpr const char* kEsquema =
    "CREATE TABLE Patch (Id INTEGER);"
    "CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY, IdGrupo TEXT, Cnpj TEXT);"
    "CREATE TABLE GRUPO_EMPRESA (Cod_Empresa TEXT, GrpRowId INTEGER);"
    "CREATE TABLE GRUPO_IF_HAB (IF_Zuvan INTEGER, Hab INTEGER);"
    "CREATE TABLE GRUPO_IF_ESTAB (IF_Zuvan INTEGER, GrpRowId INTEGER, CodigoEstabelecimento TEXT, "
    "CodigoAdicional TEXT);";

// Revision 13; three groups with row keys 1 to 3, GRP001 with two companies inserted out of code
// order, GRP003 with no company and no establishment; network 263 enabled and 265 not;
// establishments for 263 in groups 1 and 2, and one for network 125 in group 1.
constexpr const char* kDados =
    "INSERT INTO Patch VALUES (13);"
    "INSERT INTO GRUPO VALUES (1, 'GRP001', NULL), (2, 'GRP002', NULL), (3, 'GRP003', NULL);"
    "INSERT INTO GRUPO_EMPRESA VALUES ('LOJA0002', 1), ('LOJA0001', 1), ('LOJA0003', 2);"
    "INSERT INTO GRUPO_IF_HAB VALUES (263, 1), (265, 0);"
    "INSERT INTO GRUPO_IF_ESTAB VALUES (263, 1, '123456789012345', 'AD1'), (263, 2, '555000111', NULL),"
    " (125, 1, '999', NULL);";

class ApiBanco : public BancoTeste {
 protected:
  // Closes the shared connection after every test, so no test starts with a database left open by
  // another.
  void TearDown() override { FinalizaBanco(); }

  // A root holding config/prods/prods.db made from `sql` (no file when null).
  std::string Raiz(const char* sql, const std::string& nome = "raiz") {
    // Each caller passes its own name, so cases in one test get separate directories and database
    // files.
    const std::string raiz = tmp_.Em(nome);
    std::filesystem::create_directories(raiz + "/config/prods");
    if (sql != nullptr) Sqlite3(Banco(raiz), sql);
    return raiz;
  }
  static std::string Banco(const std::string& raiz) { return raiz + "/config/prods/prods.db"; }
  // The tool names the directory "<root>\Config"; the file is config/...
  static bool Inicializa(const std::string& raiz) { return InicializaVerificaBanco(raiz + "/Config"); }

  // EXPECT rather than ASSERT, because the root must still be returned.
  std::string Pronto() {
    const std::string raiz = Raiz((std::string(kEsquema) + kDados).c_str());
    EXPECT_TRUE(Inicializa(raiz));
    return raiz;
  }
};

// Revision 13 or higher is usable; a lower revision, an empty Patch table or a value that is not
// an integer is not.
TEST_F(ApiBanco, UsableOnlyWithTheFileAndRevision13) {
  const struct {
    const char* nome;
    const char* patch;  // null: no database file
    bool usavel;
  } casos[] = {
      {"sem_arquivo", nullptr, false},
      {"patch12", "INSERT INTO Patch VALUES (12);", false},
      {"patch13", "INSERT INTO Patch VALUES (13);", true},
      {"patch14", "INSERT INTO Patch VALUES (14);", true},
      {"sem_linha", "", false},
      {"texto", "INSERT INTO Patch VALUES ('treze');", false},
  };
  for (const auto& c : casos) {
    const std::string raiz =
        Raiz(c.patch ? (std::string(kEsquema) + c.patch).c_str() : nullptr, c.nome);
    EXPECT_EQ(Inicializa(raiz), c.usavel) << c.nome;
    // The usable flag follows the result of the last initialisation, so a failing case also clears
    // the one before it.
    EXPECT_EQ(PodeUsarBanco(), c.usavel) << c.nome;
  }
  // The usable database runs with the pragmas it was opened with.
  ASSERT_TRUE(Inicializa(tmp_.Em("patch13")));
  EXPECT_EQ(ValorComoTexto(ConexaoBanco()->exec("PRAGMA journal_mode")->get_value(0)), "wal");
  EXPECT_EQ(ConexaoBanco()->getPragmaValue("foreign_keys"), 1);
  EXPECT_EQ(ConexaoBanco()->getPragmaValue("synchronous"), 2);  // FULL
  FinalizaBanco();
  // Closing clears both the usable flag and the connection.
  EXPECT_FALSE(PodeUsarBanco());
  EXPECT_EQ(ConexaoBanco(), nullptr);

  // A database without the revision table is an SQLite error, raised.
  const std::string sem_patch = Raiz("CREATE TABLE GRUPO (IdGrupo TEXT);", "sem_patch");
  // Erro gives the raised error as the SQLite code and message; code 1 is the generic SQLite
  // error.
  EXPECT_EQ(Erro([&] { Inicializa(sem_patch); }), "1:no such table: Patch");
  EXPECT_FALSE(PodeUsarBanco());
}

TEST_F(ApiBanco, UnusableDatabaseAnswersFalseAndIsNotTouched) {
  // The full data, but with the revision lowered to 12 after it is inserted.
  const std::string raiz = Raiz((std::string(kEsquema) + kDados + "UPDATE Patch SET Id = 12;").c_str());
  auto estado = [&] { return Sqlite3Consulta(Banco(raiz), "SELECT group_concat(CodigoEstabelecimento) FROM GRUPO_IF_ESTAB"); };
  const std::string antes = estado();
  // First pass with no initialisation at all, second after a refused one; both must behave the
  // same.
  for (bool inicializado : {false, true}) {
    if (inicializado) {
      ASSERT_FALSE(Inicializa(raiz));
    }
    // Sentinels that every call must leave untouched, checked after the calls.
    std::string grupo = "x", codigo = "y", adicional = "z";
    Linhas lista{"w"};
    int64_t rowId = -5;
    EXPECT_FALSE(RetornaGrupo("LOJA0001", grupo));
    EXPECT_FALSE(RetornaGrupos(lista));
    EXPECT_FALSE(RetornaEmpresas("GRP001", lista));
    EXPECT_FALSE(GrupoHabilitado(263));
    EXPECT_FALSE(ExisteGrupo("GRP001"));
    EXPECT_FALSE(ExisteCodigoEstabGrupo(263, "555000111"));
    EXPECT_FALSE(ExisteCodigoGrupo(263, "555", 1, 3));
    EXPECT_FALSE(ExisteEstabGrupo(263, "555", 1, 3, "GRP001"));
    EXPECT_FALSE(ExisteEstabSemGrupo(263, "GRP001", "555000111"));
    EXPECT_FALSE(InsereEstabelecimento(263, "GRP003", "777"));
    EXPECT_FALSE(InsereEstabelecimentoAdd(263, "GRP003", "777", "A"));
    EXPECT_FALSE(RetornaEstabelecimento(263, "GRP001", codigo));
    EXPECT_FALSE(RetornaEstabelecimentoAdd(263, "GRP001", codigo, adicional));
    EXPECT_FALSE(RetornaEstabGrupo("GRP001", 263, codigo));
    EXPECT_FALSE(RemoveEstabelecimento("GRP001", "123456789012345"));
    EXPECT_FALSE(AtualizaEstabelecimento(263, "GRP001", "888"));
    EXPECT_FALSE(AtualizaEstabelecimentoAdd(263, "GRP001", "888", "B"));
    EXPECT_FALSE(SelecionaIDGrupo("GRP001", rowId));
    EXPECT_EQ(grupo, "x");
    EXPECT_EQ(codigo, "y");
    EXPECT_EQ(adicional, "z");
    EXPECT_EQ(lista, Linhas{"w"});
    EXPECT_EQ(rowId, -5);
  }
  // No write call changed the establishment codes in the file.
  EXPECT_EQ(estado(), antes);
  EXPECT_TRUE(TratamentoPorBandeira(125));  // needs no database
}

// Only a Hab of exactly 1 on network 263's row enables groups; another network's row, 0, 2 and
// NULL do not.
TEST_F(ApiBanco, GroupsEnabledForNetwork263) {
  const struct {
    const char* nome;
    const char* linhas;
    bool habilitado;
  } casos[] = {
      {"sem_linha", "INSERT INTO GRUPO_IF_HAB VALUES (265, 1);", false},
      {"zero", "INSERT INTO GRUPO_IF_HAB VALUES (263, 0);", false},
      {"um", "INSERT INTO GRUPO_IF_HAB VALUES (263, 1);", true},
      {"dois", "INSERT INTO GRUPO_IF_HAB VALUES (263, 2);", false},
      {"nulo", "INSERT INTO GRUPO_IF_HAB VALUES (263, NULL);", false},
  };
  for (const auto& c : casos) {
    const std::string raiz = Raiz((std::string(kEsquema) + "INSERT INTO Patch VALUES (13);" + c.linhas).c_str(), c.nome);
    ASSERT_TRUE(Inicializa(raiz)) << c.nome;
    EXPECT_EQ(GrupoHabilitado(263), c.habilitado) << c.nome;
  }
}

// Without rows the lists answer false and keep what the caller already had.
TEST_F(ApiBanco, GroupListsAppendAndLeaveAnEmptyResultAlone) {
  const std::string raiz = Raiz((std::string(kEsquema) + "INSERT INTO Patch VALUES (13);").c_str());
  ASSERT_TRUE(Inicializa(raiz));
  Linhas lista{"antes"};
  EXPECT_FALSE(RetornaGrupos(lista));
  EXPECT_EQ(lista, Linhas{"antes"});
  EXPECT_FALSE(RetornaEmpresas("GRP001", lista));
  EXPECT_EQ(lista, Linhas{"antes"});

  // Rows added by another program to the open file are seen by the open connection.
  Sqlite3(Banco(raiz), kDados);
  EXPECT_TRUE(RetornaGrupos(lista));
  // Found groups are appended after the entries already in the list.
  EXPECT_EQ(lista, (Linhas{"antes", "GRP001", "GRP002", "GRP003"}));
  Linhas empresas;
  EXPECT_TRUE(RetornaEmpresas("GRP001", empresas));
  // LOJA0002 was inserted first but comes back second.
  EXPECT_EQ(empresas, (Linhas{"LOJA0001", "LOJA0002"}));  // ordered by code
}

TEST_F(ApiBanco, GroupQueries) {
  Pronto();
  std::string grupo;
  // The company's group is found through GRUPO_EMPRESA's row key.
  EXPECT_TRUE(RetornaGrupo("LOJA0003", grupo));
  EXPECT_EQ(grupo, "GRP002");
  grupo = "inalterado";
  EXPECT_FALSE(RetornaGrupo("LOJA0009", grupo));
  EXPECT_EQ(grupo, "inalterado");

  EXPECT_TRUE(ExisteGrupo("GRP003"));
  EXPECT_FALSE(ExisteGrupo("GRP009"));
  EXPECT_FALSE(ExisteGrupo("grp003"));  // codes compare exactly

  int64_t rowId = 0;
  EXPECT_TRUE(SelecionaIDGrupo("GRP002", rowId));
  // The group's row key in GRUPO; an unknown group leaves rowId as it was.
  EXPECT_EQ(rowId, 2);
  EXPECT_FALSE(SelecionaIDGrupo("GRP009", rowId));
  EXPECT_EQ(rowId, 2);

  // 125 answers true and 263 false, against the same data.
  EXPECT_TRUE(TratamentoPorBandeira(125));
  EXPECT_FALSE(TratamentoPorBandeira(263));
}

TEST_F(ApiBanco, EstablishmentQueries) {
  Pronto();
  // Codes are looked up within the given network only.
  EXPECT_TRUE(ExisteCodigoEstabGrupo(263, "555000111"));
  EXPECT_FALSE(ExisteCodigoEstabGrupo(263, "999"));  // another network's
  EXPECT_TRUE(ExisteCodigoEstabGrupo(125, "999"));

  // A piece of the code, by 1-based start and length: "1234" is characters 1 to 4 of
  // "123456789012345", "000" characters 4 to 6 of "555000111"; from position 2 neither code gives
  // "1234".
  EXPECT_TRUE(ExisteCodigoGrupo(263, "1234", 1, 4));
  EXPECT_TRUE(ExisteCodigoGrupo(263, "000", 4, 3));
  EXPECT_FALSE(ExisteCodigoGrupo(263, "1234", 2, 4));

  // In a group other than the one named.
  EXPECT_TRUE(ExisteEstabGrupo(263, "555", 1, 3, "GRP001"));
  // The only code starting with "555" lies in GRP002 itself; an unknown group named also answers
  // false, though the match lies outside it.
  EXPECT_FALSE(ExisteEstabGrupo(263, "555", 1, 3, "GRP002"));
  EXPECT_FALSE(ExisteEstabGrupo(263, "555", 1, 3, "GRP009"));  // unknown group
  // The full code exists in a group other than the one named; naming its own group, or an unknown
  // one, answers false.
  EXPECT_TRUE(ExisteEstabSemGrupo(263, "GRP001", "555000111"));
  EXPECT_FALSE(ExisteEstabSemGrupo(263, "GRP002", "555000111"));
  EXPECT_FALSE(ExisteEstabSemGrupo(263, "GRP009", "555000111"));

  std::string codigo, adicional;
  EXPECT_TRUE(RetornaEstabelecimento(263, "GRP001", codigo));
  EXPECT_EQ(codigo, "123456789012345");
  EXPECT_TRUE(RetornaEstabelecimentoAdd(263, "GRP001", codigo, adicional));
  EXPECT_EQ(adicional, "AD1");
  EXPECT_TRUE(RetornaEstabelecimentoAdd(263, "GRP002", codigo, adicional));
  EXPECT_EQ(codigo, "555000111");
  EXPECT_EQ(adicional, "");  // NULL reads as empty
  // The group comes first and the network second here, unlike RetornaEstabelecimento.
  EXPECT_TRUE(RetornaEstabGrupo("GRP001", 125, codigo));
  EXPECT_EQ(codigo, "999");
  codigo = "inalterado";
  // GRP003 has no establishment, so both calls answer false and leave the output alone.
  EXPECT_FALSE(RetornaEstabGrupo("GRP003", 263, codigo));
  EXPECT_FALSE(RetornaEstabelecimento(263, "GRP003", codigo));
  EXPECT_EQ(codigo, "inalterado");
}

TEST_F(ApiBanco, EstablishmentChanges) {
  const std::string raiz = Pronto();
  auto linha = [&](const std::string& codigo) {
    // Reads the stored types too, to tell integer columns from text holding digits.
    return Sqlite3Consulta(Banco(raiz), "SELECT IF_Zuvan, typeof(IF_Zuvan), GrpRowId, typeof(GrpRowId), "
                                        "CodigoAdicional FROM GRUPO_IF_ESTAB WHERE CodigoEstabelecimento = '" +
                                            codigo + "'");
  };
  EXPECT_TRUE(InsereEstabelecimento(263, "GRP003", "300"));
  EXPECT_EQ(linha("300"), "263|integer|3|integer|");  // the quoted numbers still land as integers
  EXPECT_TRUE(InsereEstabelecimento(263, "GRP009", "900"));
  EXPECT_EQ(linha("900"), "263|integer|0|integer|");  // unknown group: row key 0
  EXPECT_TRUE(InsereEstabelecimentoAdd(265, "GRP003", "301", "ADIC"));
  EXPECT_EQ(linha("301"), "265|integer|3|integer|ADIC");

  // Replaces the code of the group's row for network 263 only.
  EXPECT_TRUE(AtualizaEstabelecimento(263, "GRP003", "310"));
  EXPECT_EQ(linha("310"), "263|integer|3|integer|");
  EXPECT_EQ(linha("301"), "265|integer|3|integer|ADIC");  // other network untouched
  EXPECT_TRUE(AtualizaEstabelecimentoAdd(265, "GRP003", "311", "NOVO"));
  EXPECT_EQ(linha("311"), "265|integer|3|integer|NOVO");
  // Unlike insertion and removal, an update naming an unknown group answers false, and the row
  // stored under key 0 stays as it was.
  EXPECT_FALSE(AtualizaEstabelecimento(263, "GRP009", "000"));
  EXPECT_FALSE(AtualizaEstabelecimentoAdd(263, "GRP009", "000", "X"));
  EXPECT_EQ(linha("900"), "263|integer|0|integer|");

  // Removes by group and code; false when no row was removed.
  EXPECT_TRUE(RemoveEstabelecimento("GRP003", "310"));
  EXPECT_EQ(linha("310"), "");
  EXPECT_FALSE(RemoveEstabelecimento("GRP003", "310"));  // nothing left to remove
  EXPECT_FALSE(RemoveEstabelecimento("GRP001", "311"));  // in another group
  EXPECT_TRUE(RemoveEstabelecimento("GRP009", "900"));   // unknown group: row key 0
}

// A value is only ever a value: quotes, statement separators and column
// names inside it change nothing but the comparison.
TEST_F(ApiBanco, ValuesNeverActAsSql) {
  // Every hostile value must answer false and leave the tables' row counts as the data made them:
  // three groups and three establishments.
  const std::string raiz = Pronto();
  const std::string hostis[] = {
      "x\"; DROP TABLE GRUPO; --",
      "x'; DROP TABLE GRUPO_IF_ESTAB; --",
      "\" OR \"1\"=\"1",
      "IdGrupo",      // a double-quoted "IdGrupo" would have been the column
      "Cod_empresa",  // likewise
      "CodigoEstabelecimento",
  };
  for (const std::string& v : hostis) {
    std::string saida = "inalterado";
    Linhas lista;
    EXPECT_FALSE(ExisteGrupo(v)) << v;
    EXPECT_FALSE(RetornaGrupo(v, saida)) << v;
    EXPECT_FALSE(RetornaEmpresas(v, lista)) << v;
    EXPECT_FALSE(ExisteCodigoEstabGrupo(263, v)) << v;
    EXPECT_FALSE(RetornaEstabelecimento(263, v, saida)) << v;
    EXPECT_EQ(saida, "inalterado") << v;
  }
  EXPECT_EQ(Sqlite3Consulta(Banco(raiz), "SELECT count(*) FROM GRUPO"), "3");
  EXPECT_EQ(Sqlite3Consulta(Banco(raiz), "SELECT count(*) FROM GRUPO_IF_ESTAB"), "3");

  // Stored and read back byte for byte.
  const std::string codigo = "A\"B'C; DROP TABLE GRUPO_IF_ESTAB; --";
  EXPECT_TRUE(InsereEstabelecimentoAdd(263, "GRP003", codigo, "'; --"));
  std::string lido, adicional;
  EXPECT_TRUE(RetornaEstabelecimentoAdd(263, "GRP003", lido, adicional));
  EXPECT_EQ(lido, codigo);
  EXPECT_EQ(adicional, "'; --");
  EXPECT_TRUE(ExisteCodigoEstabGrupo(263, codigo));
  EXPECT_TRUE(RemoveEstabelecimento("GRP003", codigo));
  EXPECT_EQ(Sqlite3Consulta(Banco(raiz), "SELECT count(*) FROM GRUPO_IF_ESTAB"), "3");
}

// Where the established statements compared a column with a number in
// double quotes, the answers stay what those statements gave, whatever type
// the column was declared with and whichever way the number was stored.
TEST_F(ApiBanco, QuotedNumbersCompareAsTheyAlwaysDid) {
  // Four declared column types times two stored forms of the network give eight files, v0 to v7.
  int combinacoes = 0, habilitados = 0;
  for (const char* tipo : {"INTEGER", "TEXT", "NUMERIC", ""}) {
    for (const char* rede : {"263", "'263'"}) {
      const std::string nome = "v" + std::to_string(combinacoes++);
      const std::string sql = std::string("CREATE TABLE Patch (Id INTEGER); INSERT INTO Patch VALUES (13);") +
                              "CREATE TABLE GRUPO_IF_HAB (IF_Zuvan " + tipo + ", Hab INTEGER);" +
                              "CREATE TABLE GRUPO_IF_ESTAB (IF_Zuvan " + tipo +
                              ", GrpRowId INTEGER, CodigoEstabelecimento TEXT, CodigoAdicional TEXT);" +
                              "INSERT INTO GRUPO_IF_HAB VALUES (" + rede + ", 1);" +
                              "INSERT INTO GRUPO_IF_ESTAB VALUES (" + rede + ", 1, 'E1', NULL);";
      ASSERT_TRUE(Inicializa(Raiz(sql.c_str(), nome))) << nome;
      TMkSqlite& db = *ConexaoBanco();
      // The double-quoted statements run directly on the connection; no column is named "263", so
      // SQLite reads it as text.
      const bool antes_hab =
          ValorComoTexto(db.exec("SELECT Hab FROM GRUPO_IF_HAB WHERE IF_Zuvan = \"263\";")->get_value(0)) == "1";
      const bool antes_estab =
          ValorComoTexto(db.exec("Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Zuvan = \"263\" and "
                                 "CodigoEstabelecimento = \"E1\";")
                             ->get_value(0)) != "0";
      // The interface must give the same answer as those statements in every combination.
      EXPECT_EQ(GrupoHabilitado(263), antes_hab) << tipo << " " << rede;
      EXPECT_EQ(ExisteCodigoEstabGrupo(263, "E1"), antes_estab) << tipo << " " << rede;
      habilitados += antes_hab;
    }
  }
  // Declared types give the conversion; only an untyped column holding the
  // number as an integer never equalled the quoted text.
  EXPECT_EQ(habilitados, 7);
}

TEST_F(ApiBanco, DatabaseLockedByAnotherProcess) {
  const std::string raiz = Pronto();
  TMkSqlite& db = *ConexaoBanco();
  // By default statements wait with no timeout, and the retrying of the connection is bounded at
  // 30000 ms.
  EXPECT_EQ(db.StatementTimeout, -1);
  EXPECT_EQ(db.TempoRepeticao(), 30000);  // "for ever" is at most 30 s

  // A lock held outside this connection until Libera.
  TravaExterna trava(Banco(raiz));
  // With a zero timeout the locked writes below report the error instead of retrying for 30 s.
  db.StatementTimeout = 0;
  // Writing needs the lock another program holds: an error, never a false
  // "done".
  EXPECT_EQ(Erro([] { InsereEstabelecimento(263, "GRP003", "777"); }), "5:database is locked");
  EXPECT_EQ(Erro([] { RemoveEstabelecimento("GRP001", "123456789012345"); }), "5:database is locked");
  // Readers of the write-ahead log go on.
  EXPECT_TRUE(GrupoHabilitado(263));
  trava.Libera();
  // Once the lock is released the same insertion succeeds and its row is found.
  EXPECT_TRUE(InsereEstabelecimento(263, "GRP003", "777"));
  EXPECT_TRUE(ExisteCodigoEstabGrupo(263, "777"));
}

}  // namespace
