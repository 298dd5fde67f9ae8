// The runtime's monotonic clock: nanoseconds from CLOCK_MONOTONIC, which
// never jumps with the wall clock. Time-outs of runtime waits, the INI cache
// and the web-service pools are measured with it, and the deadlines of the
// waits of condition variables and semaphores are points on it.
#ifndef VXPR_VX_CLOCK_H
#define VXPR_VX_CLOCK_H

#include <cstdint>

// Current reading in nanoseconds; 0 when the clock cannot be read.
uint64_t VX_ClockNow();

// later - earlier in the unit asked for. A zero reading on either side stands
// for now, so VX_ClockDiffMs(0, start) is the time elapsed since start.
// Negative when later is before earlier.
int64_t VX_ClockDiffNs(uint64_t later, uint64_t earlier);
int64_t VX_ClockDiffUs(uint64_t later, uint64_t earlier);
int64_t VX_ClockDiffMs(uint64_t later, uint64_t earlier);
int64_t VX_ClockDiffS(uint64_t later, uint64_t earlier);

// Deadline records: waits that resume after a wake-up wait only what is left.
enum : uint32_t {
  VX_DEADLINE_INFINITE = 0xC0FFF0,
  VX_DEADLINE_ARMED = 0xC0FFEE,
  VX_DEADLINE_STARTED = 0xC0FFEF,
};

struct VX_DEADLINE {
  uint64_t start;      // monotonic reading of the first wait
  int32_t total_ms;
  uint32_t state;
};
static_assert(sizeof(VX_DEADLINE) == 16, "VX_DEADLINE layout");

// Below zero: infinite.
int VX_DeadlineInit(VX_DEADLINE* deadline, int32_t milliseconds);
// Milliseconds still to wait (0 once passed, -1 for infinite), rounded up;
// starts the clock of an armed record as a wait does.
int VX_DeadlineRemaining(VX_DEADLINE* deadline, int32_t* milliseconds);

// Helpers of the runtime's own waits.
namespace vx::clock {

// No time limit for the waits that take an absolute end.
inline constexpr uint64_t kForever = UINT64_MAX;

// Absolute monotonic time milliseconds from now; kForever below zero.
uint64_t DeadlineFromMs(int32_t milliseconds);

// Absolute monotonic time at which a deadline record ends (kForever when
// infinite); starts an armed record.
uint64_t DeadlineEnd(VX_DEADLINE* deadline);

// Whether the record is in one of its three states (one that was never
// initialised is not).
bool DeadlineValid(const VX_DEADLINE* deadline);

}  // namespace vx::clock

#endif
