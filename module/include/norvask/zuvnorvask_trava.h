// Per-transaction serialisation inside the module process.
//
// The answer to the terminal and the rewrite of the record that follows it
// are one step for that transaction: a confirmation, non-confirmation or undo
// request of the same transaction that arrives between the two must wait for
// the rewrite and then see the new status, never the "in progress" record.
// The log's own byte-0 lock covers only one write at a time, so every worker
// that answers and rewrites, and every handler that reads, checks the status
// and rewrites, holds a TravaTrn on the transaction for the whole step.
//
// The key is (company, MMDD of the insertion, NSU): the log key of the
// record. Workers of other transactions are never held up: the table keeps
// one entry per key in use and drops it when the last holder and waiter are
// gone. A thread must not hold two guards at once (nothing in the module
// needs to), so the table cannot deadlock.
#ifndef NORVASK_ZUVNORVASK_TRAVA_H
#define NORVASK_ZUVNORVASK_TRAVA_H

#include <cstddef>

// Holds the key from construction to destruction (blocking while another
// thread holds it). empresa: the 8-character company code; mmdd: the
// record's insertion date; nsu: its 6-digit NSU. Longer texts count only up
// to those widths; a null text counts as empty.
class TravaTrn {
 public:
  TravaTrn(const char* empresa, const char* mmdd, const char* nsu);
  ~TravaTrn();
  TravaTrn(const TravaTrn&) = delete;
  TravaTrn& operator=(const TravaTrn&) = delete;

 private:
  char chave_[8 + 4 + 6];
};

// Keys currently in the table (held or waited for); for tests.
size_t TravaTrnEntradas();

#endif
