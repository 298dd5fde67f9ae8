// The platform library's view of the system clock. Keyed-table release
// times, idle deadlines and due times of timed events are all read here, so
// that tests can move time forward without sleeping.
#ifndef BIBLZUVAN_BZ_RELOGIO_H
#define BIBLZUVAN_BZ_RELOGIO_H

#include <cstdint>
#include <ctime>

// Wall-clock time with nanoseconds.
void BZ_RelogioAgora(timespec* agora);
// Wall-clock seconds (cheap; good enough for release times and deadlines).
int64_t BZ_RelogioSegundos();

// Replaces the clock for the whole process (null restores the system clock).
// Meant for tests; set it before other threads read the clock or accept that
// they see the switch at any moment.
typedef void (*BZ_RelogioFn)(timespec* agora);
void BZ_RelogioDefine(BZ_RelogioFn fn);

#endif
