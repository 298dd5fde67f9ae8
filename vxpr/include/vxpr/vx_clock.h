// The runtime's monotonic clock: nanoseconds from CLOCK_MONOTONIC, which
// never jumps with the wall clock. Time-outs of runtime waits, the INI cache
// and the web-service pools are measured with it.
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

#endif
