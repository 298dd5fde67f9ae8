// Monotonic clock readings, their differences, and deadline records.
#include "vxpr/vx_clock.h"

#include <time.h>

#include "vxpr/vx_errno.h"

// Nanoseconds on the monotonic clock, or 0 when the clock cannot be read; the difference functions
// below read a 0 as "now".
uint64_t VX_ClockNow() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t VX_ClockDiffNs(uint64_t later, uint64_t earlier) {
  // A zero reading is "now": read the clock once so both sides agree.
  if (later == 0 || earlier == 0) {
    const uint64_t now = VX_ClockNow();
    if (later == 0) later = now;
    if (earlier == 0) earlier = now;
  }
  // The unsigned subtraction cast to signed gives a negative result when later precedes earlier:
  // later 5, earlier 8 gives -3.
  return static_cast<int64_t>(later - earlier);
}

// Integer division truncates toward zero, so -1500000 ns gives -1 ms, not -2.
int64_t VX_ClockDiffUs(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000; }
int64_t VX_ClockDiffMs(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000000; }
int64_t VX_ClockDiffS(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000000000; }

namespace vx::clock {

// Any negative count means no limit; 250 ms gives the current reading plus 250000000 ns.
uint64_t DeadlineFromMs(int32_t milliseconds) {
  if (milliseconds < 0) return kForever;
  return VX_ClockNow() + static_cast<uint64_t>(milliseconds) * 1000000u;
}

// The first call on an armed deadline starts its clock, so later calls with the same record share
// one end. A null or infinite record gives kForever.
uint64_t DeadlineEnd(VX_DEADLINE* d) {
  if (d == nullptr || d->state == VX_DEADLINE_INFINITE) return kForever;
  if (d->state == VX_DEADLINE_ARMED) {
    d->start = VX_ClockNow();
    d->state = VX_DEADLINE_STARTED;
  }
  return d->start + static_cast<uint64_t>(d->total_ms) * 1000000u;
}

bool DeadlineValid(const VX_DEADLINE* d) {
  return d->state == VX_DEADLINE_INFINITE || d->state == VX_DEADLINE_ARMED || d->state == VX_DEADLINE_STARTED;
}

}  // namespace vx::clock

int VX_DeadlineInit(VX_DEADLINE* deadline, int32_t milliseconds) {
  if (deadline == nullptr) return VX_EINVAL;
  deadline->start = 0;
  deadline->total_ms = milliseconds < 0 ? -1 : milliseconds;
  deadline->state = milliseconds < 0 ? VX_DEADLINE_INFINITE : VX_DEADLINE_ARMED;
  return VX_SUCCESS;
}

int VX_DeadlineRemaining(VX_DEADLINE* deadline, int32_t* milliseconds) {
  if (deadline == nullptr || milliseconds == nullptr || !vx::clock::DeadlineValid(deadline)) return VX_EINVAL;
  uint64_t end = vx::clock::DeadlineEnd(deadline);
  if (end == vx::clock::kForever) {
    *milliseconds = -1;
    return VX_SUCCESS;
  }
  int64_t left = VX_ClockDiffNs(end, VX_ClockNow());
  *milliseconds = left <= 0 ? 0 : static_cast<int32_t>((left + 999999) / 1000000);  // never under-report
  return VX_SUCCESS;
}

