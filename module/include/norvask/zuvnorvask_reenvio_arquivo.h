// The store of reversals the host has not acknowledged: one SQLite database
// per network under the switch root, so that a reversal survives any stop
// of the process, kill -9 and power loss included.
//
// Files, from the store's base name B (reenvio/desfazimentos.263):
//   B.db, B.db-wal, B.db-shm  the database (WAL mode, synchronous=FULL)
//   B.trava                   the lock: an exclusive flock while open
//   B                         the earlier file format, imported once at
//                             opening and renamed B.importado
//   B.db.danificado[.N]       a database that did not open or failed its
//                             check, renamed aside (with its -wal, -shm)
//   B.db.novo                 the database a rescue makes from what could
//                             be read of a damaged one; whole before the
//                             damaged one is set aside
//
// Table desfazimento, one row per pending reversal:
//   id          the handle callers use; unique, never reused by a process
//   empresa, data (MMDD), nsu   the transaction's log key, unique
//   valor       the amount, as text, for the operator
//   registro    the transaction record (214 bytes), card field zeroed
//   criado      when it was stored, seconds since the epoch
//   tentativas, ultima  posts made so far and the time of the last one
//   estado      1: pending (a concluded reversal is deleted, not kept)
// PRAGMA application_id names the network: another network's database is
// refused and left alone.
//
// Invariants:
//  - every change is one transaction, committed before the call returns;
//    a concluded reversal's row is deleted in the transaction that
//    concludes it;
//  - the memory view is the truth while the store is open. A change that
//    cannot be committed (full disk, I/O error) stays in memory, marked not
//    durable; it raises an operator alert naming the reversal (company,
//    NSU, date, amount), so that it can be reversed by hand should the
//    process die, and is written with the next change or the next
//    Sincroniza;
//  - no card data: the record's only card field is zeroed before it
//    reaches the database;
//  - nothing is opened through a symbolic link, and every file of the store
//    is this process's user's own and closed to group and others; the
//    folder is this user's own and writable by nobody else, so that nobody
//    can put a link there between the check and the opening;
//  - a database is never deleted: one that cannot be used is renamed aside
//    and what can still be read of it is carried into a new one.
#ifndef NORVASK_ZUVNORVASK_REENVIO_ARQUIVO_H
#define NORVASK_ZUVNORVASK_REENVIO_ARQUIVO_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_reenvio_pendente.h"
#include "norvask/zuvnorvask_registros.h"

struct sqlite3;

enum class AberturaReenvio {
  ok,
  em_uso,     // another process holds the store
  falhou,     // the database cannot be made or is another network's
  inseguro,   // a link, a file of another user or open to others
};

class ArquivoReenvio {
 public:
  ArquivoReenvio() = default;
  ~ArquivoReenvio() { Fecha(); }
  ArquivoReenvio(const ArquivoReenvio&) = delete;
  ArquivoReenvio& operator=(const ArquivoReenvio&) = delete;

  // Opens (creating it and its folders when missing) the store of the
  // network with base name base, takes its lock and loads it; imports a
  // file of the earlier format; sets a damaged database aside. Every
  // finding is an operator alert. *erro, when given, receives the system's
  // error number of a failure.
  AberturaReenvio Abre(const std::string& base, int rede, int* erro = nullptr);
  void Fecha();
  bool Aberto() const;

  // Stores the reversal of reg under its log key (company of reg, mmdd,
  // nsu) unless one is pending for that key; *id is the pending one's.
  // False when it could not be committed: it stays pending in memory. False
  // with *id = 0 when the store is not open.
  bool Acrescenta(const RegistroTrn& reg, const char* mmdd, const char* nsu, int64_t agora, uint64_t* id);
  // The reversal's attempt count becomes total, its last post agora.
  bool Tentativas(uint64_t id, uint32_t total, int64_t agora);
  // The time the reversal counts from becomes agora (a stored time that
  // lies ahead of the clock).
  bool Reajusta(uint64_t id, int64_t agora);
  // The reversal leaves the store (its row is deleted). False when that
  // could not be committed (it is gone from memory all the same, and the
  // deletion is retried with the next change).
  bool Conclui(uint64_t id, uint8_t resultado, int64_t agora);

  // Whether the reversal is still pending (and its state in *out).
  bool Pendente(uint64_t id, ReversaoPendente* out = nullptr) const;
  // The pending reversals in insertion order.
  std::vector<ReversaoPendente> Pendentes() const;
  // How many are pending and when the oldest was stored (0 with none),
  // without copying them: what the status line and the metrics read.
  void Resumo(size_t* quantidade, int64_t* mais_antigo) const;
  // The id the next reversal stored will get: ids grow.
  uint64_t ProximoId() const;

  // A change failed and the database does not match memory yet.
  bool Falhou() const;
  // Writes what memory holds and the database does not, in one
  // transaction. True when they then match.
  bool Sincroniza();

  // The pending reversals of the network's store with base name base, read
  // without lock and without changing anything (operator tools): the
  // database, or before the first opening a file of the earlier format.
  // False when neither can be read.
  static bool Le(const std::string& base, int rede, std::vector<ReversaoPendente>* out);

  // For tests: every write fails as the database refuses it.
  void FalhaEscritaTeste(bool falha);

 private:
  bool GravaLocked();
  bool ImportaLocked(const std::string& base, int* erro);
  AberturaReenvio AbreBancoLocked(const std::string& db, int* erro);

  mutable std::mutex m_;
  sqlite3* db_ = nullptr;
  int rede_ = 0;
  int fd_trava_ = -1;
  uint64_t proximo_id_ = 1;
  bool falhou_ = false;
  std::vector<ReversaoPendente> pendentes_;
  std::vector<uint64_t> apagar_;   // concluded, row not deleted yet
};

#endif
