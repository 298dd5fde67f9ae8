/*
 * Table-driven tests fix the behaviour of the vx string helpers: a bounded copy, integer
 * formatting, 32- and 64-bit integer parsing, a snprintf wrapper that suggests a bigger size,
 * ASCII case-insensitive comparison and wildcard matching. Each table row drives one call and
 * checks both the return code and what the call wrote. The rows cover truncation, a NUL byte that
 * ends the text before a given length, SIZE_MAX as a length that runs up to the NUL, values at the
 * type limits, and bases outside 2..36.
 */
#include "vxpr/vx_string.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vxpr/vx_errno.h"

namespace {

// Size counts the terminator. With size 3, "abc" keeps only "ab" and returns VX_ERANGE, while size
// 4 fits it exactly. A length of 5 over "ab" meets the NUL first, so the call copies "ab" but
// reports VX_ENODATA.
TEST(StrCopy, AlwaysTerminatesAndTellsWhatHappened) {
  struct Case {
    size_t size;
    const char* src;
    size_t length;
    int rc;
    const char* out;
  } cases[] = {
      {8, "abc", SIZE_MAX, VX_SUCCESS, "abc"},
      {4, "abc", SIZE_MAX, VX_SUCCESS, "abc"},
      {3, "abc", SIZE_MAX, VX_ERANGE, "ab"},
      {1, "abc", SIZE_MAX, VX_ERANGE, ""},
      {8, "abcdef", 3, VX_SUCCESS, "abc"},    // length bounds the source
      {3, "abcdef", 3, VX_ERANGE, "ab"},
      {8, "ab", 5, VX_ENODATA, "ab"},         // NUL before the length
      {8, "", 0, VX_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    char dest[8];
    // Filling with 'Z' means a call that leaves the buffer untouched cannot match the expected
    // text by chance.
    memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(VX_StrCopy(dest, c.size, c.src, c.length), c.rc) << c.src << " " << c.size;
    EXPECT_STREQ(dest, c.out) << c.src << " " << c.size;
  }
  char d[4];
  // A null destination or a zero size leaves no room even for the terminator, so both calls are
  // refused with VX_EINVAL.
  EXPECT_EQ(VX_StrCopy(nullptr, 4, "a", SIZE_MAX), VX_EINVAL);
  EXPECT_EQ(VX_StrCopy(d, 0, "a", SIZE_MAX), VX_EINVAL);
}

// The size includes the terminator. INT64_MIN is 20 characters in decimal, so it needs 21 bytes,
// and with 20 bytes the call returns VX_ERANGE and an empty string. Digits above 9 are lowercase:
// 1295 = 35*36 + 35 gives "zz". A negative value in base 16 prints its two's-complement bits with
// no sign, while base 10 keeps the minus sign.
TEST(IntToStr, BasesSignsAndRoom) {
  struct Case {
    int64_t value;
    int base;
    size_t size;
    int rc;
    const char* out;
  } cases[] = {
      {0, 10, 8, VX_SUCCESS, "0"},
      {-42, 10, 8, VX_SUCCESS, "-42"},
      {255, 16, 8, VX_SUCCESS, "ff"},
      {5, 2, 8, VX_SUCCESS, "101"},
      {35, 36, 8, VX_SUCCESS, "z"},
      {1295, 36, 8, VX_SUCCESS, "zz"},
      {INT64_MIN, 10, 21, VX_SUCCESS, "-9223372036854775808"},
      {INT64_MIN, 10, 20, VX_ERANGE, ""},
      {-1, 16, 17, VX_SUCCESS, "ffffffffffffffff"},
      {12345, 10, 6, VX_SUCCESS, "12345"},
      {12345, 10, 5, VX_ERANGE, ""},
      {7, 1, 8, VX_EINVAL, ""},
      {7, 37, 8, VX_EINVAL, ""},
  };
  for (const Case& c : cases) {
    char dest[24];
    memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(VX_IntToStr(c.value, c.base, dest, c.size), c.rc) << c.value << "/" << c.base;
    EXPECT_STREQ(dest, c.out) << c.value << "/" << c.base;
  }
  char dest[16];
  // The 32-bit variant prints -1 in base 16 as 8 digits, which is the width of its own type.
  EXPECT_EQ(VX_Int32ToStr(-1, 16, dest, sizeof dest), VX_SUCCESS);
  EXPECT_STREQ(dest, "ffffffff");
  EXPECT_EQ(VX_Int32ToStr(INT32_MIN, 10, dest, sizeof dest), VX_SUCCESS);
  EXPECT_STREQ(dest, "-2147483648");
}

// Each row goes through both parsers. Text that stops at a bad character gives VX_EILSEQ, keeps
// the value read so far and reports the count consumed ("12x" gives 12 with 2 consumed). Overflow
// gives VX_ERANGE and clamps to the limit for that sign. On 64-bit overflow the count stops before
// the digit that would overflow: 18 of 19 digits, or 19 when a '-' comes first. No digits at all
// gives VX_EINVAL, 0 and 0.
TEST(StrToInt, DigitsSignsStopsAndOverflow) {
  struct Case {
    const char* text;
    size_t length;
    int base;
    bool blanks;
    int rc32;
    int32_t v32;
    int rc64;
    int64_t v64;
    size_t consumed;
  } cases[] = {
      {"12x", SIZE_MAX, 10, false, VX_EILSEQ, 12, VX_EILSEQ, 12, 2},
      {"12345678901", SIZE_MAX, 10, false, VX_ERANGE, INT32_MAX, VX_SUCCESS, 12345678901LL, 11},
      {"2147483647", SIZE_MAX, 10, false, VX_SUCCESS, INT32_MAX, VX_SUCCESS, 2147483647LL, 10},
      {"2147483648", SIZE_MAX, 10, false, VX_ERANGE, INT32_MAX, VX_SUCCESS, 2147483648LL, 10},
      {"-2147483648", SIZE_MAX, 10, false, VX_SUCCESS, INT32_MIN, VX_SUCCESS, -2147483648LL, 11},
      {"-2147483649", SIZE_MAX, 10, false, VX_ERANGE, INT32_MIN, VX_SUCCESS, -2147483649LL, 11},
      {"+7", SIZE_MAX, 10, false, VX_SUCCESS, 7, VX_SUCCESS, 7, 2},
      {"ff", SIZE_MAX, 16, false, VX_SUCCESS, 255, VX_SUCCESS, 255, 2},
      {"FFg", SIZE_MAX, 16, false, VX_EILSEQ, 255, VX_EILSEQ, 255, 2},
      {"Zz", SIZE_MAX, 36, false, VX_SUCCESS, 1295, VX_SUCCESS, 1295, 2},
      {"102", SIZE_MAX, 2, false, VX_EILSEQ, 2, VX_EILSEQ, 2, 2},
      {"12345", 3, 10, false, VX_SUCCESS, 123, VX_SUCCESS, 123, 3},
      {"12\0" "9", 4, 10, false, VX_SUCCESS, 12, VX_SUCCESS, 12, 2},   // a NUL ends the text
      {"", SIZE_MAX, 10, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {"-", SIZE_MAX, 10, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {"x1", SIZE_MAX, 10, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {" 42", SIZE_MAX, 10, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {" \t42 ", SIZE_MAX, 10, true, VX_EILSEQ, 42, VX_EILSEQ, 42, 4},
      {"   ", SIZE_MAX, 10, true, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {"9223372036854775807", SIZE_MAX, 10, false, VX_ERANGE, INT32_MAX, VX_SUCCESS, INT64_MAX, 19},
      {"9223372036854775808", SIZE_MAX, 10, false, VX_ERANGE, INT32_MAX, VX_ERANGE, INT64_MAX, 18},
      {"-9223372036854775808", SIZE_MAX, 10, false, VX_ERANGE, INT32_MIN, VX_SUCCESS, INT64_MIN, 20},
      {"-9223372036854775809", SIZE_MAX, 10, false, VX_ERANGE, INT32_MIN, VX_ERANGE, INT64_MIN, 19},
      {"7", SIZE_MAX, 1, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
      {"7", SIZE_MAX, 37, false, VX_EINVAL, 0, VX_EINVAL, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.text) + " base " + std::to_string(c.base);
    // The sentinels -99 and 99 show that each output was really written. A row that expects a
    // consumed count of 0 proves the parser set the count even when it refused the text.
    int32_t v32 = -99;
    int64_t v64 = -99;
    size_t used64 = 99;
    // The Blank variants skip leading spaces and tabs and count them as consumed: " \t42 "
    // consumes 4 and then stops at the trailing space. The 32-bit call passes nullptr for the
    // count, so only the 64-bit call is checked against the consumed column.
    const int rc32 = c.blanks ? VX_StrToInt32Blank(c.text, c.length, c.base, &v32, nullptr)
                              : VX_StrToInt32(c.text, c.length, c.base, &v32, nullptr);
    const int rc64 = c.blanks ? VX_StrToInt64Blank(c.text, c.length, c.base, &v64, &used64)
                              : VX_StrToInt64(c.text, c.length, c.base, &v64, &used64);
    EXPECT_EQ(rc32, c.rc32) << what;
    EXPECT_EQ(v32, c.v32) << what;
    EXPECT_EQ(rc64, c.rc64) << what;
    EXPECT_EQ(v64, c.v64) << what;
    EXPECT_EQ(used64, c.consumed) << what;
  }
  size_t used = 99;
  // A null value pointer is refused, and the consumed count is still set to 0.
  EXPECT_EQ(VX_StrToInt32("1", SIZE_MAX, 10, nullptr, &used), VX_EINVAL);
  EXPECT_EQ(used, 0u);
}

// When the text fits, the result is its length. When it does not, the result is a suggested size
// of size + size/3 + 1: size 6 gives 9, and a null buffer of size 0 gives 1. A result equal to or
// above the size therefore means the text did not fit.
TEST(Snprintf, FitsOrSuggestsAThirdMore) {
  char buf[64];
  EXPECT_EQ(VX_Snprintf(buf, sizeof buf, "%s=%d", "rc", 42), 5u);
  EXPECT_STREQ(buf, "rc=42");
  EXPECT_EQ(VX_Snprintf(buf, 6, "%s", "exactly"), 6u + 2u + 1u);  // 7 chars need 8 bytes
  EXPECT_STREQ(buf, "exact");
  EXPECT_EQ(VX_Snprintf(buf, 5, "%s", "1234"), 4u);               // exactly fits
  EXPECT_EQ(VX_Snprintf(nullptr, 0, "%s", "x"), 1u);

  // A caller's retry loop reaches the whole text.
  const std::string text(100, 'q');
  // With a start size of 10, the suggestions go 14, 19, 26, 35, 47, 63, 85 and then 114, which
  // holds the 100 characters. That is nine calls, well inside the 20-try limit.
  size_t size = 10;
  std::string out;
  for (int tries = 0; tries < 20; ++tries) {
    std::string dest(size, '\0');
    const size_t r = VX_Snprintf(dest.data(), size, "%s", text.c_str());
    // A result below the size means the whole text and its terminator fit, so r is the text
    // length.
    if (r < size) {
      out.assign(dest.data(), r);
      break;
    }
    EXPECT_EQ(r, size + size / 3 + 1);
    size = r;
  }
  EXPECT_EQ(out, text);
}

// Only the sign of the result is checked. Each row runs in both orders, which checks that swapping
// the sides flips the sign. A length bounds its side, and a NUL found earlier ends that side.
// Bytes above 0x7F are not folded and compare as unsigned values.
TEST(StrCaseCmp, AsciiFoldingWithLengths) {
  struct Case {
    const char* a;
    size_t alen;
    const char* b;
    size_t blen;
    int sign;
  } cases[] = {
      {"Geral", SIZE_MAX, "gERAL", SIZE_MAX, 0},
      {"abc", SIZE_MAX, "abd", SIZE_MAX, -1},
      {"ABD", SIZE_MAX, "abc", SIZE_MAX, 1},
      {"ab", SIZE_MAX, "abc", SIZE_MAX, -1},        // shorter equal prefix first
      {"ABC", SIZE_MAX, "ab", SIZE_MAX, 1},
      {"abcX", 3, "ABCy", 3, 0},                    // lengths bound both sides
      {"abc", 2, "ab", SIZE_MAX, 0},
      {"abc", 3, "abcd", 3, 0},
      {"ab\0z", 4, "AB", SIZE_MAX, 0},               // a NUL ends the text
      {"", SIZE_MAX, "", SIZE_MAX, 0},
      {"", SIZE_MAX, "a", SIZE_MAX, -1},
      {"[", SIZE_MAX, "a", SIZE_MAX, -1},           // '[' is 0x5B: below 'a' after folding, above 'A' before
      {"_", SIZE_MAX, "A", SIZE_MAX, -1},           // '_' 0x5F < 'a' 0x61
      {"\xC9", SIZE_MAX, "\xE9", SIZE_MAX, -1},      // no folding beyond ASCII
      {"\xE9", SIZE_MAX, "z", SIZE_MAX, 1},         // bytes compare unsigned
  };
  for (const Case& c : cases) {
    const int r = VX_StrCaseCmp(c.a, c.alen, c.b, c.blen);
    // (r > 0) - (r < 0) turns a result of any size into -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = VX_StrCaseCmp(c.b, c.blen, c.a, c.alen);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// '*' matches any run of characters, including none, and '?' matches exactly one. An empty pattern
// matches only an empty name. Folding applies only to ASCII letters. The row with many stars and
// no final 'b' makes the matcher try many ways to split the 'a's before it must return false.
TEST(WildMatch, StarsQuestionMarksAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool exact;     // result with case
    bool folded;    // result without regard to case
  } cases[] = {
      {"*", "", true, true},
      {"*", "anything", true, true},
      {"", "", true, true},
      {"", "a", false, false},
      {"?", "", false, false},
      {"?", "a", true, true},
      {"*.ini", "norvask.ini", true, true},
      {"*.ini", "Norvask.INI", false, true},
      {"*.ini", "norvask.ini.bak", false, false},
      {"n*k.i?i", "norvask.ini", true, true},
      {"a*b*c", "aXbYbZc", true, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
      {"**x", "abx", true, true},
      {"ab?", "ab", false, false},
      {"ZUVAN*", "zuvan_log", false, true},
      {"\xC9*", "\xE9t\xE9", false, false},   // no folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VX_WildMatch(c.pattern, c.name, false), c.exact) << c.pattern << " ~ " << c.name;
    EXPECT_EQ(VX_WildMatch(c.pattern, c.name, true), c.folded) << c.pattern << " ~i " << c.name;
  }
  // A null pattern or a null name never matches, even with folding on.
  EXPECT_FALSE(VX_WildMatch(nullptr, "a", true));
  EXPECT_FALSE(VX_WildMatch("a", nullptr, true));
}

}  // namespace
