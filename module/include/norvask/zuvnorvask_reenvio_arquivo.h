// The store of reversals the host has not acknowledged: one file per
// network under the switch root, appended record by record and synced to
// disk before an append returns, so that a reversal survives any stop of the
// process, kill -9 included.
//
// File: a 16-byte head ("ZUVREENV", version 1 and the network number, 16-bit
// little-endian each, 4 zero bytes), then records one after the other:
//
//   offset  width  content
//   0       2      "ZR"
//   2       1      kind: 'P' pending reversal, 'T' attempts, 'C' concluded
//   3       1      zero
//   4       4      payload length n (32-bit little-endian)
//   8       n      payload
//   8 + n   8      first 8 bytes of the SHA-256 digest of bytes 0 .. 8 + n
//
//   'P': id (8), time stored (8, seconds since the epoch), company (8),
//        MMDD (4) and NSU (6) of the record's log key, the transaction
//        record (214 bytes, card field zeroed)
//   'T': id (8), attempts made so far (4), time (8)
//   'C': id (8), outcome (1: accepted, 2: expired), time (8)
//   Integers little-endian, written field by field.
//
// Invariants:
//  - a record counts only when it is whole and its digest matches. A write
//    cut short by a kill leaves a tail that the next opening cuts off;
//    damaged bytes between whole records are skipped and the file rewritten;
//  - ids grow with each pending reversal and are never reused: the order of
//    the 'P' records is the insertion order, and a 'T' or 'C' names exactly
//    one reversal. At most one reversal per log key is pending at a time;
//  - no card data: the only card field of the record is zeroed before it
//    reaches the file;
//  - while a process has the store open it holds an exclusive flock on
//    "<file>.trava": two processes never write one store;
//  - while open, the memory view is the truth. An append that fails leaves
//    the reversal pending in memory, not durable, and marks the file for a
//    rewrite from memory (temporary file, sync, rename, sync of the
//    directory), which also drops concluded reversals.
#ifndef NORVASK_ZUVNORVASK_REENVIO_ARQUIVO_H
#define NORVASK_ZUVNORVASK_REENVIO_ARQUIVO_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_registros.h"

// One reversal waiting for the host's acknowledgement.
struct ReversaoPendente {
  uint64_t id = 0;
  int64_t guardado = 0;      // when it was stored, seconds since the epoch
  char empresa[9] = {};      // log key: company, insertion MMDD, NSU
  char mmdd[5] = {};
  char nsu[7] = {};
  RegistroTrn reg{};         // what the reversal is built from; card field zero
  uint32_t tentativas = 0;   // posts made so far
  bool duravel = false;      // its 'P' record is on disk
};

// Outcomes of a concluded reversal.
enum : uint8_t {
  REENVIO_ACEITO = 1,
  REENVIO_EXPIRADO = 2,
};

enum class AberturaReenvio {
  ok,
  em_uso,   // another process holds the store
  falhou,   // the file cannot be made, read or is not a store
};

class ArquivoReenvio {
 public:
  ArquivoReenvio() = default;
  ~ArquivoReenvio() { Fecha(); }
  ArquivoReenvio(const ArquivoReenvio&) = delete;
  ArquivoReenvio& operator=(const ArquivoReenvio&) = delete;

  // Opens (creating it and its directories when missing) the store of the
  // network at caminho, takes its lock and loads it; a torn tail is cut
  // off, concluded and damaged records are dropped by a rewrite. *erro,
  // when given, receives the system's error number of a failure.
  AberturaReenvio Abre(const std::string& caminho, int rede, int* erro = nullptr);
  void Fecha();
  bool Aberto() const;

  // Stores the reversal of reg under its log key (company of reg, mmdd,
  // nsu) unless one is pending for that key; *id is the pending one's.
  // False when it could not be made durable: it stays pending in memory and
  // the file is rewritten later. False with *id = 0 when the store is not
  // open.
  bool Acrescenta(const RegistroTrn& reg, const char* mmdd, const char* nsu, int64_t agora, uint64_t* id);
  // The reversal's attempt count becomes total. False when not written.
  bool Tentativas(uint64_t id, uint32_t total, int64_t agora);
  // The reversal leaves the store with this outcome. False when the mark
  // could not be written (it is gone from memory all the same, and the
  // file is rewritten later).
  bool Conclui(uint64_t id, uint8_t resultado, int64_t agora);

  // Whether the reversal is still pending (and its state in *out).
  bool Pendente(uint64_t id, ReversaoPendente* out = nullptr) const;
  // The pending reversals in insertion order.
  std::vector<ReversaoPendente> Pendentes() const;

  // Whether the file must be rewritten from memory (a failed write,
  // damaged records, or enough concluded ones to be worth dropping), and
  // the rewrite. True when the file then matches memory.
  bool PrecisaReescrever() const;
  bool Reescreve();
  // A write failed and the file does not match memory yet.
  bool Falhou() const;

  // The pending reversals of the network's file at caminho, read without
  // lock and without changing it (operator tools). False when it cannot be
  // read or is not that network's store.
  static bool Le(const std::string& caminho, int rede, std::vector<ReversaoPendente>* out);

  // For tests: every write and sync fails as on a full disk.
  void FalhaEscritaTeste(bool falha);

 private:
  bool Grava(const std::string& bytes);
  bool ReescreveLocked();

  mutable std::mutex m_;
  std::string caminho_;
  int rede_ = 0;
  int fd_ = -1;
  int fd_trava_ = -1;
  uint64_t fim_ = 0;            // end of the last whole record
  uint64_t proximo_id_ = 1;
  size_t mortos_ = 0;           // records that a rewrite would drop
  bool reescrever_ = false;
  bool falhou_ = false;
  bool falha_teste_ = false;
  std::vector<ReversaoPendente> pendentes_;
};

#endif
