// Keccak-f[1600] permutation and sponge.
#include "vx_keccak.h"

#include <cstring>

namespace vx {

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

// rho rotation amounts and pi destinations, in the order the combined
// rho-pi step visits the lanes starting from lane 1.
constexpr int kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// Every caller passes an amount from 1 to 63 (kRho, or 1 in theta), so neither shift is ever by
// 64.
inline uint64_t Rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

inline void XorByte(uint64_t lanes[25], size_t i, uint8_t b) {
  // Byte i of the state sits in lane i/8 at bit 8*(i%8), little-endian; e.g. i = 13 lands in lane
  // 1, bits 40 to 47.
  lanes[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}

inline uint8_t GetByte(const uint64_t lanes[25], size_t i) {
  return static_cast<uint8_t>(lanes[i / 8] >> (8 * (i % 8)));
}

}  // namespace

void KeccakF1600(uint64_t lanes[25]) {
  uint64_t* st = lanes;
  uint64_t bc[5];
  for (int round = 0; round < 24; ++round) {
    // theta
    for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    for (int i = 0; i < 5; ++i) {
      // Each column takes the parity of column i-1 XOR the parity of column i+1 rotated by 1;
      // (i+4)%5 gives i-1 without going negative.
      const uint64_t t = bc[(i + 4) % 5] ^ Rotl(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    // rho and pi
    uint64_t t = st[1];
    // One cycle visits all 24 lanes except lane 0; t carries the lane displaced at each
    // destination, so no second copy of the state is needed.
    for (int i = 0; i < 24; ++i) {
      const int j = kPi[i];
      const uint64_t next = st[j];
      st[j] = Rotl(t, kRho[i]);
      t = next;
    }
    // chi
    for (int j = 0; j < 25; j += 5) {
      // The row is copied first because chi reads neighbours that the next loop overwrites.
      for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
      for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    // iota
    st[0] ^= kRoundConstants[round];
  }
}

void KeccakInit(KeccakSponge* s, size_t rate) {
  memset(s->lanes, 0, sizeof s->lanes);
  s->rate = rate;
  s->pos = 0;
}

void KeccakAbsorb(KeccakSponge* s, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    XorByte(s->lanes, s->pos++, p[i]);
    // The sponge permutes as soon as a full rate block is absorbed, so pos stays below rate
    // between calls.
    if (s->pos == s->rate) {
      KeccakF1600(s->lanes);
      s->pos = 0;
    }
  }
}

void KeccakFinish(KeccakSponge* s, uint8_t domain) {
  // When pos is rate-1, both pads fall on the same byte and combine, e.g. 0x06 and 0x80 give 0x86.
  XorByte(s->lanes, s->pos, domain);
  XorByte(s->lanes, s->rate - 1, 0x80);
  KeccakF1600(s->lanes);
  s->pos = 0;
}

void KeccakSqueeze(KeccakSponge* s, void* out, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < n; ++i) {
    // The permutation runs lazily, before a read, so KeccakFinish's permutation supplies the first
    // rate bytes.
    if (s->pos == s->rate) {
      KeccakF1600(s->lanes);
      s->pos = 0;
    }
    p[i] = GetByte(s->lanes, s->pos++);
  }
}

void Sha3_256(const void* data, size_t n, uint8_t digest[32]) {
  KeccakSponge s;
  // 136 is the 200 state bytes minus twice the 32-byte digest.
  KeccakInit(&s, 136);
  KeccakAbsorb(&s, data, n);
  KeccakFinish(&s, 0x06);
  KeccakSqueeze(&s, digest, 32);
}

}  // namespace vx
