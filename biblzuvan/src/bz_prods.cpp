// Product database access through the SQL layer, on one shared connection.
#include "biblzuvan/bz_prods.h"

#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "biblzuvan/bz_mensagem.h"
#include "biblzuvan/bz_sql.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan";
constexpr const char* kFonte = "biblzuvan\\src\\bz_prods";
constexpr const char* kSufixo = "/config/prods/prods.db";
constexpr const char* kPadrao = "/zuvan/./config/prods/prods.db";
// Minimum PATCH Id that the shared connection accepts.
constexpr int kRevisaoGrupos = 13;
constexpr const char* kPragmas =
    "PRAGMA synchronous = FULL; PRAGMA automatic_index = ON; PRAGMA temp_store = FILE; "
    "PRAGMA journal_mode = WAL; PRAGMA encoding = \"UTF-8\"; ";

// The statements, with the layer's directives where the parameters go.
constexpr const char* kGrupoDaEmpresa =
    "SELECT GRUPO.IdGrupo FROM GRUPO_EMPRESA INNER JOIN GRUPO ON GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId "
    "WHERE GRUPO_EMPRESA.Cod_Empresa=%s";
constexpr const char* kGrupoLista = "SELECT GRUPO.IdGrupo FROM GRUPO";
constexpr const char* kGrupoEmpresas =
    "SELECT GRUPO_EMPRESA.Cod_Empresa FROM GRUPO_EMPRESA INNER JOIN Grupo ON GRUPO_EMPRESA.GrpRowId = "
    "GRUPO.GrpRowId WHERE Grupo.IdGrupo = %s";
constexpr const char* kGrupoCnpj = "SELECT Cnpj FROM GRUPO WHERE IdGrupo=%s";
constexpr const char* kGrupoHab = "SELECT Hab FROM GRUPO_IF_HAB WHERE IF_Zuvan = %d";
constexpr const char* kSoftDesc =
    "SELECT Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, Telefone, ID, Email FROM SOFTDESC "
    "WHERE Cod_Empresa=%s";
constexpr const char* kEstabCodigo =
    "SELECT CodigoEstabelecimento FROM GRUPO_IF_ESTAB, GRUPO WHERE GRUPO_IF_ESTAB.IF_Zuvan=%d AND "
    "GRUPO_IF_ESTAB.GrpRowId=GRUPO.GrpRowId AND GRUPO.IdGrupo=%s";
constexpr const char* kEstabAdicional =
    "SELECT CodigoAdicional FROM GRUPO_IF_ESTAB, GRUPO WHERE GRUPO_IF_ESTAB.IF_Zuvan=%d AND "
    "GRUPO_IF_ESTAB.GrpRowId=GRUPO.GrpRowId AND GRUPO.IdGrupo=%s";

void TraceSql(const char* texto) { BZ_TraceTexto(50, kModulo, "", kFonte, __LINE__, "%s", texto); }

// ---- shared connection ----

std::mutex g_mutex;
// The shared connection is open exactly while g_referencias is above 0, and g_mutex guards both.
BZ_SQL* g_conexao = nullptr;
int g_referencias = 0;

// Only the first attach opens the database. It never creates it and needs revision 13 or later,
// and any open failure is reported as VX_ENOENT. Later attaches just count one more reference to
// the same connection.
int Attach(BZ_SQL** out) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_referencias == 0) {
    sqlite3* db = nullptr;
    if (abreProds_v2(nullptr, &db, kRevisaoGrupos, BZ_PRODS_EXISTENTE) != VX_SUCCESS) return VX_ENOENT;
    if (BZ_SqlAdota(&g_conexao, db, TraceSql) != VX_SUCCESS) {
      // Adoption failed, so the raw connection was not handed over and must be closed here.
      sqlite3_close_v2(db);
      return VX_ENOMEM;
    }
  }
  ++g_referencias;
  *out = g_conexao;
  return VX_SUCCESS;
}

void Detach() {
  std::lock_guard<std::mutex> g(g_mutex);
  // A detach with no references does nothing. The detach that takes the count to 0 closes the
  // connection.
  if (g_referencias > 0 && --g_referencias == 0) BZ_SqlFecha(&g_conexao);
}

int Copy0(BZ_SQL_STMT* s, char* out, size_t size) {
  int rc = BZ_SqlTextoIdx(s, 0, out, size);
  // Any other code from the layer is passed through unchanged.
  return rc == VX_ERANGE ? VX_SUCCESS : rc;  // cut to the destination by design
}

// Runs a prepared-per-call query with one text or integer argument and
// calls fn per row with column 0.
template <class Arg>
int EachRow(BZ_SQL* c, const char* sql, Arg arg, BZ_GrupoFn fn, void* argumento) {
  // Column 0 is copied into 256 bytes, and longer values are cut. A callback returning nonzero
  // stops the rows and the call still returns success. A null callback just runs through the rows.
  BZ_SQL_STMT* s = nullptr;
  if (BZ_SqlPrepara(c, sql, &s) != VX_SUCCESS) return VX_ERROR_GENERIC;
  int rc;
  char text[256];
  while ((rc = BZ_SqlExecuta(s, arg)) == VX_SUCCESS) {
    BZ_SqlTextoIdx(s, 0, text, sizeof text);
    if (fn != nullptr && fn(argumento, text) != 0) break;
  }
  BZ_SqlLibera(&s);
  return rc == VX_FINISHED || rc == VX_SUCCESS ? VX_SUCCESS : rc;
}

template <class Arg>
int OneText(BZ_SQL* c, const char* sql, Arg arg, char* out, size_t size) {
  // out is emptied before anything can fail, so it is empty on every error and when no row
  // matches.
  out[0] = '\0';
  BZ_SQL_STMT* s = nullptr;
  if (BZ_SqlPrepara(c, sql, &s) != VX_SUCCESS) return VX_ERROR_GENERIC;
  int rc = BZ_SqlExecuta(s, arg);
  if (rc == VX_SUCCESS) rc = Copy0(s, out, size);
  BZ_SqlLibera(&s);
  // Only the first row is read. No row at all gives VX_ENODATA.
  return rc == VX_FINISHED ? VX_ENODATA : rc;
}

}  // namespace

int abreProds_v2(const char* raiz, sqlite3** conexao, int revisao_minima, uint32_t flags) {
  VX_FRAME(kModulo, "abreProds_v2", kFonte);
  if (conexao == nullptr) return VX_EINVAL;
  *conexao = nullptr;
  // With no root the fixed default path is used. Otherwise the suffix is appended: root "/x" gives
  // "/x/config/prods/prods.db".
  std::string given = raiz != nullptr ? std::string(raiz) + kSufixo : std::string(kPadrao);
  char path[VX_PATH_MAX];
  if (given.size() > VX_PATH_MAX || VX_PathResolve(given.c_str(), path, sizeof path) != VX_SUCCESS) {
    // A cut path would name another file: refuse it.
    BZ_TraceTexto(50, kModulo, "abreProds_v2", kFonte, __LINE__, "sprintf overflow");
    return VX_ENOENT;
  }
  VX_DirCreateChain(path);
  sqlite3* db = nullptr;
  // FULLMUTEX lets the one handle serve several threads. SQLITE_OPEN_CREATE is added only when
  // BZ_PRODS_EXISTENTE is clear.
  int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if ((flags & BZ_PRODS_EXISTENTE) == 0) open_flags |= SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path, &db, open_flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails, and that handle still has to be
    // closed.
    sqlite3_close_v2(db);
    return VX_ENOENT;
  }
  std::string pragmas = kPragmas;
  pragmas += (flags & BZ_PRODS_SEM_FK) != 0 ? "PRAGMA foreign_keys = OFF; " : "PRAGMA foreign_keys = ON; ";
  int rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    BZ_TraceTexto(50, kModulo, "abreProds_v2", kFonte, __LINE__, "%s", sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return BZ_SqlConverte(rc);
  }
  // A locked database is retried for up to 3000 ms before the call reports busy.
  sqlite3_busy_timeout(db, 3000);
  if (revisao_minima > 0) {
    sqlite3_stmt* s = nullptr;
    // PATCH must have one column and exactly one row whose Id reaches the minimum. With minimum
    // 13, an Id of 12, no row, or a second row each fail with VX_EEXIST. A minimum of 0 or less
    // skips the check.
    bool ok = sqlite3_prepare_v2(db, "SELECT Id FROM PATCH", -1, &s, nullptr) == SQLITE_OK &&
              sqlite3_column_count(s) == 1 && sqlite3_step(s) == SQLITE_ROW &&
              sqlite3_column_int64(s, 0) >= revisao_minima && sqlite3_step(s) == SQLITE_DONE;
    // sqlite3_finalize accepts the null left by a failed prepare.
    sqlite3_finalize(s);
    if (!ok) {
      sqlite3_close_v2(db);
      return VX_EEXIST;
    }
  }
  *conexao = db;
  return VX_SUCCESS;
}

// ---- groups ----

struct BZ_GRUPO {
  BZ_SQL* c = nullptr;
};

int BZ_GrupoAbre(BZ_GRUPO** out) {
  VX_FRAME(kModulo, "BZ_GrupoAbre", kFonte);
  if (out == nullptr) return VX_EINVAL;
  *out = nullptr;
  // Each group handle holds one reference on the shared connection, taken by Attach and given back
  // by BZ_GrupoFecha.
  BZ_GRUPO* h = new (std::nothrow) BZ_GRUPO;
  if (h == nullptr) return VX_ENOMEM;
  int rc = Attach(&h->c);
  if (rc != VX_SUCCESS) {
    delete h;
    return rc;
  }
  // Every statement must prepare on this database before the handle is given.
  for (const char* sql : {kGrupoDaEmpresa, kGrupoLista, kGrupoEmpresas, kGrupoCnpj, kGrupoHab}) {
    BZ_SQL_STMT* s = nullptr;
    if (BZ_SqlPrepara(h->c, sql, &s) != VX_SUCCESS) {
      // The reference is given back before the handle is freed, so a failed open leaves the count
      // as it was.
      Detach();
      delete h;
      return VX_ERROR_GENERIC;
    }
    BZ_SqlLibera(&s);
  }
  *out = h;
  return VX_SUCCESS;
}

int BZ_GrupoDaEmpresa(BZ_GRUPO* h, const char* empresa, char grupo[7]) {
  VX_FRAME(kModulo, "BZ_GrupoDaEmpresa", kFonte);
  if (h == nullptr || empresa == nullptr || grupo == nullptr) return VX_EINVAL;
  // The group id is cut to 6 characters plus the terminator.
  return OneText(h->c, kGrupoDaEmpresa, empresa, grupo, 7);
}

int BZ_GrupoLista(BZ_GRUPO* h, BZ_GrupoFn fn, void* argumento) {
  VX_FRAME(kModulo, "BZ_GrupoLista", kFonte);
  if (h == nullptr) return VX_EINVAL;
  BZ_SQL_STMT* s = nullptr;
  if (BZ_SqlPrepara(h->c, kGrupoLista, &s) != VX_SUCCESS) return VX_ERROR_GENERIC;
  int rc;
  // Same row loop as EachRow, but without a parameter. Ids longer than 63 characters are cut.
  char text[64];
  while ((rc = BZ_SqlExecuta(s)) == VX_SUCCESS) {
    BZ_SqlTextoIdx(s, 0, text, sizeof text);
    if (fn != nullptr && fn(argumento, text) != 0) break;
  }
  BZ_SqlLibera(&s);
  return rc == VX_FINISHED || rc == VX_SUCCESS ? VX_SUCCESS : rc;
}

int BZ_GrupoEmpresas(BZ_GRUPO* h, const char* grupo, BZ_GrupoFn fn, void* argumento) {
  VX_FRAME(kModulo, "BZ_GrupoEmpresas", kFonte);
  if (h == nullptr || grupo == nullptr) return VX_EINVAL;
  return EachRow(h->c, kGrupoEmpresas, grupo, fn, argumento);
}

int BZ_GrupoCnpj(BZ_GRUPO* h, const char* grupo, char cnpj[15]) {
  VX_FRAME(kModulo, "BZ_GrupoCnpj", kFonte);
  if (h == nullptr || grupo == nullptr || cnpj == nullptr) return VX_EINVAL;
  // The CNPJ is cut to 14 characters plus the terminator.
  return OneText(h->c, kGrupoCnpj, grupo, cnpj, 15);
}

int BZ_GrupoHabilitado(BZ_GRUPO* h, int32_t rede, int32_t* habilitado) {
  VX_FRAME(kModulo, "BZ_GrupoHabilitado", kFonte);
  if (h == nullptr || habilitado == nullptr) return VX_EINVAL;
  *habilitado = 0;
  BZ_SQL_STMT* s = nullptr;
  if (BZ_SqlPrepara(h->c, kGrupoHab, &s) != VX_SUCCESS) return VX_ERROR_GENERIC;
  int rc = BZ_SqlExecuta(s, static_cast<int>(rede));
  if (rc == VX_SUCCESS) {
    int64_t v = 0;
    // Only the first row's value is used. It is narrowed to 32 bits.
    BZ_SqlInteiroIdx(s, 0, &v);
    *habilitado = static_cast<int32_t>(v);
  }
  BZ_SqlLibera(&s);
  return rc == VX_FINISHED ? VX_SUCCESS : rc;
}

int BZ_GrupoFecha(BZ_GRUPO** h) {
  if (h == nullptr || *h == nullptr) return VX_EINVAL;
  // The handle is freed before its reference is dropped, and the last close also closes the
  // connection.
  delete *h;
  *h = nullptr;
  Detach();
  return VX_SUCCESS;
}

// ---- soft descriptors ----

struct BZ_SOFTDESC {
  BZ_SQL* c = nullptr;
  BZ_SQL_STMT* s = nullptr;
  std::mutex m;   // the kept statement serves one caller at a time
};

int BZ_SoftDescAbre(BZ_SOFTDESC** out) {
  VX_FRAME(kModulo, "BZ_SoftDescAbre", kFonte);
  if (out == nullptr) return VX_EINVAL;
  *out = nullptr;
  BZ_SOFTDESC* h = new (std::nothrow) BZ_SOFTDESC;
  if (h == nullptr) return VX_ENOMEM;
  int rc = Attach(&h->c);
  // kSoftDesc is prepared once per handle and reused by every read, which is why the handle
  // carries a mutex.
  if (rc == VX_SUCCESS && BZ_SqlPrepara(h->c, kSoftDesc, &h->s) != VX_SUCCESS) {
    Detach();
    rc = VX_ERROR_GENERIC;
  }
  if (rc != VX_SUCCESS) {
    delete h;
    return rc;
  }
  *out = h;
  return VX_SUCCESS;
}

int BZ_SoftDescLe(BZ_SOFTDESC* h, const char* empresa, DescritorEmpresa* out) {
  VX_FRAME(kModulo, "BZ_SoftDescLe", kFonte);
  if (h == nullptr || empresa == nullptr || out == nullptr) return VX_EINVAL;
  // Zeroing first leaves every field an empty string when no row matches.
  std::memset(out, 0, sizeof *out);
  std::lock_guard<std::mutex> g(h->m);
  int rc = BZ_SqlExecuta(h->s, empresa);
  if (rc == VX_FINISHED) return VX_ENODATA;
  if (rc != VX_SUCCESS) return rc;
  struct {
    char* field;
    size_t size;
  } cols[] = {{out->Nome_Fantasia, sizeof out->Nome_Fantasia}, {out->Endereco, sizeof out->Endereco},
              {out->Cidade, sizeof out->Cidade},               {out->UF, sizeof out->UF},
              {out->Pais, sizeof out->Pais},                   {out->Cep, sizeof out->Cep},
              {out->MCC, sizeof out->MCC},                     {out->CNPJ_CPF, sizeof out->CNPJ_CPF},
              {out->Telefone, sizeof out->Telefone},           {out->ID, sizeof out->ID},
              {out->Email, sizeof out->Email}};
  // cols follows the SELECT's column order, 11 columns in all, and each value is cut to its
  // field's size.
  for (int i = 0; i < 11; ++i) BZ_SqlTextoIdx(h->s, i, cols[i].field, cols[i].size);
  // The reset lets the kept statement run again with a new company on the next call.
  BZ_SqlReinicia(h->s);
  return VX_SUCCESS;
}

int BZ_SoftDescFecha(BZ_SOFTDESC** h) {
  if (h == nullptr || *h == nullptr) return VX_EINVAL;
  // The statement is released before the handle is freed and the connection reference is dropped.
  BZ_SqlLibera(&(*h)->s);
  delete *h;
  *h = nullptr;
  Detach();
  return VX_SUCCESS;
}

// ---- group establishment codes ----

struct BZ_ESTABGRUPO {
  BZ_SQL* c = nullptr;
  BZ_SQL_STMT* codigo = nullptr;
  BZ_SQL_STMT* adicional = nullptr;   // null for a database without the column
  std::mutex m;
};

int BZ_EstabGrupoAbre(BZ_ESTABGRUPO** out) {
  VX_FRAME(kModulo, "BZ_EstabGrupoAbre", kFonte);
  if (out == nullptr) return VX_EINVAL;
  *out = nullptr;
  BZ_ESTABGRUPO* h = new (std::nothrow) BZ_ESTABGRUPO;
  if (h == nullptr) return VX_ENOMEM;
  int rc = Attach(&h->c);
  if (rc == VX_SUCCESS && BZ_SqlPrepara(h->c, kEstabCodigo, &h->codigo) != VX_SUCCESS) {
    Detach();
    rc = VX_ERROR_GENERIC;
  }
  if (rc != VX_SUCCESS) {
    delete h;
    return rc;
  }
  // A failing additional statement does not fail the open. The handle keeps null, and
  // BZ_EstabGrupoAdicional then returns VX_ENODATA with an empty code.
  if (BZ_SqlPrepara(h->c, kEstabAdicional, &h->adicional) != VX_SUCCESS) h->adicional = nullptr;
  *out = h;
  return VX_SUCCESS;
}

namespace {
// Both kept statements share the handle's one mutex. The arguments go rede then grupo, matching
// the %d and %s order in both statements.
int EstabQuery(std::mutex& m, BZ_SQL_STMT* s, int32_t rede, const char* grupo, char* codigo, size_t size) {
  if (codigo == nullptr || size == 0 || grupo == nullptr) return VX_EINVAL;
  codigo[0] = '\0';
  if (s == nullptr) return VX_ENODATA;
  std::lock_guard<std::mutex> g(m);
  int rc = BZ_SqlExecuta(s, static_cast<int>(rede), grupo);
  if (rc == VX_FINISHED) return VX_ENODATA;
  if (rc != VX_SUCCESS) return rc;
  rc = Copy0(s, codigo, size);
  // The reset readies the kept statement for its next call.
  BZ_SqlReinicia(s);
  return rc;
}
}  // namespace

int BZ_EstabGrupoCodigo(BZ_ESTABGRUPO* h, int32_t rede, const char* grupo, char* codigo, size_t size) {
  VX_FRAME(kModulo, "BZ_EstabGrupoCodigo", kFonte);
  if (h == nullptr) return VX_EINVAL;
  return EstabQuery(h->m, h->codigo, rede, grupo, codigo, size);
}

int BZ_EstabGrupoAdicional(BZ_ESTABGRUPO* h, int32_t rede, const char* grupo, char* codigo, size_t size) {
  VX_FRAME(kModulo, "BZ_EstabGrupoAdicional", kFonte);
  if (h == nullptr) return VX_EINVAL;
  return EstabQuery(h->m, h->adicional, rede, grupo, codigo, size);
}

int BZ_EstabGrupoFecha(BZ_ESTABGRUPO** h) {
  if (h == nullptr || *h == nullptr) return VX_EINVAL;
  BZ_SqlLibera(&(*h)->codigo);
  // adicional is null when that statement could not be prepared.
  if ((*h)->adicional != nullptr) BZ_SqlLibera(&(*h)->adicional);
  delete *h;
  *h = nullptr;
  Detach();
  return VX_SUCCESS;
}
