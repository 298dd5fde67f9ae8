// SQL layer. Transactions are flat: a begin inside an open transaction does
// nothing, and the first failure inside one moves it to the failed state, in
// which every operation refuses to start until the end rolls it back. So a
// sequence of steps between a begin and an end either all commit or none.
#include "biblzuvan/bz_sql.h"

#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan/sql";
constexpr const char* kFonte = "biblzuvan\\src\\bz_sql";
constexpr int kMaxParametros = 30;
constexpr const char* kPragmas =
    "PRAGMA case_sensitive_like = OFF; PRAGMA foreign_keys = ON; PRAGMA automatic_index = ON; "
    "PRAGMA encoding = \"UTF-8\"; PRAGMA temp_store = FILE; PRAGMA synchronous = FULL;";

enum Tipo : char { kTexto = 's', kBlob = 'b', kInt = 'd', kUint = 'u', kDouble = 'f', kInt64 = 'L', kUint64 = 'U' };

}  // namespace

// One open database and its transaction state. The recursive mutex serialises begin, end,
// rollback, prepare and direct execution, and lets a thread that holds it call those operations
// again. The state is atomic so that the refusal checks can read it without taking the mutex.
struct BZ_SQL {
  sqlite3* db = nullptr;
  std::recursive_mutex mutex;
  BZ_SqlErroFn erro = nullptr;
  // Holds BZ_SQL_SEM_TRANSACAO, BZ_SQL_TRANSACAO or BZ_SQL_TRANSACAO_FALHOU. Only Fail moves an
  // open transaction to the failed state, and only the end or the rollback clears it.
  std::atomic<int> estado{BZ_SQL_SEM_TRANSACAO};
};

// A prepared statement together with the parameter kinds read from its template. It has its own
// mutex, so reading columns from one statement does not block other statements on the same
// connection.
struct BZ_SQL_STMT {
  sqlite3_stmt* stmt = nullptr;
  std::recursive_mutex mutex;
  BZ_SQL* conexao = nullptr;
  // True from a successful bind until the run finishes, fails or is reset. While it is set,
  // further steps reuse the bound values.
  bool ligado = false;
  int n = 0;
  char tipos[kMaxParametros] = {};
};

namespace {

// Sends one line to the connection's error callback, if there is one. The line is cut to 127
// characters before the closing quote is added, so the quote and the terminator always fit in the
// 130-byte buffer.
void Report(BZ_SQL* c, const char* message, const char* file, int line) {
  if (c == nullptr || c->erro == nullptr) return;
  char text[130];
  snprintf(text, 128, "Erro SQL [%s:%d]: \"%s", file != nullptr ? file : "", line,
           message != nullptr ? message : "");
  size_t n = strlen(text);
  text[n] = '"';
  text[n + 1] = '\0';
  c->erro(text);
}

// Reports a SQLite failure and marks an open transaction as failed.
int Fail(BZ_SQL* c, int rc, const char* file, int line) {
  // With no open handle there is no connection message, so the generic text for the code is used.
  // Fail is the only place that turns an open transaction into a failed one, and a failure outside
  // a transaction leaves the state unchanged.
  Report(c, c->db != nullptr ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc), file, line);
  int open = BZ_SQL_TRANSACAO;
  c->estado.compare_exchange_strong(open, BZ_SQL_TRANSACAO_FALHOU);
  return BZ_SqlConverte(rc);
}

bool Refused(BZ_SQL* c) { return c->estado.load() == BZ_SQL_TRANSACAO_FALHOU; }

int Exec(BZ_SQL* c, const char* sql, const char* file, int line) {
  int rc = sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? VX_SUCCESS : Fail(c, rc, file, line);
}

// Turns the template's directives into "?" padded with blanks, in place, and
// records their kinds. Returns the number of parameters, -1 for too many.
int Convert(char* sql, char* kinds) {
  int n = 0;
  for (char* p = sql; *p != '\0'; ++p) {
    if (*p != '%') continue;
    char kind = 0;
    size_t len = 2;
    switch (p[1]) {
      case 's': case 'q': case 'Q': kind = kTexto; break;
      case 'b': kind = kBlob; break;
      case 'd': kind = kInt; break;
      case 'u': kind = kUint; break;
      case 'f': kind = kDouble; break;
      case 'l':
        if (p[2] == 'd') kind = kInt64, len = 3;
        else if (p[2] == 'u') kind = kUint64, len = 3;
        break;
      // Both characters of "%%" are kept and are not counted. A percent followed by any other
      // unknown letter is also left as written.
      case '%': ++p; continue;  // a literal percent stays as written
      default: break;
    }
    if (kind == 0) continue;
    // A 31st directive returns -1, because kinds holds only kMaxParametros entries.
    if (n == kMaxParametros) return -1;
    kinds[n++] = kind;
    p[0] = '?';
    for (size_t i = 1; i < len; ++i) p[i] = ' ';
    p += len - 1;
  }
  return n;
}

// Reads one variadic argument per recorded kind, in template order. A blob takes two arguments,
// the pointer and then an int length. A null text or blob pointer binds SQL NULL.
int Bind(BZ_SQL_STMT* s, va_list ap) {
  for (int i = 0; i < s->n; ++i) {
    int rc = SQLITE_OK;
    int idx = i + 1;
    switch (s->tipos[i]) {
      case kTexto: {
        const char* v = va_arg(ap, const char*);
        rc = v != nullptr ? sqlite3_bind_text(s->stmt, idx, v, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(s->stmt, idx);
        break;
      }
      case kBlob: {
        const void* v = va_arg(ap, const void*);
        int len = va_arg(ap, int);
        rc = v != nullptr ? sqlite3_bind_blob(s->stmt, idx, v, len, SQLITE_TRANSIENT) : sqlite3_bind_null(s->stmt, idx);
        break;
      }
      case kInt: rc = sqlite3_bind_int(s->stmt, idx, va_arg(ap, int)); break;
      // Unsigned ints are bound as int64, so values above INT_MAX stay positive.
      case kUint: rc = sqlite3_bind_int64(s->stmt, idx, va_arg(ap, unsigned)); break;
      case kDouble: rc = sqlite3_bind_double(s->stmt, idx, va_arg(ap, double)); break;
      case kInt64: rc = sqlite3_bind_int64(s->stmt, idx, va_arg(ap, int64_t)); break;
      // The 64 bits are stored unchanged, so values above INT64_MAX read back as negative through
      // BZ_SqlInteiro.
      case kUint64: rc = sqlite3_bind_int64(s->stmt, idx, static_cast<sqlite3_int64>(va_arg(ap, uint64_t))); break;
      default: break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Names are matched without regard to case. The -1 for an unknown name or a null name makes the
// indexed readers return VX_ENOENT through their range check.
int ColumnIndex(BZ_SQL_STMT* s, const char* name) {
  if (name == nullptr) return -1;
  int n = sqlite3_column_count(s->stmt);
  for (int i = 0; i < n; ++i) {
    const char* cn = sqlite3_column_name(s->stmt, i);
    if (cn != nullptr && sqlite3_stricmp(cn, name) == 0) return i;
  }
  return -1;
}

}  // namespace

int BZ_SqlConverte(int rc) {
  if (rc == 261) return VX_EBUSY;  // busy recovery
  // Extended result codes are reduced to their primary code. For example, any constraint variant
  // maps to VX_EACCES.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW: return VX_SUCCESS;
    case SQLITE_PERM: return VX_EPERM;
    case SQLITE_BUSY:
    case SQLITE_PROTOCOL: return VX_EBUSY;
    case SQLITE_LOCKED: return VX_EAGAIN;
    case SQLITE_NOMEM: return VX_ENOMEM;
    case SQLITE_IOERR: return VX_EIO;
    case SQLITE_CORRUPT: return VX_EBADF;
    case SQLITE_CANTOPEN: return VX_ENOENT;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH: return VX_EACCES;
    case SQLITE_DONE: return VX_FINISHED;
    default: return VX_EFAULT;
  }
}

int BZ_SqlAbreLoc(BZ_SQL** out, const char* caminho, const void* chave, int tamanho_chave, BZ_SqlErroFn erro,
                  const char* arquivo, int linha) {
  VX_FRAME(kModulo, "BZ_SqlAbre", kFonte);
  if (out == nullptr || caminho == nullptr) return VX_EINVAL;
  *out = nullptr;
  BZ_SQL* c = new (std::nothrow) BZ_SQL;
  if (c == nullptr) return VX_ENOMEM;
  c->erro = erro;
  // SQLITE_OPEN_FULLMUTEX makes the handle serialised inside SQLite, in addition to the mutexes in
  // this layer.
  int rc = sqlite3_open_v2(caminho, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Report(c, "arquivo nao existe", arquivo, linha);
    // The handle is closed on failure as well, since the open call can leave one behind.
    sqlite3_close_v2(c->db);
    delete c;
    return BZ_SqlConverte(rc);
  }
  if (chave != nullptr && tamanho_chave > 0) {
    // The key must be applied before any statement reads the file.
    rc = sqlite3_key(c->db, chave, tamanho_chave);
    if (rc != SQLITE_OK) {
      Report(c, sqlite3_errmsg(c->db), arquivo, linha);
      sqlite3_close_v2(c->db);
      delete c;
      return BZ_SqlConverte(rc);
    }
  }
  // The first statement reads the file: a wrong key or a file that is not
  // a database shows here.
  rc = Exec(c, kPragmas, arquivo, linha);
  if (rc != VX_SUCCESS) {
    sqlite3_close_v2(c->db);
    delete c;
    return rc;
  }
  *out = c;
  return VX_SUCCESS;
}

int BZ_SqlAdota(BZ_SQL** out, sqlite3* db, BZ_SqlErroFn erro) {
  if (out == nullptr || db == nullptr) return VX_EINVAL;
  BZ_SQL* c = new (std::nothrow) BZ_SQL;
  if (c == nullptr) return VX_ENOMEM;
  c->db = db;
  c->erro = erro;
  *out = c;
  return VX_SUCCESS;
}

int BZ_SqlFecha(BZ_SQL** conexao) {
  VX_FRAME(kModulo, "BZ_SqlFecha", kFonte);
  if (conexao == nullptr || *conexao == nullptr) return VX_EINVAL;
  BZ_SQL* c = *conexao;
  *conexao = nullptr;
  int rc = sqlite3_close_v2(c->db);  // waits for statements still alive
  delete c;
  return BZ_SqlConverte(rc);
}

sqlite3* BZ_SqlHandle(BZ_SQL* c) { return c != nullptr ? c->db : nullptr; }
int BZ_SqlEstado(BZ_SQL* c) { return c != nullptr ? c->estado.load() : BZ_SQL_SEM_TRANSACAO; }

int BZ_SqlIniciaLoc(BZ_SQL* c, const char* arquivo, int linha) {
  VX_FRAME(kModulo, "BZ_SqlInicia", kFonte);
  if (c == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(c->mutex);
  int state = BZ_SQL_SEM_TRANSACAO;
  // Only the move from no transaction to an open one issues BEGIN. Inside an open transaction the
  // call succeeds and does nothing, and in a failed one it returns VX_EFAULT.
  if (!c->estado.compare_exchange_strong(state, BZ_SQL_TRANSACAO)) {
    return state == BZ_SQL_TRANSACAO ? VX_SUCCESS : VX_EFAULT;  // flat nesting / failed
  }
  int rc = sqlite3_exec(c->db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
  // The state is already TRANSACAO here, so Fail marks it failed, and the caller must still call
  // the end to clear it.
  if (rc != SQLITE_OK) return Fail(c, rc, arquivo, linha);  // state becomes 2
  return VX_SUCCESS;
}

int BZ_SqlTerminaLoc(BZ_SQL* c, const char* arquivo, int linha) {
  VX_FRAME(kModulo, "BZ_SqlTermina", kFonte);
  if (c == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(c->mutex);
  // The state is cleared before any SQL runs, so later begins work even if the COMMIT or ROLLBACK
  // fails.
  int state = c->estado.exchange(BZ_SQL_SEM_TRANSACAO);
  if (state == BZ_SQL_TRANSACAO_FALHOU) {
    sqlite3_exec(c->db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return VX_NEGREQUEST;
  }
  if (state == BZ_SQL_SEM_TRANSACAO) return VX_SUCCESS;
  int rc = sqlite3_exec(c->db, "COMMIT;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return VX_SUCCESS;
  Report(c, sqlite3_errmsg(c->db), arquivo, linha);
  // A commit that failed leaves nothing half applied.
  if (!sqlite3_get_autocommit(c->db)) sqlite3_exec(c->db, "ROLLBACK;", nullptr, nullptr, nullptr);
  return BZ_SqlConverte(rc);
}

int BZ_SqlDesfazLoc(BZ_SQL* c, const char* arquivo, int linha) {
  VX_FRAME(kModulo, "BZ_SqlDesfaz", kFonte);
  if (c == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(c->mutex);
  int state = c->estado.exchange(BZ_SQL_SEM_TRANSACAO);
  // With nothing open there is nothing to undo, and the call returns VX_EFAULT.
  if (state == BZ_SQL_SEM_TRANSACAO) return VX_EFAULT;
  int rc = sqlite3_exec(c->db, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Report(c, sqlite3_errmsg(c->db), arquivo, linha);
    return BZ_SqlConverte(rc);
  }
  return VX_SUCCESS;
}

int BZ_SqlPreparaLoc(BZ_SQL* c, const char* modelo, BZ_SQL_STMT** out, const char* arquivo, int linha) {
  VX_FRAME(kModulo, "BZ_SqlPrepara", kFonte);
  if (c == nullptr || modelo == nullptr || out == nullptr) return VX_EINVAL;
  *out = nullptr;
  // A failed transaction refuses new statements until it is ended.
  if (Refused(c)) return VX_EFAULT;
  size_t len = strlen(modelo);
  char* sql = new (std::nothrow) char[len + 1];
  BZ_SQL_STMT* s = new (std::nothrow) BZ_SQL_STMT;
  if (sql == nullptr || s == nullptr) {
    delete[] sql;
    delete s;
    return VX_ENOMEM;
  }
  // Convert rewrites the template in place, so it works on a copy of the caller's string.
  std::memcpy(sql, modelo, len + 1);
  s->n = Convert(sql, s->tipos);
  if (s->n < 0) {
    Report(c, "parametros demais no modelo", arquivo, linha);
    delete[] sql;
    delete s;
    return VX_E2BIG;
  }
  // Only the SQLite call needs the connection lock; the template rewrite touches only this call's
  // own buffers.
  std::lock_guard<std::recursive_mutex> g(c->mutex);
  int rc = sqlite3_prepare_v2(c->db, sql, -1, &s->stmt, nullptr);
  delete[] sql;
  if (rc != SQLITE_OK) {
    rc = Fail(c, rc, arquivo, linha);
    sqlite3_finalize(s->stmt);
    delete s;
    return rc;
  }
  s->conexao = c;
  *out = s;
  return VX_SUCCESS;
}

// The first call binds the variadic arguments and steps. Calls after a row keep stepping without
// reading arguments. A statement that returns rows gives VX_FINISHED after its last row, and one
// without result columns gives VX_SUCCESS.
int BZ_SqlExecutaLoc(BZ_SQL_STMT* s, const char* arquivo, int linha, ...) {
  VX_FRAME(kModulo, "BZ_SqlExecuta", kFonte);
  if (s == nullptr) return VX_EINVAL;
  BZ_SQL* c = s->conexao;
  if (Refused(c)) return VX_EFAULT;
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  if (!s->ligado) {
    va_list ap;
    va_start(ap, linha);
    int rc = Bind(s, ap);
    va_end(ap);
    if (rc != SQLITE_OK) {
      sqlite3_clear_bindings(s->stmt);
      return Fail(c, rc, arquivo, linha);
    }
    s->ligado = true;
  }
  int rc = sqlite3_step(s->stmt);
  if (rc == SQLITE_ROW) return VX_SUCCESS;
  bool query = sqlite3_column_count(s->stmt) != 0;
  // After completion or failure the statement is reset and unbound, so the next call binds fresh
  // arguments.
  sqlite3_reset(s->stmt);
  sqlite3_clear_bindings(s->stmt);
  s->ligado = false;
  if (rc == SQLITE_DONE) return query ? VX_FINISHED : VX_SUCCESS;
  return Fail(c, rc, arquivo, linha);
}

int BZ_SqlTextoIdx(BZ_SQL_STMT* s, int coluna, char* out, size_t size) {
  if (s == nullptr || out == nullptr || size == 0) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  if (coluna < 0 || coluna >= sqlite3_column_count(s->stmt)) return VX_ENOENT;
  const unsigned char* v = sqlite3_column_text(s->stmt, coluna);
  size_t n = v != nullptr ? static_cast<size_t>(sqlite3_column_bytes(s->stmt, coluna)) : 0;
  int rc = VX_SUCCESS;
  // Example: with size 4 and a value of "abcdef", the buffer gets "abc" and the call returns
  // VX_ERANGE. A NULL column gives an empty string.
  if (n > size - 1) {
    n = size - 1;
    rc = VX_ERANGE;
  }
  if (n != 0) std::memcpy(out, v, n);
  out[n] = '\0';
  return rc;
}

int BZ_SqlTexto(BZ_SQL_STMT* s, const char* coluna, char* out, size_t size) {
  if (s == nullptr) return VX_EINVAL;
  // The lock covers both the name lookup and the read, and the recursive mutex lets BZ_SqlTextoIdx
  // take it again.
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  return BZ_SqlTextoIdx(s, ColumnIndex(s, coluna), out, size);
}

int BZ_SqlInteiroIdx(BZ_SQL_STMT* s, int coluna, int64_t* out) {
  if (s == nullptr || out == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  if (coluna < 0 || coluna >= sqlite3_column_count(s->stmt)) return VX_ENOENT;
  *out = sqlite3_column_int64(s->stmt, coluna);
  return VX_SUCCESS;
}

int BZ_SqlInteiro(BZ_SQL_STMT* s, const char* coluna, int64_t* out) {
  if (s == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  return BZ_SqlInteiroIdx(s, ColumnIndex(s, coluna), out);
}

// Drops any remaining rows and the bound values, so the next run binds again.
int BZ_SqlReinicia(BZ_SQL_STMT* s) {
  if (s == nullptr) return VX_EINVAL;
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  sqlite3_reset(s->stmt);
  sqlite3_clear_bindings(s->stmt);
  s->ligado = false;
  return VX_SUCCESS;
}

int BZ_SqlLibera(BZ_SQL_STMT** s) {
  if (s == nullptr || *s == nullptr) return VX_EINVAL;
  sqlite3_finalize((*s)->stmt);
  delete *s;
  *s = nullptr;
  return VX_SUCCESS;
}

// The format is expanded by sqlite3_vmprintf, so its %q and %Q quoting apply. The SQL text runs
// directly, without preparing a statement.
int BZ_SqlDiretoLoc(BZ_SQL* c, const char* arquivo, int linha, const char* formato, ...) {
  VX_FRAME(kModulo, "BZ_SqlDireto", kFonte);
  if (c == nullptr || formato == nullptr) return VX_EINVAL;
  if (Refused(c)) return VX_EFAULT;
  va_list ap;
  va_start(ap, formato);
  char* sql = sqlite3_vmprintf(formato, ap);
  va_end(ap);
  if (sql == nullptr) return VX_ENOMEM;
  std::lock_guard<std::recursive_mutex> g(c->mutex);
  int rc = Exec(c, sql, arquivo, linha);
  sqlite3_free(sql);
  return rc;
}
