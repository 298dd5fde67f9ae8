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
// Only records inserted before this process started are candidates, never
// one that this process inserted itself (its workers own those), and only
// once they are old enough that no exchange of the stopped process can
// still be under way. The day files are read once, at the first pass; the
// candidates found there that are still too young are looked at again on
// later passes, by key. Each record is settled under the transaction's
// TravaTrn, after reading it again, so it is never settled twice.
#ifndef NORVASK_ZUVNORVASK_RECUPERA_H
#define NORVASK_ZUVNORVASK_RECUPERA_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_registros.h"

// Notes a transaction inserted in the log by this process (company, the
// "MMDD" and NSU the insert gave it, and when, seconds since the epoch):
// recovery never touches it. Once the start is defined, only a record
// inserted at a time before it (the clock went back) is kept: no other can
// pass recovery's age rule.
void recupera_nota_insercao(const char* empresa, const char* mmdd, const char* nsu, int64_t instante);
// This process's start, seconds since the epoch (RecuperacaoTrn defines it).
void recupera_define_inicio(int64_t inicio);
// Whether the key was noted, and how many keys are kept (for tests).
bool recupera_inserida(const char* empresa, const char* mmdd, const char* nsu);
size_t recupera_inseridas();
// Forgets the keys of days other than the day of agora and the day before.
void recupera_esquece_antigas(int64_t agora);

// Seconds since the epoch of a record inserted on day mmdd ("MMDD") at
// hhmmss, local time, in the year that puts it not after agora (plus a
// day). -1 when the texts are not a date and time.
int64_t recupera_instante(const char* mmdd, const char* hhmmss, int64_t agora);

// The reversal of a recovered sale: what the store's reversal does,
// called with the transaction's TravaTrn held. Returns what
// EnviaRecebeHostDesfaz returns.
using DesfazRecuperadaFn = int (*)(void* ctx, RegistroTrn* reg, const char* mmdd, const char* nsu);

class RecuperacaoTrn {
 public:
  // inicio: when this process started, seconds since the epoch.
  explicit RecuperacaoTrn(int64_t inicio) : inicio_(inicio) { recupera_define_inicio(inicio); }

  // One pass at agora: settles every candidate at least idade_minima
  // seconds old. Returns the number of records settled.
  int Passagem(int64_t agora, int64_t idade_minima, DesfazRecuperadaFn desfaz, void* ctx);

  // Candidates still waiting to be old enough (for tests).
  size_t Candidatos() const;

 private:
  struct Candidato {
    char empresa[9];
    char mmdd[5];
    char nsu[7];
    int64_t insercao;
  };
  enum : int {
    RECUPERA_ADIADA = 0,  // not settled now (read or rewrite failed): next pass
    RECUPERA_FEITA = 1,   // settled
    RECUPERA_FORA = 2,    // no longer in progress, or not ours: dropped
  };
  void Varre(int64_t agora);
  int Recupera(const Candidato& c, DesfazRecuperadaFn desfaz, void* ctx);

  const int64_t inicio_;
  bool varrido_ = false;
  bool partida_ = false;  // the pass under way is the first (start-up)
  std::vector<Candidato> candidatos_;
  mutable std::mutex m_;  // one pass at a time
};

#endif
