// Keccak-f[1600] and a byte-oriented sponge over it: the mixing core of the
// runtime's random source. Internal to the runtime.
#ifndef VXPR_SRC_VX_KECCAK_H
#define VXPR_SRC_VX_KECCAK_H

#include <cstddef>
#include <cstdint>

namespace vx {

// The 24-round permutation of the 1600-bit state (25 lanes, lane x + 5y).
void KeccakF1600(uint64_t lanes[25]);

// Sponge with rate bytes of the state exposed to input and output. The
// state is little-endian bytes over the lanes, as the standard defines.
struct KeccakSponge {
  uint64_t lanes[25];
  size_t rate;   // bytes, a multiple of 8 below 200
  size_t pos;    // next byte of the rate part to absorb into or squeeze from
};

void KeccakInit(KeccakSponge* s, size_t rate);
void KeccakAbsorb(KeccakSponge* s, const void* data, size_t n);
// Pads with the domain bits (0x06 for SHA-3, 0x1F for SHAKE) and the final
// bit, permutes, and turns the sponge to squeezing.
void KeccakFinish(KeccakSponge* s, uint8_t domain);
void KeccakSqueeze(KeccakSponge* s, void* out, size_t n);

// SHA3-256 of a byte string: lets the permutation be checked against the
// published test vectors.
void Sha3_256(const void* data, size_t n, uint8_t digest[32]);

}  // namespace vx

#endif
