// The dates a worker writes: the day's text of its messages and the "MMDD"
// under which the transaction log keys a day's records.
#ifndef NORVASK_ZUVNORVASK_DATA_H
#define NORVASK_ZUVNORVASK_DATA_H

#include <cstdint>

// Today's date text "%m/%d/%y" of the calling thread: every worker and the
// start-up refresh their own copy, so no thread reads another's buffer.
void atualiza_data_texto();
const char* data_texto();

// Today's (or, with dias_antes = 1, yesterday's) "MMDD" of local time.
void data_mmdd(char out[5], int dias_antes);
// The same for the local day of instante (seconds since the epoch).
void data_mmdd_de(int64_t instante, int dias_antes, char out[5]);

#endif
