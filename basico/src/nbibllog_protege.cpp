// Scrambling of the card number field on disk.
#include "basico/nbibllog_protege.h"

#include <utility>

namespace {

// The byte swaps walk from both ends towards the middle in steps of s; the
// middle byte never moves, so s can be taken from it on either side.
void Troca(uint8_t* c, size_t n) {
  size_t m = n - 1;
  size_t h = m / 2;
  size_t s = c[h] % 3 + 1;
  for (size_t i = 1; i < h; i += s) {
    size_t j = m - (i - 1);
    if (j != h) std::swap(c[i], c[j]);
  }
}

}  // namespace

void ProtegeCampo(uint8_t* c, size_t n, int protege) {
  if (c == nullptr || n == 0) return;
  size_t m = n - 1;
  if (protege) {
    if (c[0] < '0' || c[0] > '9') return;
    Troca(c, n);
    uint8_t d = c[0] & 15;
    c[0] = static_cast<uint8_t>('a' + d);
    uint8_t x = d;
    for (size_t i = 1; i <= m; ++i) {
      x = static_cast<uint8_t>((((x ^ d) + c[i] + 1) ^ 0x13) + 0x68);
      c[i] = x;
    }
    return;
  }
  if (c[0] < 'a' || c[0] > 'j') return;
  uint8_t d = static_cast<uint8_t>(c[0] - 'a');
  c[0] = static_cast<uint8_t>('0' + d);
  uint8_t p = d;
  for (size_t i = 1; i <= m; ++i) {
    uint8_t sc = c[i];
    c[i] = static_cast<uint8_t>(((sc - 0x68) ^ 0x13) - (p ^ d) - 1);
    p = sc;
  }
  Troca(c, n);
}
