// The runtime's random source: a Keccak sponge under a lock, seeded from the
// system's generator, the clocks and the time. Used for temporary names.
#ifndef VXPR_VX_RANDOM_H
#define VXPR_VX_RANDOM_H

#include <cstddef>
#include <cstdint>

uint32_t VX_Random32();
int VX_RandomBytes(void* dest, size_t n);

#endif
