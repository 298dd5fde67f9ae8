// Recovery of transactions that a stopped process left in progress.
//
// A sale whose process stopped between its host request and the answer
// stays in status 1 in the log while the host may have authorised it. A
// later process finds such records of its own network in today's and
// yesterday's day files and settles them: a financial record (kinds 21, 29,
// 32, 48, which send an 0100 or an 0200) gets status 6, and a sale
// (kinds 32 and 48) is reversed through the store of unacknowledged
// reversals; a company opening (kind 1) gets status 5. Each recovered
// record is an audit line and an operator alert.
//
// Which records are this process's own is known, not guessed from clocks:
// every insert notes its key (company, MMDD, NSU) in a set, and the worker
// step that inserted it drops it when it ends, by which time it has
// rewritten the record (or the process has ended). So the set holds only
// the work in progress, and any record in status 1 outside it belongs to a
// process that is gone, whatever time its clock wrote into it: one killed
// and restarted within the same second, or one whose clock ran ahead.
//
// A record is settled only once this process has seen it for the age rule
// (twice the host time-out, at least 30 s), measured on the monotonic clock
// from the pass that first found it, so that no exchange of the stopped
// process can still be on its way to the host; a stepped wall clock never
// shortens or stretches that wait. The day files are read once, at the
// first pass (every record of a stopped process is there by then: the store
// it held had to be released before this process could start); candidates
// still too young are looked at again on later passes, by key. Each record
// is settled under the transaction's TravaTrn, after reading it again, so it
// is never settled twice.
#ifndef NORVASK_ZUVNORVASK_RECUPERA_H
#define NORVASK_ZUVNORVASK_RECUPERA_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "norvask/zuvnorvask_registros.h"

// Notes a transaction this process has just inserted in the log (company,
// the "MMDD" and NSU the insert gave it): recovery never touches it while
// the calling thread's step runs.
void recupera_nota_insercao(const char* empresa, const char* mmdd, const char* nsu);
// Drops the keys the calling thread noted: its step is over and has
// rewritten what it inserted. Called at the end of every worker step.
void recupera_conclui_insercoes();
// Whether the key is noted, and how many keys are (for tests).
bool recupera_inserida(const char* empresa, const char* mmdd, const char* nsu);
size_t recupera_inseridas();

// The reversal of a recovered sale: what the store's reversal does,
// called with the transaction's TravaTrn held. Returns what
// EnviaRecebeHostDesfaz returns.
using DesfazRecuperadaFn = int (*)(void* ctx, RegistroTrn* reg, const char* mmdd, const char* nsu);

// A monotonic clock in seconds (never steps with the wall clock).
using MonotonicoFn = int64_t (*)();

class RecuperacaoTrn {
 public:
  // monotonico: the clock of the age rule; null: CLOCK_MONOTONIC.
  explicit RecuperacaoTrn(MonotonicoFn monotonico = nullptr);

  // One pass: agora (wall clock, seconds since the epoch) names today's
  // and yesterday's day files for the first pass's reading; settles every
  // candidate seen for at least idade_minima seconds. Returns the number of
  // records settled.
  int Passagem(int64_t agora, int64_t idade_minima, DesfazRecuperadaFn desfaz, void* ctx);

  // Candidates still waiting to be old enough (for tests).
  size_t Candidatos() const;

 private:
  struct Candidato {
    char empresa[9];
    char mmdd[5];
    char nsu[7];
    int64_t visto;   // monotonic seconds of the pass that found it
  };
  enum : int {
    RECUPERA_ADIADA = 0,  // not settled now (read or rewrite failed): next pass
    RECUPERA_FEITA = 1,   // settled
    RECUPERA_FORA = 2,    // no longer in progress, or not ours: dropped
  };
  void Varre(int64_t agora, int64_t visto);
  int Recupera(const Candidato& c, DesfazRecuperadaFn desfaz, void* ctx);

  MonotonicoFn monotonico_;
  bool varrido_ = false;
  std::vector<Candidato> candidatos_;
  mutable std::mutex m_;  // one pass at a time
};

#endif
