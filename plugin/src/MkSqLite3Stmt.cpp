// A statement of the SQLite wrapper and its result rows.
//
// Invariants:
//  - A statement holds a handle (`FHandle`) only while it prepares, binds and
//    steps inside `open`, or while it is an active server-side cursor; a
//    server-side cursor with a handle is in its connection's cursor list, so
//    the connection can release the handle before the database closes.
//  - A fetched statement (server cursor off) holds its rows in `FRows` and no
//    handle; `FRecno` is its current row, and `FEof` is set exactly when
//    `FRecno` is past the last row.
//  - `FDb` is cleared by the connection when the connection goes; every
//    operation that needs the database then raises "Database is closed".
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "MkSqLite3.h"

namespace {

std::string Minusculas(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A statement prepared with the original interface is not prepared again by
// SQLite when another connection changed the schema; the wrapper does it, a
// bounded number of times.
constexpr int kNovasPreparacoes = 5;

// Runs `tentativa` again while it answers busy or locked, for as long as the
// connection's retry time allows. SQLite's own busy wait (BusyRetryTimeout)
// has already run inside each attempt; a locked answer comes back at once,
// hence the pause between attempts.
template <typename F>
int RepeteOcupado(const TMkSqlite& db, F tentativa) {
  int rc = tentativa();
  if (rc != sqlite::BUSY && rc != sqlite::LOCKED) return rc;
  using namespace std::chrono;
  const auto limite = milliseconds(db.TempoRepeticao());
  const auto inicio = steady_clock::now();
  while ((rc == sqlite::BUSY || rc == sqlite::LOCKED) && steady_clock::now() - inicio < limite) {
    std::this_thread::sleep_for(milliseconds(1));
    rc = tentativa();
  }
  return rc;
}

std::string Formata(const char* modelo, const std::string& valor) {
  return std::string(modelo) + valor;
}

// The storage class a value set in place takes.
int ClasseDoValor(const TMkValor& v) {
  if (ValorNulo(v)) return sqlite::NULO;
  if (std::holds_alternative<double>(v) || std::holds_alternative<TMkDataHora>(v)) return sqlite::FLOAT;
  if (std::holds_alternative<std::string>(v)) return sqlite::TEXT;
  if (std::holds_alternative<TMkBytes>(v)) return sqlite::BLOB;
  return sqlite::INTEGER;
}

// The number between the first "(" and the following ")", or 0.
int TamanhoDeclarado(const std::string& t) {
  const size_t abre = t.find('(');
  const size_t fecha = abre == std::string::npos ? abre : t.find(')', abre);
  if (fecha == std::string::npos) return 0;
  std::string numero = t.substr(abre + 1, fecha - abre - 1);
  numero.erase(0, numero.find_first_not_of(' '));
  numero.erase(numero.find_last_not_of(' ') + 1);
  int tamanho = 0;
  auto r = std::from_chars(numero.data(), numero.data() + numero.size(), tamanho);
  return r.ec == std::errc() && r.ptr == numero.data() + numero.size() ? tamanho : 0;
}

}  // namespace

TmkSqlFieldDef TipoDeclarado(const std::string& declarado, bool useDataTypes) {
  static const struct {
    const char* palavra;
    TFieldType kind;
  } kTipos[] = {{"integer", ftInteger}, {"double", ftFloat}, {"date", ftDateTime},
                {"char", ftString},     {"clob", ftMemo},    {"blob", ftBlob}};
  TmkSqlFieldDef campo;
  campo.declaredType = Minusculas(declarado);
  const std::string& t = campo.declaredType;
  campo.kind = ftString;
  if (!useDataTypes) return campo;
  for (const auto& tipo : kTipos) {
    if (t.find(tipo.palavra) == std::string::npos) continue;
    campo.kind = tipo.kind;
    if (tipo.kind == ftString) campo.size = TamanhoDeclarado(t);
    break;
  }
  return campo;
}

TMkSqlStmt::TMkSqlStmt(TMkSqlite* db) : FDb(db) {
  if (FDb != nullptr) FDb->FStmts.push_back(this);
}

TMkSqlStmt::~TMkSqlStmt() {
  Finaliza();
  if (FDb != nullptr) {
    auto& lista = FDb->FStmts;
    lista.erase(std::remove(lista.begin(), lista.end(), this), lista.end());
  }
}

TMkSqlite& TMkSqlStmt::Db() {
  if (FDb == nullptr) throw EMkSqlite("Database is closed");
  return *FDb;
}

void TMkSqlStmt::Finaliza() {
  if (FHandle == nullptr) return;
  Sqlite.sqlite3_finalize(FHandle);
  FHandle = nullptr;
  if (FDb != nullptr) {
    auto& lista = FDb->FCursors;
    lista.erase(std::remove(lista.begin(), lista.end(), this), lista.end());
  }
}

void TMkSqlStmt::ChecaIndice(int index) {
  if (index < 0 || index >= fieldCount()) {
    throw EMkSqlite("field index out of range : " + std::to_string(index));
  }
}

int TMkSqlStmt::PassoCodigo() {
  const int rc = RepeteOcupado(Db(), [this] { return Sqlite.sqlite3_step(FHandle); });
  if (rc == sqlite::ROW || rc == sqlite::DONE) return rc;
  // The statements are prepared with the original interface, whose step
  // answers a plain error; the reset gives the precise code. Should the
  // reset answer success, the step's own code stands: a failed step must
  // never pass for the end of the rows.
  const int codigo = Sqlite.sqlite3_reset(FHandle);
  return codigo != sqlite::OK ? codigo : rc;
}

void TMkSqlStmt::ConcluiPasso(int rc) {
  FEof = rc != sqlite::ROW;
  if (rc != sqlite::ROW && rc != sqlite::DONE) Db().check(rc);
}

void TMkSqlStmt::Passo() { ConcluiPasso(PassoCodigo()); }

void TMkSqlStmt::LeCampos() {
  FFields.clear();
  if (FHandle == nullptr) return;
  const bool tipos = Db().UseDataTypes;
  const int n = Sqlite.sqlite3_column_count(FHandle);
  for (int i = 0; i < n; ++i) {
    const char* declarado = Sqlite.sqlite3_column_decltype(FHandle, i);
    TmkSqlFieldDef campo = TipoDeclarado(declarado ? declarado : "", tipos);
    const char* nome = Sqlite.sqlite3_column_name(FHandle, i);
    campo.name = nome ? nome : "";
    FFields.push_back(std::move(campo));
  }
}

TMkValor TMkSqlStmt::LeColuna(int coluna) {
  const int classe = Sqlite.sqlite3_column_type(FHandle, coluna);
  if (classe == sqlite::NULO) return TMkNulo{};
  switch (FFields[static_cast<size_t>(coluna)].kind) {
    case ftInteger:
      return static_cast<int64_t>(Sqlite.sqlite3_column_int64(FHandle, coluna));
    case ftFloat:
      return Sqlite.sqlite3_column_double(FHandle, coluna);
    case ftDateTime:
      if (classe == sqlite::INTEGER || classe == sqlite::FLOAT) {
        return TMkDataHora{Sqlite.sqlite3_column_double(FHandle, coluna)};
      }
      break;
    case ftBlob: {
      const auto* dados = static_cast<const uint8_t*>(Sqlite.sqlite3_column_blob(FHandle, coluna));
      const int n = Sqlite.sqlite3_column_bytes(FHandle, coluna);
      return dados ? TMkBytes(dados, dados + n) : TMkBytes{};
    }
    default:
      break;
  }
  const auto* texto = reinterpret_cast<const char*>(Sqlite.sqlite3_column_text(FHandle, coluna));
  const int n = Sqlite.sqlite3_column_bytes(FHandle, coluna);
  std::string valor = texto ? std::string(texto, static_cast<size_t>(n)) : std::string();
  if (FFields[static_cast<size_t>(coluna)].kind == ftDateTime) {
    TMkDataHora d;
    if (LeDataHora(valor, d)) return d;
  }
  return valor;
}

void TMkSqlStmt::Busca() {
  const int n = fieldCount();
  while (!FEof) {
    Linha linha;
    linha.valores.reserve(static_cast<size_t>(n));
    linha.classes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      linha.classes.push_back(Sqlite.sqlite3_column_type(FHandle, i));
      linha.valores.push_back(LeColuna(i));
    }
    FRows.push_back(std::move(linha));
    Passo();
  }
}

void TMkSqlStmt::open(const std::string& sql, const std::vector<TMkParam>& params) {
  if (FActive) throw EMkSqlite("wrong active state");
  close();
  TMkSqlite& db = Db();
  db.Aberta();
  try {
    const char* resto = sql.c_str();
    for (;;) {
      const char* cauda = nullptr;
      for (int preparacoes = 1;; ++preparacoes) {
        // Reading the schema needs the database: a lock held elsewhere
        // answers busy here as it would on the first step.
        db.check(RepeteOcupado(db, [&] { return Sqlite.sqlite3_prepare(db.FDb, resto, -1, &FHandle, &cauda); }));
        if (FHandle == nullptr) {
          FEof = true;
          break;
        }
        bindParams(params);
        const int rc = PassoCodigo();
        if (rc == sqlite::SCHEMA && preparacoes < kNovasPreparacoes) {
          Finaliza();
          continue;
        }
        ConcluiPasso(rc);
        break;
      }
      // Whatever follows the statement that is more than blanks and control
      // characters is the next statement: the result is the last one's.
      while (cauda != nullptr && *cauda != '\0' && static_cast<unsigned char>(*cauda) <= 32) ++cauda;
      if (cauda == nullptr || *cauda == '\0' || cauda == resto) break;
      Finaliza();
      resto = cauda;
    }
    LeCampos();
  } catch (...) {
    Finaliza();
    FFields.clear();
    FEof = true;
    throw;
  }
  FActive = true;
  if (FServerCursor) {
    if (FHandle != nullptr) db.FCursors.push_back(this);
    FRecno = 0;
    return;
  }
  try {
    if (!FEof && fieldCount() > 0) Busca();
  } catch (...) {
    Finaliza();
    FRows.clear();
    FFields.clear();
    FActive = false;
    FEof = true;
    throw;
  }
  Finaliza();
  FRecno = 0;
  FEof = FRows.empty();
}

void TMkSqlStmt::close() {
  Finaliza();
  FRows.clear();
  FFields.clear();
  FActive = false;
  FEof = true;
  FRecno = 0;
}

int TMkSqlStmt::fieldIndex(const std::string& name) {
  const std::string procurado = Minusculas(name);
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (Minusculas(FFields[i].name) == procurado) return static_cast<int>(i);
  }
  return -1;
}

const TmkSqlFieldDef& TMkSqlStmt::get_field(int index) {
  ChecaIndice(index);
  return FFields[static_cast<size_t>(index)];
}

TMkValor TMkSqlStmt::get_valueof(const std::string& name) {
  const int i = fieldIndex(name);
  if (i < 0) throw EMkSqlite(Formata("no such field : ", name));
  return get_value(i);
}

TMkValor TMkSqlStmt::get_value(int index) {
  ChecaIndice(index);
  if (!FActive || FEof) return TMkVazio{};
  if (FServerCursor) {
    if (FHandle == nullptr) return TMkVazio{};
    return LeColuna(index);
  }
  return FRows[static_cast<size_t>(FRecno)].valores[static_cast<size_t>(index)];
}

void TMkSqlStmt::set_value(int index, const TMkValor& value) {
  if (!Buscado()) throw EMkSqlite("wrong cursor state");
  ChecaIndice(index);
  if (FEof) throw EMkSqlite("at eof");
  Linha& linha = FRows[static_cast<size_t>(FRecno)];
  linha.valores[static_cast<size_t>(index)] = value;
  linha.classes[static_cast<size_t>(index)] = ClasseDoValor(value);
}

int TMkSqlStmt::storageClass(int index) {
  ChecaIndice(index);
  if (!FActive || FEof) return sqlite::NULO;
  if (FServerCursor) {
    return FHandle != nullptr ? Sqlite.sqlite3_column_type(FHandle, index) : sqlite::NULO;
  }
  return FRows[static_cast<size_t>(FRecno)].classes[static_cast<size_t>(index)];
}

bool TMkSqlStmt::isNull(int index) { return storageClass(index) == sqlite::NULO; }

void TMkSqlStmt::next() {
  if (!FActive || FEof) return;
  ++FRecno;
  if (!FServerCursor) {
    FEof = FRecno >= static_cast<int>(FRows.size());
    return;
  }
  if (FHandle == nullptr) {
    FEof = true;
    return;
  }
  Passo();
  if (FEof && !FRetain) Finaliza();
}

void TMkSqlStmt::first() {
  if (!Buscado()) throw EMkSqlite("wrong cursor state");
  FRecno = 0;
  FEof = FRows.empty();
}

int TMkSqlStmt::rowCount() { return Buscado() ? static_cast<int>(FRows.size()) : -1; }

int TMkSqlStmt::get_recno() { return FActive ? FRecno + 1 : 0; }

void TMkSqlStmt::set_recno(int recno) {
  if (!Buscado()) throw EMkSqlite("wrong cursor state");
  const int linhas = static_cast<int>(FRows.size());
  if (recno < 1 || recno > linhas) {
    FRecno = linhas;
    FEof = true;
  } else {
    FRecno = recno - 1;
    FEof = false;
  }
}

void TMkSqlStmt::reset() {
  if (!FActive || !FServerCursor || FHandle == nullptr) throw EMkSqlite("cursor closed");
  Sqlite.sqlite3_reset(FHandle);
  FRecno = 0;
  Passo();
}

void TMkSqlStmt::bindParam(const TMkParam& param, int index) {
  TMkSqlite& db = Db();
  if (FHandle == nullptr) throw EMkSqlite("cursor closed");
  if (FActive) {
    // An open server-side statement has stepped: SQLite takes new values
    // only on a rewound statement. reset() then runs it with them.
    Sqlite.sqlite3_reset(FHandle);
    FEof = true;
  }
  struct {
    sqlite3_stmt* h;
    int i;
    int operator()(const TMkVazio&) const { return Sqlite.sqlite3_bind_null(h, i); }
    int operator()(const TMkNulo&) const { return Sqlite.sqlite3_bind_null(h, i); }
    int operator()(bool b) const { return Sqlite.sqlite3_bind_int(h, i, b ? 1 : 0); }
    int operator()(int32_t v) const { return Sqlite.sqlite3_bind_int(h, i, v); }
    int operator()(int64_t v) const { return Sqlite.sqlite3_bind_int64(h, i, v); }
    int operator()(double v) const { return Sqlite.sqlite3_bind_double(h, i, v); }
    int operator()(const TMkDataHora& d) const { return (*this)(FormataDataHora(d)); }
    int operator()(const std::string& s) const {
      if (s.size() > INT_MAX) throw EMkSqlite("string or blob too big");
      return Sqlite.sqlite3_bind_text(h, i, s.data(), static_cast<int>(s.size()), sqlite::transiente());
    }
    int operator()(const TMkBytes& b) const {
      if (b.size() > INT_MAX) throw EMkSqlite("string or blob too big");
      // A null address would bind NULL; an empty array is an empty blob.
      static const uint8_t vazio = 0;
      return Sqlite.sqlite3_bind_blob(h, i, b.empty() ? &vazio : b.data(), static_cast<int>(b.size()),
                                      sqlite::transiente());
    }
  } liga{FHandle, index};
  db.check(std::visit(liga, param.valor));
}

void TMkSqlStmt::bindParamByName(const TMkParam& param) {
  Db();
  if (FHandle == nullptr) throw EMkSqlite("cursor closed");
  const int index = Sqlite.sqlite3_bind_parameter_index(FHandle, param.nome.c_str());
  if (index == 0) throw EMkSqlite(Formata("parameter not found : ", param.nome));
  bindParam(param, index);
}

void TMkSqlStmt::bindParams(const std::vector<TMkParam>& params) {
  for (size_t i = 0; i < params.size(); ++i) bindParam(params[i], static_cast<int>(i) + 1);
}
