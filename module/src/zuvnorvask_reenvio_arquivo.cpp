// The store of unacknowledged reversals on SQLite (files, table and
// invariants in the header).
//
// The SQLite the module links cannot be told not to follow a link when it
// opens a file, so the store does it itself: the folder must be its user's
// own and writable by no one else (nobody else can place a link there), the
// database is created by this process with O_NOFOLLOW before SQLite opens
// it, and after the opening the path must still name the file that was
// checked.
#include "norvask/zuvnorvask_reenvio_arquivo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "norvask/zuvnorvask_reenvio_importa.h"
#include "zuvnorvask_reenvio_banco.h"

namespace {

using reenvio_banco::Alerta;
using reenvio_banco::Comando;
using reenvio_banco::Executa;

constexpr int kApplicationIdBase = 0x5A560000;   // "ZV" and the network
constexpr int kEsperaOcupadoMs = 5000;

constexpr const char kEsquema[] =
    "CREATE TABLE IF NOT EXISTS desfazimento ("
    " id INTEGER PRIMARY KEY,"
    " empresa TEXT NOT NULL, data TEXT NOT NULL, nsu TEXT NOT NULL,"
    " valor TEXT NOT NULL, registro BLOB NOT NULL,"
    " criado INTEGER NOT NULL, tentativas INTEGER NOT NULL, ultima INTEGER NOT NULL,"
    " estado INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS desfazimento_chave ON desfazimento (empresa, data, nsu);";

constexpr const char kInsere[] =
    "INSERT OR REPLACE INTO desfazimento (id, empresa, data, nsu, valor, registro, criado, tentativas, ultima,"
    " estado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Fixed-width text of n characters (NUL-padded) into a NUL-terminated field.
void Texto(char* dst, const char* src, size_t n) {
  std::memset(dst, 0, n + 1);
  for (size_t i = 0; i < n && src != nullptr && src[i] != '\0'; ++i) dst[i] = src[i];
}

bool MesmaChave(const ReversaoPendente& p, const char* empresa, const char* mmdd, const char* nsu) {
  return std::strncmp(p.empresa, empresa, 8) == 0 && std::strncmp(p.mmdd, mmdd, 4) == 0 &&
         std::strncmp(p.nsu, nsu, 6) == 0;
}

std::vector<ReversaoPendente>::iterator Acha(std::vector<ReversaoPendente>& v, uint64_t id) {
  return std::find_if(v.begin(), v.end(), [id](const ReversaoPendente& p) { return p.id == id; });
}

void AlertaNaoGravado(const ReversaoPendente& p) {
  char texto[256];
  std::snprintf(texto, sizeof texto,
                "Desfazimento nao gravado no arquivo de reenvio (desfazer manualmente se o modulo parar): empresa "
                "%.8s NSU %.6s data %.4s valor %.12s",
                p.empresa, p.nsu, p.mmdd, p.reg.valor);
  Alerta(__LINE__, texto);
}

// The result of a PRAGMA that answers one text row.
std::string Pragma(sqlite3* db, const char* sql, int* rc) {
  Comando c(db, sql);
  std::string r;
  if (!c.ok()) {
    *rc = sqlite3_errcode(db);
    return r;
  }
  *rc = sqlite3_step(*c);
  if (*rc == SQLITE_ROW) {
    const auto* t = sqlite3_column_text(*c, 0);
    if (t != nullptr) r = reinterpret_cast<const char*>(t);
    *rc = SQLITE_OK;
  } else if (*rc == SQLITE_DONE) {
    *rc = SQLITE_OK;
  }
  return r;
}

bool Danificado(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

// The rows of the open database in id order. False when a read fails.
bool CarregaLinhas(sqlite3* db, std::vector<ReversaoPendente>* out) {
  out->clear();
  const std::string sql = std::string("SELECT ") + reenvio_banco::kColunas + " FROM desfazimento ORDER BY id";
  Comando c(db, sql.c_str());
  if (!c.ok()) return false;
  int rc;
  while ((rc = sqlite3_step(*c)) == SQLITE_ROW) {
    ReversaoPendente p;
    bool chave = false;
    if (reenvio_banco::LeLinha(*c, &p, &chave)) {
      out->push_back(p);
      continue;
    }
    // A row that passed the database's own check yet holds no reversal
    // (changed by hand): left where it is and named.
    char texto[200];
    std::snprintf(texto, sizeof texto, "Linha ilegivel no arquivo de reenvio de desfazimentos: id %lld %s %.8s %.6s %.4s",
                  static_cast<long long>(sqlite3_column_int64(*c, 0)), chave ? "empresa/NSU/data" : "",
                  chave ? p.empresa : "", chave ? p.nsu : "", chave ? p.mmdd : "");
    Alerta(__LINE__, texto);
  }
  return rc == SQLITE_DONE;
}

// Inserts rows (new ids from *proximo) in one transaction; a key already
// there keeps its row.
bool InsereLinhas(sqlite3* db, std::vector<ReversaoPendente> linhas, uint64_t* proximo) {
  if (Executa(db, "BEGIN IMMEDIATE") != SQLITE_OK) return false;
  Comando c(db,
            "INSERT OR IGNORE INTO desfazimento (id, empresa, data, nsu, valor, registro, criado, tentativas, ultima,"
            " estado) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  bool ok = c.ok();
  for (auto& p : linhas) {
    if (!ok) break;
    p.id = (*proximo)++;
    sqlite3_reset(*c);
    reenvio_banco::LigaLinha(*c, p);
    ok = sqlite3_step(*c) == SQLITE_DONE;
  }
  if (ok && Executa(db, "COMMIT") == SQLITE_OK) return true;
  Executa(db, "ROLLBACK");
  return false;
}

// A whole database at caminho holding linhas, closed again: rollback
// journal, so that nothing of it lies in a WAL when it is renamed into
// place. False when anything fails.
bool CriaBanco(const std::string& caminho, int rede, const std::vector<ReversaoPendente>& linhas) {
  const int fd = open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(caminho.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
  char sql[96];
  std::snprintf(sql, sizeof sql, "PRAGMA synchronous=FULL; PRAGMA application_id=%d;", kApplicationIdBase | rede);
  ok = ok && Executa(db, sql) == SQLITE_OK && Executa(db, kEsquema) == SQLITE_OK;
  uint64_t proximo = 1;
  ok = ok && InsereLinhas(db, linhas, &proximo);
  ok = sqlite3_close(db) == SQLITE_OK && ok;
  return ok;
}

}  // namespace

AberturaReenvio ArquivoReenvio::AbreBancoLocked(const std::string& db, int* erro) {
  const std::string arquivos[] = {db, db + "-wal", db + "-shm"};
  for (const auto& a : arquivos) {
    if (!reenvio_banco::ArquivoProprio(a)) {
      *erro = EPERM;
      return AberturaReenvio::inseguro;
    }
  }
  const int fd = open(db.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *erro = errno;
    return errno == ELOOP ? AberturaReenvio::inseguro : AberturaReenvio::falhou;
  }
  struct stat antes, depois;
  const bool visto = fstat(fd, &antes) == 0;
  const int rc_abre = sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  close(fd);
  if (rc_abre != SQLITE_OK || !visto || stat(db.c_str(), &depois) != 0 || depois.st_dev != antes.st_dev ||
      depois.st_ino != antes.st_ino) {
    *erro = rc_abre != SQLITE_OK ? EIO : EPERM;
    return rc_abre != SQLITE_OK ? AberturaReenvio::falhou : AberturaReenvio::inseguro;
  }
  sqlite3_busy_timeout(db_, kEsperaOcupadoMs);
  int rc = SQLITE_OK;
  const std::string modo = Pragma(db_, "PRAGMA journal_mode=WAL", &rc);
  if (rc != SQLITE_OK || modo != "wal") {
    *erro = Danificado(rc) ? EBADMSG : EIO;
    return AberturaReenvio::falhou;
  }
  if (Executa(db_, "PRAGMA synchronous=FULL") != SQLITE_OK) {
    *erro = EIO;
    return AberturaReenvio::falhou;
  }
  const std::string teste = Pragma(db_, "PRAGMA quick_check", &rc);
  if (rc != SQLITE_OK || teste != "ok") {
    *erro = EBADMSG;
    return AberturaReenvio::falhou;
  }
  const int app = std::atoi(Pragma(db_, "PRAGMA application_id", &rc).c_str());
  const int esperado = kApplicationIdBase | rede_;
  if (rc == SQLITE_OK && app == 0) {
    char sql[64];
    std::snprintf(sql, sizeof sql, "PRAGMA application_id=%d", esperado);
    rc = Executa(db_, sql);
  } else if (rc == SQLITE_OK && app != esperado) {
    *erro = EINVAL;   // another network's store
    return AberturaReenvio::falhou;
  }
  if (rc != SQLITE_OK || Executa(db_, kEsquema) != SQLITE_OK) {
    *erro = Danificado(sqlite3_errcode(db_)) ? EBADMSG : EIO;
    return AberturaReenvio::falhou;
  }
  // SQLite gives its -wal and -shm the database's own permissions.
  for (const auto& a : arquivos) {
    if (!reenvio_banco::ArquivoProprio(a)) {
      *erro = EPERM;
      return AberturaReenvio::inseguro;
    }
  }
  return AberturaReenvio::ok;
}

AberturaReenvio ArquivoReenvio::Abre(const std::string& base, int rede, int* erro) {
  std::lock_guard<std::mutex> l(m_);
  if (db_ != nullptr) return AberturaReenvio::ok;
  int e = 0;
  auto falha = [&](AberturaReenvio r) {
    if (erro != nullptr) *erro = e;
    sqlite3_close(db_);
    db_ = nullptr;
    if (fd_trava_ >= 0) close(fd_trava_);
    fd_trava_ = -1;
    pendentes_.clear();
    apagar_.clear();
    return r;
  };
  rede_ = rede;
  falhou_ = false;
  proximo_id_ = 1;
  if (!reenvio_banco::CriaDiretorios(base)) {
    e = errno;
    return falha(AberturaReenvio::falhou);
  }
  if (!reenvio_banco::DiretorioProprio(reenvio_banco::Diretorio(base))) {
    e = EPERM;
    return falha(AberturaReenvio::inseguro);
  }
  fd_trava_ = open((base + ".trava").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_trava_ < 0) {
    e = errno;
    return falha(e == ELOOP ? AberturaReenvio::inseguro : AberturaReenvio::falhou);
  }
  struct stat st;
  if (fstat(fd_trava_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    e = EPERM;
    return falha(AberturaReenvio::inseguro);
  }
  // Earlier versions made the lock readable by the group; nobody could
  // write it, so it is closed now rather than refused.
  if ((st.st_mode & 077) != 0 && fchmod(fd_trava_, 0600) != 0) {
    e = errno;
    return falha(AberturaReenvio::inseguro);
  }
  while (flock(fd_trava_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    e = errno;
    return falha(errno == EWOULDBLOCK ? AberturaReenvio::em_uso : AberturaReenvio::falhou);
  }

  const std::string db = base + ".db";
  const std::string novo = db + ".novo";
  // A rescue (below) makes the new database whole under another name before
  // it sets the damaged one aside: with no database and that file there,
  // a stop came between the two renames and the file is the database; with
  // both there, the rescue was cut short and starts again.
  struct stat st_db;
  if (lstat(db.c_str(), &st_db) != 0 && errno == ENOENT && lstat(novo.c_str(), &st) == 0) {
    if (rename(novo.c_str(), db.c_str()) != 0) {
      e = errno;
      return falha(AberturaReenvio::falhou);
    }
    reenvio_banco::SincronizaDiretorio(db);
  } else {
    unlink(novo.c_str());
  }
  AberturaReenvio r = AbreBancoLocked(db, &e);
  if (r == AberturaReenvio::falhou && e == EBADMSG) {
    // Not a database, or one that fails its check: what can be read goes
    // into a new one, then the damaged one is set aside with its WAL, never
    // deleted.
    sqlite3_close(db_);
    db_ = nullptr;
    const std::vector<ReversaoPendente> resgatados = reenvio_banco::Resgata(db);
    if (!CriaBanco(novo, rede_, resgatados)) {
      unlink(novo.c_str());
      e = EIO;
      return falha(AberturaReenvio::falhou);
    }
    const std::string aside = reenvio_banco::NomeLivre(db + ".danificado");
    if (rename(db.c_str(), aside.c_str()) != 0) {
      e = errno;
      return falha(AberturaReenvio::falhou);
    }
    rename((db + "-wal").c_str(), (aside + "-wal").c_str());
    rename((db + "-shm").c_str(), (aside + "-shm").c_str());
    reenvio_banco::SincronizaDiretorio(db);
    if (rename(novo.c_str(), db.c_str()) != 0) {
      e = errno;
      return falha(AberturaReenvio::falhou);
    }
    reenvio_banco::SincronizaDiretorio(db);
    char texto[400];
    std::snprintf(texto, sizeof texto,
                  "Arquivo de reenvio de desfazimentos danificado, renomeado para %.250s; pendentes legiveis levados a "
                  "um novo",
                  aside.c_str());
    Alerta(__LINE__, texto);
    std::snprintf(texto, sizeof texto, "Arquivo de reenvio de desfazimentos refeito com %zu pendente(s)",
                  resgatados.size());
    Alerta(__LINE__, texto);
    e = 0;
    r = AbreBancoLocked(db, &e);
  }
  if (r != AberturaReenvio::ok) return falha(r);
  if (!CarregaLinhas(db_, &pendentes_)) {
    e = EIO;
    return falha(AberturaReenvio::falhou);
  }
  for (const auto& p : pendentes_) proximo_id_ = std::max(proximo_id_, p.id + 1);
  if (!ImportaLocked(base, &e)) return falha(e == EPERM ? AberturaReenvio::inseguro : AberturaReenvio::falhou);
  return AberturaReenvio::ok;
}

bool ArquivoReenvio::ImportaLocked(const std::string& base, int* erro) {
  struct stat st;
  if (lstat(base.c_str(), &st) != 0) return true;   // nothing to import
  char texto[400];
  const int fd = open(base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    *erro = fd < 0 && errno != ELOOP ? errno : EPERM;
    if (fd >= 0) close(fd);
    return false;
  }
  std::string bytes;
  const bool lido = reenvio_banco::LeTudo(fd, &bytes);
  const int e = errno;
  close(fd);
  if (!lido) {
    *erro = e;
    return false;
  }
  FormatoAntigo antigo;
  if (!le_formato_antigo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), rede_, &antigo)) {
    // Another network's file, or none of ours: left alone.
    std::snprintf(texto, sizeof texto, "Arquivo antigo de reenvio nao e desta rede, nao importado: %.300s",
                  base.c_str());
    Alerta(__LINE__, texto);
    return true;
  }
  // A crash after this commit and before the rename imports the file
  // again; every key already there keeps its row.
  if (!InsereLinhas(db_, antigo.pendentes, &proximo_id_) || !CarregaLinhas(db_, &pendentes_)) {
    *erro = EIO;
    return false;
  }
  for (const TrechoDanificado& t : antigo.danificados) {
    if (t.nomeado) {
      std::snprintf(texto, sizeof texto,
                    "Desfazimento danificado no arquivo antigo de reenvio (desfazer manualmente): empresa %.8s NSU "
                    "%.6s data %.4s valor %.12s",
                    t.empresa, t.nsu, t.mmdd, t.valor[0] != '\0' ? t.valor : "?");
    } else {
      std::snprintf(texto, sizeof texto,
                    "Trecho danificado no arquivo antigo de reenvio: %zu byte(s) na posicao %zu, sem desfazimento "
                    "legivel",
                    t.tamanho, t.inicio);
    }
    Alerta(__LINE__, texto);
  }
  const std::string novo = reenvio_banco::NomeLivre(base + ".importado");
  if (rename(base.c_str(), novo.c_str()) != 0) {
    *erro = errno;
    return false;
  }
  reenvio_banco::SincronizaDiretorio(base);
  std::snprintf(texto, sizeof texto, "Arquivo antigo de reenvio importado: %zu pendente(s), %zu trecho(s) danificado(s)",
                antigo.pendentes.size(), antigo.danificados.size());
  Alerta(__LINE__, texto);
  return true;
}

void ArquivoReenvio::Fecha() {
  std::lock_guard<std::mutex> l(m_);
  sqlite3_close(db_);
  db_ = nullptr;
  if (fd_trava_ >= 0) close(fd_trava_);  // releases the lock
  fd_trava_ = -1;
  pendentes_.clear();
  apagar_.clear();
  falhou_ = false;
}

bool ArquivoReenvio::Aberto() const {
  std::lock_guard<std::mutex> l(m_);
  return db_ != nullptr;
}

bool ArquivoReenvio::Falhou() const {
  std::lock_guard<std::mutex> l(m_);
  return falhou_;
}

bool ArquivoReenvio::GravaLocked() {
  if (db_ == nullptr) return false;
  bool ok = Executa(db_, "BEGIN IMMEDIATE") == SQLITE_OK;
  if (ok && !apagar_.empty()) {
    Comando c(db_, "DELETE FROM desfazimento WHERE id = ?1");
    for (uint64_t id : apagar_) {
      if (!(ok = c.ok())) break;
      sqlite3_reset(*c);
      sqlite3_bind_int64(*c, 1, static_cast<sqlite3_int64>(id));
      if (!(ok = sqlite3_step(*c) == SQLITE_DONE)) break;
    }
  }
  if (ok) {
    Comando c(db_, kInsere);
    for (const auto& p : pendentes_) {
      if (p.duravel) continue;
      if (!(ok = c.ok())) break;
      sqlite3_reset(*c);
      reenvio_banco::LigaLinha(*c, p);
      if (!(ok = sqlite3_step(*c) == SQLITE_DONE)) break;
    }
  }
  if (ok && Executa(db_, "COMMIT") == SQLITE_OK) {
    for (auto& p : pendentes_) p.duravel = true;
    apagar_.clear();
    falhou_ = false;
    return true;
  }
  if (sqlite3_get_autocommit(db_) == 0) Executa(db_, "ROLLBACK");
  falhou_ = true;
  return false;
}

bool ArquivoReenvio::Acrescenta(const RegistroTrn& reg, const char* mmdd, const char* nsu, int64_t agora,
                                uint64_t* id) {
  std::lock_guard<std::mutex> l(m_);
  *id = 0;
  if (db_ == nullptr) return false;
  char empresa[9];
  Texto(empresa, reg.empresa, 8);
  for (const auto& p : pendentes_)
    if (MesmaChave(p, empresa, mmdd, nsu)) {
      *id = p.id;
      return p.duravel;
    }
  ReversaoPendente p;
  p.id = proximo_id_++;
  p.guardado = agora;
  std::memcpy(p.empresa, empresa, sizeof p.empresa);
  Texto(p.mmdd, mmdd, 4);
  Texto(p.nsu, nsu, 6);
  p.reg = reg;
  std::memset(p.reg.cartao, 0, sizeof p.reg.cartao);
  pendentes_.push_back(p);
  *id = p.id;
  if (GravaLocked()) return true;
  AlertaNaoGravado(p);
  return false;
}

bool ArquivoReenvio::Tentativas(uint64_t id, uint32_t total, int64_t agora) {
  std::lock_guard<std::mutex> l(m_);
  auto it = Acha(pendentes_, id);
  if (it == pendentes_.end()) return false;
  it->tentativas = total;
  it->ultima = agora;
  it->duravel = false;
  return GravaLocked();
}

bool ArquivoReenvio::Reajusta(uint64_t id, int64_t agora) {
  std::lock_guard<std::mutex> l(m_);
  auto it = Acha(pendentes_, id);
  if (it == pendentes_.end()) return false;
  it->guardado = agora;
  it->duravel = false;
  return GravaLocked();
}

bool ArquivoReenvio::Conclui(uint64_t id, uint8_t /*resultado*/, int64_t /*agora*/) {
  std::lock_guard<std::mutex> l(m_);
  auto it = Acha(pendentes_, id);
  if (it == pendentes_.end()) return false;
  pendentes_.erase(it);
  apagar_.push_back(id);
  return GravaLocked();
}

bool ArquivoReenvio::Sincroniza() {
  std::lock_guard<std::mutex> l(m_);
  if (!falhou_) return true;
  return GravaLocked();
}

bool ArquivoReenvio::Pendente(uint64_t id, ReversaoPendente* out) const {
  std::lock_guard<std::mutex> l(m_);
  auto it = std::find_if(pendentes_.begin(), pendentes_.end(), [id](const ReversaoPendente& p) { return p.id == id; });
  if (it == pendentes_.end()) return false;
  if (out != nullptr) *out = *it;
  return true;
}

std::vector<ReversaoPendente> ArquivoReenvio::Pendentes() const {
  std::lock_guard<std::mutex> l(m_);
  return pendentes_;
}

void ArquivoReenvio::Resumo(size_t* quantidade, int64_t* mais_antigo) const {
  std::lock_guard<std::mutex> l(m_);
  int64_t antigo = 0;
  for (const ReversaoPendente& p : pendentes_)
    if (antigo == 0 || p.guardado < antigo) antigo = p.guardado;
  *quantidade = pendentes_.size();
  *mais_antigo = antigo;
}

uint64_t ArquivoReenvio::ProximoId() const {
  std::lock_guard<std::mutex> l(m_);
  return proximo_id_;
}

bool ArquivoReenvio::Le(const std::string& base, int rede, std::vector<ReversaoPendente>* out) {
  out->clear();
  const std::string db = base + ".db";
  // An operator's tool may run as another user: it reads, never writes, so
  // only a link or a file of another kind is refused.
  struct stat st;
  const bool existe = lstat(db.c_str(), &st) == 0;
  if (existe && !S_ISREG(st.st_mode)) return false;
  if (existe) {
    // With no WAL (the module is not running) the database file holds
    // everything, and it is read as immutable: SQLite then makes no -shm,
    // which, made by another user, would stop the module's next start.
    struct stat wal;
    const bool sem_wal = lstat((db + "-wal").c_str(), &wal) != 0;
    std::string nome = db;
    int flags = SQLITE_OPEN_READONLY;
    if (sem_wal) {
      nome = "file:";
      for (char c : db) {
        if (c == '%' || c == '?' || c == '#') {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
          nome += hex;
        } else {
          nome += c;
        }
      }
      nome += "?immutable=1";
      flags |= SQLITE_OPEN_URI;
    }
    sqlite3* h = nullptr;
    bool ok = sqlite3_open_v2(nome.c_str(), &h, flags, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_busy_timeout(h, kEsperaOcupadoMs);
      int rc = SQLITE_OK;
      const int app = std::atoi(Pragma(h, "PRAGMA application_id", &rc).c_str());
      ok = rc == SQLITE_OK && app == (kApplicationIdBase | rede) && CarregaLinhas(h, out);
    }
    sqlite3_close(h);
    return ok;
  }
  // Not opened by the module since the earlier format: that file.
  const int fd = open(base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string bytes;
  const bool lido = reenvio_banco::LeTudo(fd, &bytes);
  close(fd);
  FormatoAntigo antigo;
  if (!lido || !le_formato_antigo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), rede, &antigo))
    return false;
  *out = std::move(antigo.pendentes);
  return true;
}

void ArquivoReenvio::FalhaEscritaTeste(bool falha) {
  std::lock_guard<std::mutex> l(m_);
  if (db_ != nullptr) Executa(db_, falha ? "PRAGMA query_only=1" : "PRAGMA query_only=0");
}
