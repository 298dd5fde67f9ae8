// NSU arithmetic of the transaction log.
#include "basico/nbibllog_nsu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "basico/nbibllog.h"
#include "vxpr/vx_errno.h"

namespace {

// Six decimal digits and NUL ("%06u" of a value below 1000000), without
// the cost of a formatted print on every insert.
void Seis(char nsu[7], uint32_t v) {
  for (int i = 5; i >= 0; --i) {
    nsu[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  nsu[6] = '\0';
}

bool LeNumero(const char* nsu, uint32_t* out) {
  uint32_t n = 0;
  for (int i = 0; i < 6; ++i) {
    if (nsu[i] < '0' || nsu[i] > '9') return false;
    n = n * 10 + static_cast<uint32_t>(nsu[i] - '0');
  }
  *out = n;
  return true;
}

}  // namespace

int NsuDoSlot(uint32_t bits, uint32_t base, int mday, uint32_t* slot, char nsu[7]) {
  uint32_t s = *slot;
  if (bits & LOG_MODO_1M) {
    for (;;) {
      if (s >= 1000000) {
        Seis(nsu, base % 1000000);
        return VX_ENOBUFS;
      }
      uint32_t n = (s + base) % 1000000;
      if (n != 0) {
        Seis(nsu, n);
        *slot = s;
        return VX_SUCCESS;
      }
      ++s;  // 000000 is never handed out: the record takes the next slot
    }
  }
  if (bits & LOG_MODO_500K) {
    // A slot whose NSU would need seven digits is as exhausted as slot
    // 500000: the chronological skip can put the base close to 999999.
    if (s >= 500000 || static_cast<uint64_t>(s) + base > 999999) {
      std::memcpy(nsu, base < 500000 ? "500000" : "000000", 7);
      return VX_ENOBUFS;
    }
    Seis(nsu, (s + base) % 1000000);
    return VX_SUCCESS;
  }
  uint32_t k = s / 10000;
  uint32_t prefixo = k < 3 ? k * 31 + static_cast<uint32_t>(mday) : k + 91;
  if (prefixo > 99) {
    std::memcpy(nsu, "000000", 7);
    return VX_ENOBUFS;
  }
  Seis(nsu, prefixo * 10000 + s % 10000);
  return VX_SUCCESS;
}

int SlotDoNsu(uint32_t bits, uint32_t base, int mday, const char* nsu, uint32_t* slot) {
  uint32_t n;
  if (nsu == nullptr || !LeNumero(nsu, &n)) return VX_EACCES;
  if (bits & LOG_MODO_1M) {
    *slot = n >= base ? n - base : n + 1000000 - base;
    return VX_SUCCESS;
  }
  if (bits & LOG_MODO_500K) {
    if (n <= base) return VX_EACCES;
    *slot = n - base;
    return VX_SUCCESS;
  }
  uint32_t p = n / 10000, q = n % 10000, k;
  uint32_t dia = static_cast<uint32_t>(mday);
  if (p < 32) {
    if (p != dia) return VX_EACCES;
    k = 0;
  } else if (p <= 62) {
    if (p != dia + 31) return VX_EACCES;
    k = 1;
  } else if (p <= 93) {
    if (p != dia + 62) return VX_EACCES;
    k = 2;
  } else {
    k = p - 91;
  }
  *slot = q + k * 10000;
  return VX_SUCCESS;
}

uint32_t IndiceTempo(const struct tm& t) {
  uint32_t seg = static_cast<uint32_t>(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
  // 500000 / 86400 in integer arithmetic: the same truncation without the
  // rounding of a binary fraction.
  return static_cast<uint32_t>(static_cast<uint64_t>(seg) * 500000 / 86400);
}

uint32_t BaseNsu500K(uint32_t bits, const struct tm& t) {
  uint32_t ti = (bits & LOG_SKIP_CRONICO) ? IndiceTempo(t) : 0;
  struct tm meio = t;
  meio.tm_hour = 12;
  meio.tm_min = 0;
  meio.tm_sec = 0;
  meio.tm_isdst = -1;
  time_t quando = mktime(&meio);
  long dia = static_cast<long>(quando / 86400);
  bool impar = (dia % 2) != 0;
  bool invertida = (bits & LOG_PARIDADE_INVERTIDA) != 0;
  return (impar != invertida) ? ti + 500000 : ti;
}

void LimitesEsgotamento(uint32_t bits, uint32_t base, uint32_t* limiar, uint32_t* limite) {
  if (bits & LOG_MODO_1M) {
    *limiar = 800000;
    *limite = 1000000;
  } else if (bits & LOG_MODO_500K) {
    // A base above 500000 (the chronological skip puts it up to 999994)
    // leaves fewer slots than half the range: the file ends where the NSU
    // would need a seventh digit, and the warning comes at the same share
    // of what the base leaves (four fifths, 400000 of 500000).
    *limite = base > 500000 ? 1000000 - std::min<uint32_t>(base, 999999) : 500000;
    *limiar = *limite - *limite / 5;
  } else {
    *limiar = 30000;
    *limite = 90000;
  }
}
