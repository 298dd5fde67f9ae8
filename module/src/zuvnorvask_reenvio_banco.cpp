// SQLite rows, file checks and the rescue of a damaged database for the
// reversal store (rules in zuvnorvask_reenvio_arquivo.h).
#include "zuvnorvask_reenvio_banco.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "basico/monitor.h"
#include "norvask/zuvnorvask_processo.h"

namespace reenvio_banco {

namespace {

// Text column i when it holds 1 to n printable characters.
bool Texto(sqlite3_stmt* s, int i, char* dst, size_t n) {
  // dst must hold n+1 bytes; it is zeroed first, so it is NUL-terminated and empty whenever the
  // column is refused. With n=8, the text "ABC" gives "ABC" and five NULs, while a 9-character
  // text, an empty one or one with a byte outside 0x20..0x7E gives false.
  std::memset(dst, 0, n + 1);
  if (sqlite3_column_type(s, i) != SQLITE_TEXT) return false;
  const auto* t = sqlite3_column_text(s, i);
  const int tam = sqlite3_column_bytes(s, i);
  if (t == nullptr || tam < 1 || static_cast<size_t>(tam) > n) return false;
  for (int k = 0; k < tam; ++k)
    if (t[k] < 0x20 || t[k] > 0x7E) return false;
  std::memcpy(dst, t, static_cast<size_t>(tam));
  return true;
}

void AlertaIlegivel(const ReversaoPendente& p, const char* valor) {
  char texto[256];
  std::snprintf(texto, sizeof texto,
                "Desfazimento ilegivel no arquivo de reenvio danificado (desfazer manualmente): empresa %.8s NSU "
                "%.6s data %.4s valor %.12s",
                p.empresa, p.nsu, p.mmdd, valor[0] != '\0' ? valor : "?");
  Alerta(__LINE__, texto);
}

}  // namespace

void Alerta(int linha, const char* texto) {
  VX_AlertaAudit("ZUVNORVASK", "reenvio_desfazimento", NORVASK_UNIDADE, linha, texto);
}

Comando::Comando(sqlite3* db, const char* sql) {
  // A failed prepare leaves s_ null, and sqlite3_finalize accepts null, so the destructor needs no
  // check.
  if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }
}

Comando::~Comando() { sqlite3_finalize(s_); }

int Executa(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The key is read first, so *chave tells the caller whether the row can at least be named in an
// alert when a later column is refused.
bool LeLinha(sqlite3_stmt* s, ReversaoPendente* out, bool* chave) {
  *out = ReversaoPendente{};
  *chave = Texto(s, 1, out->empresa, 8) && Texto(s, 2, out->mmdd, 4) && Texto(s, 3, out->nsu, 6);
  if (!*chave) return false;
  const int64_t id = sqlite3_column_int64(s, 0);
  if (sqlite3_column_type(s, 0) != SQLITE_INTEGER || id <= 0) return false;
  // The blob must be exactly one RegistroTrn. The card field is zeroed after the copy, so no card
  // number read from the store stays in memory.
  if (sqlite3_column_type(s, 5) != SQLITE_BLOB || sqlite3_column_bytes(s, 5) != static_cast<int>(sizeof(RegistroTrn)))
    return false;
  out->id = static_cast<uint64_t>(id);
  std::memcpy(&out->reg, sqlite3_column_blob(s, 5), sizeof out->reg);
  std::memset(out->reg.cartao, 0, sizeof out->reg.cartao);
  out->guardado = sqlite3_column_int64(s, 6);
  const int64_t tentativas = sqlite3_column_int64(s, 7);
  // Clamped into uint32_t: -3 becomes 0 and 5000000000 becomes 4294967295.
  out->tentativas = tentativas < 0 ? 0 : static_cast<uint32_t>(tentativas > UINT32_MAX ? UINT32_MAX : tentativas);
  out->ultima = sqlite3_column_int64(s, 8);
  // The row came from disk, so it needs no further write.
  out->duravel = true;
  return true;
}

// Binds ?1..?10 in the column order of both INSERT statements. SQLITE_TRANSIENT makes SQLite copy
// the bound data, since reg and valor are locals. The copy with a zeroed card field keeps card
// numbers out of the blob.
void LigaLinha(sqlite3_stmt* s, const ReversaoPendente& p) {
  RegistroTrn reg = p.reg;
  std::memset(reg.cartao, 0, sizeof reg.cartao);
  char valor[13] = {};
  // The valor column gets at most the first 12 bytes of reg.valor, and the 13th byte stays NUL.
  std::memcpy(valor, reg.valor, sizeof valor - 1);
  sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(p.id));
  sqlite3_bind_text(s, 2, p.empresa, static_cast<int>(strnlen(p.empresa, 8)), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, p.mmdd, static_cast<int>(strnlen(p.mmdd, 4)), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 4, p.nsu, static_cast<int>(strnlen(p.nsu, 6)), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 5, valor, static_cast<int>(strnlen(valor, 12)), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 6, &reg, sizeof reg, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 7, p.guardado);
  sqlite3_bind_int64(s, 8, p.tentativas);
  sqlite3_bind_int64(s, 9, p.ultima);
  sqlite3_bind_int(s, 10, 1);
}

bool ArquivoProprio(const std::string& caminho, bool* existe) {
  struct stat st;
  if (existe != nullptr) *existe = false;
  // A missing path counts as acceptable, with *existe false. Any other lstat error refuses.
  if (lstat(caminho.c_str(), &st) != 0) return errno == ENOENT;
  if (existe != nullptr) *existe = true;
  // The file must be a regular file, owned by the effective user, with no group or other
  // permission bits at all.
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool DiretorioProprio(const std::string& caminho) {
  struct stat st;
  if (lstat(caminho.c_str(), &st) != 0) return false;
  // The directory may be readable by others, but not writable by them.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string Diretorio(const std::string& caminho) {
  const size_t b = caminho.rfind('/');
  if (b == std::string::npos) return ".";
  return b == 0 ? "/" : caminho.substr(0, b);
}

bool CriaDiretorios(const std::string& caminho) {
  const std::string dir = Diretorio(caminho) + "/";
  // Each prefix ending before a '/' is made in turn. For "/var/x/base", dir is "/var/x/", so
  // "/var" and then "/var/x" are made. Starting at i=1 skips the root, and EEXIST lets existing
  // directories pass.
  for (size_t i = 1; i < dir.size(); ++i) {
    if (dir[i] != '/') continue;
    if (mkdir(dir.substr(0, i).c_str(), 0750) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void SincronizaDiretorio(const std::string& caminho) {
  const int fd = open(Diretorio(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

bool LeTudo(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The errno of the failing read is left set for the caller, and nothing more is appended.
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

std::string NomeLivre(const std::string& nome) {
  struct stat st;
  std::string n = nome;
  // Returns the first of nome, nome.1, nome.2 and so on that lstat does not find. If x.danificado
  // exists, the result is x.danificado.1.
  for (int i = 1; lstat(n.c_str(), &st) == 0; ++i) n = nome + "." + std::to_string(i);
  return n;
}

std::vector<ReversaoPendente> Resgata(const std::string& caminho) {
  std::vector<ReversaoPendente> lidos;
  sqlite3* db = nullptr;
  // Read-only: closing it never checkpoints its WAL into the damaged file.
  if (sqlite3_open_v2(caminho.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return lidos;
  }
  // inteiros keeps wholly readable rows by id; chaves keeps keys by id, taken from the index or
  // from rows whose other columns were refused.
  std::map<uint64_t, ReversaoPendente> inteiros;
  std::map<uint64_t, ReversaoPendente> chaves;   // what the key's index says
  // The index alone (it holds the key and the id), then the table in id
  // order: a damaged page ends a scan, so each id the index knows and the
  // scan did not reach is then read on its own.
  {
    // INDEXED BY refuses to prepare unless the index is used, so these key/id pairs come from the
    // index pages even when table pages are damaged.
    Comando c(db, "SELECT id, empresa, data, nsu FROM desfazimento INDEXED BY desfazimento_chave WHERE empresa >= ''");
    while (c.ok() && sqlite3_step(*c) == SQLITE_ROW) {
      ReversaoPendente p;
      if (Texto(*c, 1, p.empresa, 8) && Texto(*c, 2, p.mmdd, 4) && Texto(*c, 3, p.nsu, 6))
        chaves.emplace(static_cast<uint64_t>(sqlite3_column_int64(*c, 0)), p);
    }
  }
  auto le = [&](Comando& c) {
    while (c.ok() && sqlite3_step(*c) == SQLITE_ROW) {
      ReversaoPendente p;
      bool chave = false;
      if (LeLinha(*c, &p, &chave)) {
        inteiros.emplace(p.id, p);
      } else if (chave) {
        // If valor is unreadable, it stays empty and the alert prints "?". emplace keeps an entry
        // already taken from the index for that id.
        Texto(*c, 4, p.reg.valor, 12);
        chaves.emplace(static_cast<uint64_t>(sqlite3_column_int64(*c, 0)), p);
      }
    }
  };
  const std::string sql = std::string("SELECT ") + kColunas + " FROM desfazimento";
  {
    Comando c(db, sql.c_str());
    le(c);
  }
  // A lookup by id can reach a row that the full scan lost at a damaged page.
  for (const auto& [id, p] : chaves) {
    if (inteiros.count(id) != 0) continue;
    Comando c(db, (sql + " WHERE id = ?1").c_str());
    if (c.ok()) sqlite3_bind_int64(*c, 1, static_cast<sqlite3_int64>(id));
    le(c);
  }
  sqlite3_close(db);
  // One row per key: the database's own rule.
  std::set<std::tuple<std::string, std::string, std::string>> vistos;
  // Maps iterate in id order, so for a repeated key the lowest readable id is rescued.
  for (auto& [id, p] : inteiros)
    if (vistos.emplace(p.empresa, p.mmdd, p.nsu).second) lidos.push_back(p);
  for (const auto& [id, p] : chaves)
    if (inteiros.count(id) == 0 && vistos.emplace(p.empresa, p.mmdd, p.nsu).second) AlertaIlegivel(p, p.reg.valor);
  return lidos;
}

}  // namespace reenvio_banco
