// Helpers shared by the thread and lock sources of the runtime; not part of
// any public interface.
#ifndef VXPR_SRC_VX_SYNC_INTERNAL_H
#define VXPR_SRC_VX_SYNC_INTERNAL_H

#include <sched.h>
#include <time.h>

#include <cstdint>

#include "vxpr/vx_clock.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

namespace vx::sync {

inline constexpr const char kModule[] = "vxpr/process";

// No time limit for the *Until waits.
using vx::clock::kForever;

// The calling thread's kernel id, read once per thread.
int32_t CurrentTid();

// A failed system call whose error converts to success still failed.
inline int NonZero(int rc) { return rc == VX_SUCCESS ? VX_ERROR_GENERIC : rc; }

using vx::clock::DeadlineEnd;
using vx::clock::DeadlineFromMs;
using vx::clock::DeadlineValid;

inline timespec ToTimespec(uint64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  return ts;
}

// The static kind becomes recursive here (spinning while another thread
// does it); returns the settled kind, or VX_MUTEX_KIND_DESTROYED.
int32_t MutexSettle(VX_MUTEX* mutex, int* rc);

// One pause of a spin on a busy kind word: ten yields of the processor,
// then 1 ms naps.
inline void SpinPause(int* tries) {
  if ((*tries)++ < 10) {
    sched_yield();
  } else {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

// Semaphore wait until an absolute monotonic time (kForever: no limit).
int SemWaitUntil(VX_SEM* sem, uint64_t end, const char* function);

}  // namespace vx::sync

#endif
