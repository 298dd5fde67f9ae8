// Small text and number functions. Case folding is ASCII only: texts of the
// system are single-byte Windows-1252 and must compare the same whatever
// locale the process runs under.
#include "vxpr/vx_string.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "vxpr/vx_errno.h"

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Length of a text given a byte budget; SIZE_MAX means "up to the NUL". A
// NUL inside the budget ends the text too.
size_t TextLength(const char* s, size_t length) {
  if (!s) return 0;
  return length == SIZE_MAX ? strlen(s) : strnlen(s, length);
}

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Fold(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

int UnsignedToStr(uint64_t magnitude, bool negative, int base, char* dest, size_t size) {
  if (!dest) return VX_EINVAL;
  if (base < 2 || base > 36) {
    if (size) dest[0] = '\0';
    return VX_EINVAL;
  }
  char tmp[72];
  size_t n = 0;
  do {
    tmp[n++] = kDigits[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude);
  if (negative) tmp[n++] = '-';
  if (n + 1 > size) {
    if (size) dest[0] = '\0';
    return VX_ERANGE;
  }
  for (size_t i = 0; i < n; ++i) dest[i] = tmp[n - 1 - i];
  dest[n] = '\0';
  return VX_SUCCESS;
}

// Parses [sign]digits within [text, text+length) stopping at a NUL. The
// magnitude limit is max for a positive number and max + 1 for a negative.
int ParseInt(const char* text, size_t length, int base, bool skip_blanks, int64_t min, int64_t max,
             int64_t* value, size_t* consumed) {
  if (consumed) *consumed = 0;
  if (!value) return VX_EINVAL;
  *value = 0;
  if (!text || base < 2 || base > 36) return VX_EINVAL;
  const size_t len = TextLength(text, length);
  size_t i = 0;
  if (skip_blanks)
    while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  uint64_t acc = 0;
  size_t digits = 0;
  int rc = VX_SUCCESS;
  for (; i < len; ++i) {
    const int d = DigitValue(static_cast<unsigned char>(text[i]));
    if (d >= base) {
      rc = VX_EILSEQ;
      break;
    }
    if (acc > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      // Saturate so that a caller who ignores the code still gets the
      // nearest representable value rather than a wrapped one.
      *value = negative ? min : max;
      if (consumed) *consumed = i;
      return VX_ERANGE;
    }
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    ++digits;
  }
  if (consumed) *consumed = digits ? i : 0;
  if (!digits) return VX_EINVAL;
  *value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return rc;
}

int ToInt32(const char* text, size_t length, int base, bool blanks, int32_t* value, size_t* consumed) {
  if (!value) {
    if (consumed) *consumed = 0;
    return VX_EINVAL;
  }
  int64_t v = 0;
  const int rc = ParseInt(text, length, base, blanks, INT32_MIN, INT32_MAX, &v, consumed);
  *value = static_cast<int32_t>(v);
  return rc;
}

}  // namespace

int VX_StrCopy(char* dest, size_t size, const char* src, size_t length) {
  if (!dest || !size) return VX_EINVAL;
  if (!src) {
    dest[0] = '\0';
    return VX_EINVAL;
  }
  const size_t n = TextLength(src, length);
  if (n >= size) {
    memcpy(dest, src, size - 1);
    dest[size - 1] = '\0';
    return VX_ERANGE;
  }
  memcpy(dest, src, n);
  dest[n] = '\0';
  return (length != SIZE_MAX && n < length) ? VX_ENODATA : VX_SUCCESS;
}

int VX_IntToStr(int64_t value, int base, char* dest, size_t size) {
  // Only decimal text carries a sign; other bases show the two's-complement
  // bit pattern, as a hexadecimal dump would.
  if (base == 10 && value < 0)
    return UnsignedToStr(0 - static_cast<uint64_t>(value), true, base, dest, size);
  return UnsignedToStr(static_cast<uint64_t>(value), false, base, dest, size);
}

int VX_Int32ToStr(int32_t value, int base, char* dest, size_t size) {
  if (base == 10 && value < 0)
    return UnsignedToStr(0 - static_cast<uint64_t>(static_cast<int64_t>(value)), true, base, dest, size);
  return UnsignedToStr(static_cast<uint32_t>(value), false, base, dest, size);
}

int VX_StrToInt32(const char* text, size_t length, int base, int32_t* value, size_t* consumed) {
  return ToInt32(text, length, base, false, value, consumed);
}

int VX_StrToInt64(const char* text, size_t length, int base, int64_t* value, size_t* consumed) {
  return ParseInt(text, length, base, false, INT64_MIN, INT64_MAX, value, consumed);
}

int VX_StrToInt32Blank(const char* text, size_t length, int base, int32_t* value, size_t* consumed) {
  return ToInt32(text, length, base, true, value, consumed);
}

int VX_StrToInt64Blank(const char* text, size_t length, int base, int64_t* value, size_t* consumed) {
  return ParseInt(text, length, base, true, INT64_MIN, INT64_MAX, value, consumed);
}

size_t VX_Vsnprintf(char* dest, size_t size, const char* format, va_list args) {
  if (!format) {
    if (dest && size) dest[0] = '\0';
    return 0;
  }
  const int n = vsnprintf(size ? dest : nullptr, size, format, args);
  if (n < 0) {
    if (dest && size) dest[0] = '\0';
    return 0;
  }
  if (static_cast<size_t>(n) < size) return static_cast<size_t>(n);
  // Cut: suggest a third more room; the caller retries until the result is
  // below the size it gave.
  return size + size / 3 + 1;
}

size_t VX_Snprintf(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t r = VX_Vsnprintf(dest, size, format, args);
  va_end(args);
  return r;
}

int VX_StrCaseCmp(const char* a, size_t alen, const char* b, size_t blen) {
  const size_t na = TextLength(a, alen);
  const size_t nb = TextLength(b, blen);
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = Fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

bool VX_WildMatch(const char* pattern, const char* name, bool ignore_case) {
  if (!pattern || !name) return false;
  auto same = [ignore_case](unsigned char p, unsigned char n) {
    return ignore_case ? Fold(p) == Fold(n) : p == n;
  };
  // Greedy match with one back-track point: the last '*' seen. Every
  // pattern runs in time proportional to pattern length times name length,
  // whatever the number of stars.
  const char* star = nullptr;
  const char* resume = nullptr;
  const char* p = pattern;
  const char* n = name;
  while (*n) {
    if (*p == '*') {
      star = ++p;
      resume = n;
    } else if (*p && (*p == '?' || same(static_cast<unsigned char>(*p), static_cast<unsigned char>(*n)))) {
      ++p;
      ++n;
    } else if (star) {
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}
