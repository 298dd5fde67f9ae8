// The establishment database interface.
//
// The statements keep the tables, columns and order of the interface's
// established texts. Where such a text compared a column with a number in
// double quotes (`IF_Zuvan = "263"`, `GrpRowId = "1"`), the value is bound as
// that text, not as a number: a string literal and a bound text both carry no
// affinity, so SQLite converts (or does not convert) it exactly as before,
// whatever type the column was declared with. Numbers that stood bare in the
// text (`substr(...,1,4)`, `GrpRowId <> 7`) are bound as integers.
//
// State: `db` is the connection opened by the last InicializaVerificaBanco,
// `PodeUsarBanco` is set only after every check passed. The unit runs on the
// configuration tool's interface thread.
#include "ApiBanco.h"

#include <sys/stat.h>

#include <memory>

#include "Lib.h"
#include "MkSqLite3.h"
#include "profile/profile.h"

// A four-part version string, in the same form as the version that VersaoSqliteAceita receives.
const char* const VersaoMinimaSqlite = "3.13.0.0";

namespace {

// Null before the first InicializaVerificaBanco and after FinalizaBanco, and ConexaoBanco then
// returns null. A failed check after the connection is created leaves it set while Utilizavel
// stays false.
std::unique_ptr<TMkSqlite> db;
// Set to "<dir>/prods/" on each initialisation and cleared only by FinalizaApiBanco, not by
// FinalizaBanco.
std::string PathDB;
// Read by PodeUsarBanco and tested first by every query, so `db` is never used while this is
// false.
bool Utilizavel = false;

// Texto binds a string as text and Inteiro binds a number as an integer. NumeroTexto formats the
// number in decimal, so network 263 is bound as the text "263".
TMkParam Texto(const std::string& valor) { return TMkParam{"", valor}; }
// A number that the statement compares as a quoted value.
TMkParam NumeroTexto(int64_t valor) { return TMkParam{"", std::to_string(valor)}; }
TMkParam Inteiro(int64_t valor) { return TMkParam{"", valor}; }

// Assumes `db` is non-null; callers guarantee it by testing Utilizavel first. SQLite errors raise
// EMkSqlite out of here.
PMkSqlStmt Consulta(const char* sql, const std::vector<TMkParam>& params = {}) {
  return db->exec(sql, params);
}

// Column 0 of the first row, when there is a row.
bool PrimeiroValor(const PMkSqlStmt& s, std::string& valor) {
  // With no row, `valor` keeps whatever the caller had.
  if (s->get_eof()) return false;
  valor = ValorComoTexto(s->get_value(0));
  return true;
}

// False when there is no row, when column 0 does not convert to an integer, or when the count is
// 0.
bool ContagemPositiva(const PMkSqlStmt& s) {
  int64_t n = 0;
  return !s->get_eof() && ValorComoInteiro(s->get_value(0), n) && n > 0;
}

// Every value of column 0, appended; false (list untouched) when no row.
bool AcrescentaValores(const PMkSqlStmt& s, std::vector<std::string>& lista) {
  if (s->get_eof()) return false;
  // Appends after the caller's existing entries; the list is never cleared.
  for (; !s->get_eof(); s->next()) lista.push_back(ValorComoTexto(s->get_value(0)));
  return true;
}

bool BancoExiste(const std::string& caminho) {
  struct stat st;
  // A missing path, a stat failure, or a directory all count as no database.
  return stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The group's row key; 0 when the group is unknown.
int64_t RowIdOuZero(const std::string& grupo) {
  int64_t rowId = 0;
  // An unknown group or an unusable database yields 0, which callers then bind as GrpRowId.
  if (!SelecionaIDGrupo(grupo, rowId)) rowId = 0;
  return rowId;
}

}  // namespace

bool VersaoSqliteAceita(const std::string& versao) { return ComparaVersaoMinima(VersaoMinimaSqlite, versao); }

bool PodeUsarBanco() { return Utilizavel; }

TMkSqlite* ConexaoBanco() { return db.get(); }

// Closes any previous connection first, so a failure at any later step leaves the database
// unusable.
bool InicializaVerificaBanco(const std::string& dir, EsperaBanco espera) {
  FinalizaBanco();
  try {
    CheckSqliteLoaded();
  } catch (const EMkSqlite&) {
    return false;  // a missing library only makes the database unusable
  }
  if (!VersaoSqliteAceita(VersaoSqlite())) return false;

  PathDB = dir + "/prods/";
  db = std::make_unique<TMkSqlite>();
  // Zeroed before open so that the open itself does not wait on a busy database either.
  if (espera == EsperaBanco::nenhuma) {
    db->BusyRetryTimeout = 0;
    db->StatementTimeout = 0;
  }
  db->dbName = ProfileResolvePath((PathDB + "prods.db").c_str());
  // Checked before open, so a missing file returns false without ever calling open.
  if (!BancoExiste(db->dbName)) return false;

  db->open();
  for (const char* pragma :
       {"PRAGMA synchronous = FULL;", "PRAGMA foreign_keys = ON;", "PRAGMA automatic_index = ON;",
        "PRAGMA temp_store = FILE;", "PRAGMA journal_mode = WAL;", "PRAGMA encoding = \"UTF-8\";"}) {
    db->exec(pragma);
  }
  PMkSqlStmt patch = Consulta("Select Id FROM \"Patch\";");
  int64_t revisao = 0;
  // Only the first row's Id is read. For example, Id 12 is below 13 and fails, and an empty Patch
  // table or a non-integer Id also fails.
  if (patch->get_eof() || !ValorComoInteiro(patch->get_value(0), revisao) || revisao < RevisaoMinimaBanco) {
    return false;
  }
  // This is the only place that marks the database usable, after every check has passed.
  Utilizavel = true;
  return true;
}

void FinalizaBanco() {
  // Cleared before the reset, so the queries answer false rather than use a null connection.
  Utilizavel = false;
  db.reset();
}

void FinalizaApiBanco() {
  FinalizaBanco();
  PathDB.clear();
}

bool RetornaGrupo(const std::string& empresa, std::string& grupo) {
  if (!Utilizavel) return false;
  // There is no ORDER BY, so a company found in several groups yields whichever row SQLite returns
  // first.
  return PrimeiroValor(Consulta("SELECT GRUPO.IdGrupo FROM GRUPO, GRUPO_EMPRESA WHERE GRUPO_EMPRESA.Cod_empresa = ? "
                                "and GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId;",
                                {Texto(empresa)}),
                       grupo);
}

bool RetornaGrupos(std::vector<std::string>& lista) {
  if (!Utilizavel) return false;
  return AcrescentaValores(Consulta("SELECT IdGrupo FROM GRUPO;"), lista);
}

bool RetornaEmpresas(const std::string& grupo, std::vector<std::string>& lista) {
  if (!Utilizavel) return false;
  // Codes are sorted as SQLite orders the column's values, not by number.
  return AcrescentaValores(Consulta("SELECT GRUPO_EMPRESA.Cod_empresa FROM GRUPO, GRUPO_EMPRESA WHERE GRUPO.IdGrupo = ? "
                                    "and GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId ORDER BY GRUPO_EMPRESA.Cod_empresa;",
                                    {Texto(grupo)}),
                           lista);
}

bool GrupoHabilitado(int rede) {
  if (!Utilizavel) return false;
  PMkSqlStmt s = Consulta("SELECT Hab FROM GRUPO_IF_HAB WHERE IF_Zuvan = ?;", {NumeroTexto(rede)});
  int64_t hab = 0;
  // True only when the row exists and Hab converts to exactly 1; any other value, or no row, gives
  // false.
  return !s->get_eof() && ValorComoInteiro(s->get_value(0), hab) && hab == 1;
}

bool ExisteGrupo(const std::string& grupo) {
  if (!Utilizavel) return false;
  return ContagemPositiva(Consulta("SELECT count(*) FROM GRUPO WHERE IdGrupo = ?;", {Texto(grupo)}));
}

bool ExisteCodigoEstabGrupo(int rede, const std::string& codigo) {
  if (!Utilizavel) return false;
  return ContagemPositiva(
      Consulta("Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Zuvan = ? and CodigoEstabelecimento = ?;",
               {NumeroTexto(rede), Texto(codigo)}));
}

// `inicio` is substr's 1-based start, so inicio 1 and tamanho 4 compare the first four characters
// of the code with `codigo`.
bool ExisteCodigoGrupo(int rede, const std::string& codigo, int inicio, int tamanho) {
  if (!Utilizavel) return false;
  return ContagemPositiva(
      Consulta("Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Zuvan = ? and substr(CodigoEstabelecimento,?,?) = ?;",
               {NumeroTexto(rede), Inteiro(inicio), Inteiro(tamanho), Texto(codigo)}));
}

// Counts matching codes held by groups other than `grupo`. An unknown group returns false instead
// of counting every group.
bool ExisteEstabGrupo(int rede, const std::string& codigo, int inicio, int tamanho, const std::string& grupo) {
  if (!Utilizavel) return false;
  int64_t rowId = 0;
  if (!SelecionaIDGrupo(grupo, rowId)) return false;
  return ContagemPositiva(Consulta("Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Zuvan = ? and "
                                   "substr(CodigoEstabelecimento,?,?) = ? and GrpRowId <> ? ;",
                                   {NumeroTexto(rede), Inteiro(inicio), Inteiro(tamanho), Texto(codigo),
                                    Inteiro(rowId)}));
}

// Like ExisteEstabGrupo, but it compares the whole code instead of a slice.
bool ExisteEstabSemGrupo(int rede, const std::string& grupo, const std::string& codigo) {
  if (!Utilizavel) return false;
  int64_t rowId = 0;
  if (!SelecionaIDGrupo(grupo, rowId)) return false;
  return ContagemPositiva(Consulta("Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Zuvan = ? and "
                                   "CodigoEstabelecimento = ? and  GrpRowId <> ?;",
                                   {NumeroTexto(rede), Texto(codigo), Inteiro(rowId)}));
}

bool InsereEstabelecimento(int rede, const std::string& grupo, const std::string& codigo) {
  if (!Utilizavel) return false;
  // An unknown group is inserted with GrpRowId 0. The result is true whenever the statement ran,
  // and constraint errors raise.
  const int64_t rowId = RowIdOuZero(grupo);
  Consulta("INSERT INTO GRUPO_IF_ESTAB (IF_Zuvan, GrpRowId, CodigoEstabelecimento) VALUES (?, ?, ?)",
           {NumeroTexto(rede), NumeroTexto(rowId), Texto(codigo)});
  return true;
}

bool InsereEstabelecimentoAdd(int rede, const std::string& grupo, const std::string& codigo,
                              const std::string& adicional) {
  if (!Utilizavel) return false;
  const int64_t rowId = RowIdOuZero(grupo);
  Consulta("INSERT INTO GRUPO_IF_ESTAB (IF_Zuvan, GrpRowId, CodigoEstabelecimento, CodigoAdicional) "
           "VALUES (?, ?, ?, ?)",
           {NumeroTexto(rede), NumeroTexto(rowId), Texto(codigo), Texto(adicional)});
  return true;
}

bool RetornaEstabelecimento(int rede, const std::string& grupo, std::string& codigo) {
  if (!Utilizavel) return false;
  // Returns the lowest code in the column's sort order when the group has several for the network.
  return PrimeiroValor(
      Consulta("SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento FROM GRUPO_IF_ESTAB,  GRUPO WHERE "
               "GRUPO_IF_ESTAB.IF_Zuvan = ? AND GRUPO.IdGrupo = ? and GRUPO_IF_ESTAB.GrpRowId = GRUPO.GrpRowId  "
               "ORDER BY GRUPO_IF_ESTAB.CodigoEstabelecimento;",
               {NumeroTexto(rede), Texto(grupo)}),
      codigo);
}

bool RetornaEstabelecimentoAdd(int rede, const std::string& grupo, std::string& codigo, std::string& adicional) {
  if (!Utilizavel) return false;
  PMkSqlStmt s = Consulta(
      "SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento, GRUPO_IF_ESTAB.CodigoAdicional FROM GRUPO_IF_ESTAB,  GRUPO "
      "WHERE GRUPO_IF_ESTAB.IF_Zuvan = ? AND GRUPO.IdGrupo = ? and GRUPO_IF_ESTAB.GrpRowId = GRUPO.GrpRowId  "
      "ORDER BY GRUPO_IF_ESTAB.CodigoEstabelecimento;",
      {NumeroTexto(rede), Texto(grupo)});
  // Both values come from the same first row, in code order.
  if (s->get_eof()) return false;
  codigo = ValorComoTexto(s->get_value(0));
  adicional = ValorComoTexto(s->get_value(1));
  return true;
}

bool RetornaEstabGrupo(const std::string& grupo, int rede, std::string& codigo) {
  if (!Utilizavel) return false;
  // No ORDER BY here, unlike RetornaEstabelecimento, so the row chosen among several is SQLite's
  // first.
  return PrimeiroValor(Consulta("SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento FROM GRUPO_IF_ESTAB, GRUPO WHERE "
                                "GRUPO.idGrupo = ? and GRUPO.GrpRowId = GRUPO_IF_ESTAB.GrpRowId and "
                                "GRUPO_IF_ESTAB.IF_Zuvan = ?;",
                                {Texto(grupo), NumeroTexto(rede)}),
                       codigo);
}

bool RemoveEstabelecimento(const std::string& grupo, const std::string& codigo) {
  if (!Utilizavel) return false;
  // An unknown group binds GrpRowId 0, so it only deletes rows stored with that key.
  const int64_t rowId = RowIdOuZero(grupo);
  Consulta("DELETE FROM GRUPO_IF_ESTAB WHERE  CodigoEstabelecimento = ? AND  GrpRowId = ?  ;",
           {Texto(codigo), NumeroTexto(rowId)});
  // Reads the connection's change count right after the DELETE, so it reflects only the rows this
  // statement removed.
  return db->changeCount() > 0;
}

// Rewrites the code on every row of that network and group, and returns true even when no row
// matched.
bool AtualizaEstabelecimento(int rede, const std::string& grupo, const std::string& codigo) {
  if (!Utilizavel) return false;
  int64_t rowId = 0;
  if (!SelecionaIDGrupo(grupo, rowId)) return false;
  Consulta("UPDATE GRUPO_IF_ESTAB SET CodigoEstabelecimento = ? WHERE IF_Zuvan = ? AND GrpRowId = ?",
           {Texto(codigo), NumeroTexto(rede), NumeroTexto(rowId)});
  return true;
}

bool AtualizaEstabelecimentoAdd(int rede, const std::string& grupo, const std::string& codigo,
                                const std::string& adicional) {
  if (!Utilizavel) return false;
  int64_t rowId = 0;
  if (!SelecionaIDGrupo(grupo, rowId)) return false;
  Consulta("UPDATE GRUPO_IF_ESTAB SET CodigoEstabelecimento = ?, CodigoAdicional = ? WHERE IF_Zuvan = ? AND "
           "GrpRowId = ?",
           {Texto(codigo), Texto(adicional), NumeroTexto(rede), NumeroTexto(rowId)});
  return true;
}

bool SelecionaIDGrupo(const std::string& grupo, int64_t& rowId) {
  if (!Utilizavel) return false;
  PMkSqlStmt s = Consulta("SELECT GrpRowId FROM GRUPO WHERE IdGrupo = ?", {Texto(grupo)});
  int64_t valor = 0;
  const bool achou = !s->get_eof() && ValorComoInteiro(s->get_value(0), valor);
  // Released before the caller's next statement runs.
  s->close();
  // `rowId` is written only on success, so a failed lookup leaves the caller's value as it was.
  if (achou) rowId = valor;
  return achou;
}

bool TratamentoPorBandeira(int rede) { return rede == 125; }
