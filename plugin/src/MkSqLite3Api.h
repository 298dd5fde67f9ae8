// The SQLite library, bound at run time.
//
// The plug-in links no SQLite: the configuration tool's process may hold
// other SQLite builds, and a library linked at build time would fix which
// one answers. The system's SQLite library is loaded by name on first use
// and its entry points are looked up one by one, in the order of the list
// below; only when every one of them is bound does the binding count as made.
// It is then kept until the plug-in is unloaded.
//
// The wrapper never includes <sqlite3.h>: the handles are opaque here and the
// few numbers it needs are repeated below with SQLite's values.
#ifndef VXNORVASK_MKSQLITE3API_H
#define VXNORVASK_MKSQLITE3API_H

#include <stdexcept>
#include <string>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

// The error of the SQLite layers inside the plug-in. It never leaves the
// plug-in: whatever calls the wrapper from an exported function catches it.
class EMkSqlite : public std::runtime_error {
 public:
  explicit EMkSqlite(const std::string& texto) : std::runtime_error(texto) {}
};

// The library file that the binding loads.
extern const char* const SQLITEDLL;

// SQLite's result codes and storage classes that the wrapper uses.
namespace sqlite {
constexpr int OK = 0;
constexpr int ERROR = 1;
constexpr int BUSY = 5;
constexpr int LOCKED = 6;
constexpr int SCHEMA = 17;
constexpr int ROW = 100;
constexpr int DONE = 101;
constexpr int INTEGER = 1;
constexpr int FLOAT = 2;
constexpr int TEXT = 3;
constexpr int BLOB = 4;
constexpr int NULO = 5;
constexpr int UTF8 = 1;
using int64 = long long;
using destrutor = void (*)(void*);
// SQLITE_TRANSIENT: SQLite copies the bound bytes before the call returns.
inline destrutor transiente() {
  return reinterpret_cast<destrutor>(-1);  // NOLINT(performance-no-int-to-ptr): SQLite's own value for this marker
}
}  // namespace sqlite

// The entry points, in the order in which they are bound: X(name, result,
// parameters).
#define MKSQLITE_ENTRADAS(X)                                                                         \
  X(sqlite3_libversion, const char*, (void))                                                         \
  X(sqlite3_close, int, (sqlite3*))                                                                  \
  X(sqlite3_exec, int, (sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**))  \
  X(sqlite3_last_insert_rowid, sqlite::int64, (sqlite3*))                                            \
  X(sqlite3_changes, int, (sqlite3*))                                                                \
  X(sqlite3_total_changes, int, (sqlite3*))                                                          \
  X(sqlite3_interrupt, void, (sqlite3*))                                                             \
  X(sqlite3_complete, int, (const char*))                                                            \
  X(sqlite3_busy_handler, int, (sqlite3*, int (*)(void*, int), void*))                               \
  X(sqlite3_busy_timeout, int, (sqlite3*, int))                                                      \
  X(sqlite3_free, void, (void*))                                                                     \
  X(sqlite3_open, int, (const char*, sqlite3**))                                                     \
  X(sqlite3_errcode, int, (sqlite3*))                                                                \
  X(sqlite3_errmsg, const char*, (sqlite3*))                                                         \
  X(sqlite3_prepare, int, (sqlite3*, const char*, int, sqlite3_stmt**, const char**))                \
  X(sqlite3_bind_double, int, (sqlite3_stmt*, int, double))                                          \
  X(sqlite3_bind_int, int, (sqlite3_stmt*, int, int))                                                \
  X(sqlite3_bind_int64, int, (sqlite3_stmt*, int, sqlite::int64))                                    \
  X(sqlite3_bind_null, int, (sqlite3_stmt*, int))                                                    \
  X(sqlite3_bind_text, int, (sqlite3_stmt*, int, const char*, int, sqlite::destrutor))               \
  X(sqlite3_bind_blob, int, (sqlite3_stmt*, int, const void*, int, sqlite::destrutor))               \
  X(sqlite3_column_count, int, (sqlite3_stmt*))                                                      \
  X(sqlite3_column_name, const char*, (sqlite3_stmt*, int))                                          \
  X(sqlite3_column_decltype, const char*, (sqlite3_stmt*, int))                                      \
  X(sqlite3_step, int, (sqlite3_stmt*))                                                              \
  X(sqlite3_data_count, int, (sqlite3_stmt*))                                                        \
  X(sqlite3_column_blob, const void*, (sqlite3_stmt*, int))                                          \
  X(sqlite3_column_bytes, int, (sqlite3_stmt*, int))                                                 \
  X(sqlite3_column_double, double, (sqlite3_stmt*, int))                                             \
  X(sqlite3_column_int, int, (sqlite3_stmt*, int))                                                   \
  X(sqlite3_column_int64, sqlite::int64, (sqlite3_stmt*, int))                                       \
  X(sqlite3_column_text, const unsigned char*, (sqlite3_stmt*, int))                                 \
  X(sqlite3_column_type, int, (sqlite3_stmt*, int))                                                  \
  X(sqlite3_finalize, int, (sqlite3_stmt*))                                                          \
  X(sqlite3_reset, int, (sqlite3_stmt*))                                                             \
  X(sqlite3_create_function, int,                                                                    \
    (sqlite3*, const char*, int, int, void*, void (*)(sqlite3_context*, int, sqlite3_value**),      \
     void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*)))                  \
  X(sqlite3_aggregate_count, int, (sqlite3_context*))                                                \
  X(sqlite3_value_blob, const void*, (sqlite3_value*))                                               \
  X(sqlite3_value_bytes, int, (sqlite3_value*))                                                      \
  X(sqlite3_value_double, double, (sqlite3_value*))                                                  \
  X(sqlite3_value_int, int, (sqlite3_value*))                                                        \
  X(sqlite3_value_int64, sqlite::int64, (sqlite3_value*))                                            \
  X(sqlite3_value_text, const unsigned char*, (sqlite3_value*))                                      \
  X(sqlite3_value_type, int, (sqlite3_value*))                                                       \
  X(sqlite3_aggregate_context, void*, (sqlite3_context*, int))                                       \
  X(sqlite3_user_data, void*, (sqlite3_context*))                                                    \
  X(sqlite3_get_auxdata, void*, (sqlite3_context*, int))                                             \
  X(sqlite3_set_auxdata, void, (sqlite3_context*, int, void*, sqlite::destrutor))                    \
  X(sqlite3_result_blob, void, (sqlite3_context*, const void*, int, sqlite::destrutor))              \
  X(sqlite3_result_double, void, (sqlite3_context*, double))                                         \
  X(sqlite3_result_error, void, (sqlite3_context*, const char*, int))                                \
  X(sqlite3_result_int, void, (sqlite3_context*, int))                                               \
  X(sqlite3_result_int64, void, (sqlite3_context*, sqlite::int64))                                   \
  X(sqlite3_result_null, void, (sqlite3_context*))                                                   \
  X(sqlite3_result_text, void, (sqlite3_context*, const char*, int, sqlite::destrutor))              \
  X(sqlite3_result_value, void, (sqlite3_context*, sqlite3_value*))                                  \
  X(sqlite3_create_collation, int,                                                                   \
    (sqlite3*, const char*, int, void*, int (*)(void*, int, const void*, int, const void*)))         \
  X(sqlite3_collation_needed, int, (sqlite3*, void*, void (*)(void*, sqlite3*, int, const char*)))   \
  X(sqlite3_bind_parameter_count, int, (sqlite3_stmt*))                                              \
  X(sqlite3_bind_parameter_name, const char*, (sqlite3_stmt*, int))                                  \
  X(sqlite3_bind_parameter_index, int, (sqlite3_stmt*, const char*))

// The bound entry points, one member per entry point, named as SQLite names
// them. Valid once CheckSqliteLoaded has returned.
struct TSqliteApi {
#define MKSQLITE_MEMBRO(nome, resultado, parametros) std::add_pointer_t<resultado parametros> nome = nullptr;
  MKSQLITE_ENTRADAS(MKSQLITE_MEMBRO)
#undef MKSQLITE_MEMBRO
};

extern TSqliteApi Sqlite;

// Binds the library on first use; every later call returns at once. Raises
// EMkSqlite with message 43 when the library cannot be loaded and with
// "sqlite missing function %s" when an entry point is missing; a failed
// binding leaves nothing bound, and the next call tries again.
void CheckSqliteLoaded();

// Loads `arquivo` and binds every entry point into `api`; returns the
// library handle. The same steps and errors as CheckSqliteLoaded, for any
// file: the caller owns the handle.
void* CarregaSqlite(const char* arquivo, TSqliteApi& api);

// The names of the bound entry points, in binding order.
const char* const* NomesEntradasSqlite(int& quantidade);

// SQLite's version text ("3.40.1") in the four-number form of a file version
// ("3.40.1.0"): missing numbers are 0, numbers past the fourth are dropped.
std::string VersaoQuatroNumeros(const std::string& versao);

// The bound library's version in the four-number form.
std::string VersaoSqlite();

// Open connections count as users of the library: it is not released while
// one remains open (its handles would outlive the code behind them).
void SqliteEmUso(int delta);

// Shutdown step: releases the library, unless a connection is still open.
void DescarregaSqlite();

#endif
