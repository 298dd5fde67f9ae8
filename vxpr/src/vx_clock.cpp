// Monotonic clock readings and their differences.
#include "vxpr/vx_clock.h"

#include <time.h>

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
  return static_cast<int64_t>(later - earlier);
}

int64_t VX_ClockDiffUs(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000; }
int64_t VX_ClockDiffMs(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000000; }
int64_t VX_ClockDiffS(uint64_t later, uint64_t earlier) { return VX_ClockDiffNs(later, earlier) / 1000000000; }
