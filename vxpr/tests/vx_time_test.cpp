/*
 * Tests for the time helpers. VX_TimeParse reads text by strftime-style directives into a struct
 * tm and can check the ranges of the fields it reads. VX_TimeAddSeconds shifts a timestamp given
 * in one of a fixed set of layouts and writes it back in the same layout. VX_TimeFormat and
 * VX_TimeFormatAt render the current time, or a given time, in UTC or in the local zone. The tests
 * are table-driven: each row names the input, the format and the expected result code. The format
 * test changes TZ for the whole process and restores it before it returns.
 */
#include "vxpr/vx_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "vxpr/vx_errno.h"

namespace {

TEST(FileTime, ParseChecksRangesMonthsAndLeapYears) {
  // The fields read back follow the result; a case that fails leaves them out.
  struct Case {
    const char* text, *format;
    int rc, year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
  };
  // These short aliases keep the table rows narrow.
  const int OK = VX_SUCCESS, RANGE = VX_ERANGE, BAD = VX_EINVAL;
  const Case cases[] = {
      {"20240229", "%Y%m%d", OK, 2024, 2, 29, 0, 0, 0},
      {"20000229", "%Y%m%d", OK, 2000, 2, 29, 0, 0, 0},    // divisible by 400
      {"19000229", "%Y%m%d", RANGE},                        // divisible by 100 only
      {"20230229", "%Y%m%d", RANGE},
      {"20230228", "%Y%m%d", OK, 2023, 2, 28, 0, 0, 0},
      {"20230431", "%Y%m%d", RANGE},
      {"20230131", "%Y%m%d", OK, 2023, 1, 31, 0, 0, 0},
      {"20231301", "%Y%m%d", RANGE},
      {"20230001", "%Y%m%d", RANGE},
      {"20230100", "%Y%m%d", RANGE},
      {"235959", "%H%M%S", OK, -1, -1, -1, 23, 59, 59},
      {"240000", "%H%M%S", RANGE},
      {"236000", "%H%M%S", RANGE},
      {"235960", "%H%M%S", RANGE},
      {"690101", "%y%m%d", OK, 1969, 1, 1, 0, 0, 0},
      {"680101", "%y%m%d", OK, 2068, 1, 1, 0, 0, 0},
      {"000229", "%y%m%d", OK, 2000, 2, 29, 0, 0, 0},
      {"12/31/99", "%m/%d/%y", OK, 1999, 12, 31, 0, 0, 0},
      {"12-31-99", "%m/%d/%y", BAD},
      {"2023011", "%Y%m%d", BAD},                           // too few digits
      {"202301011", "%Y%m%d", BAD},                         // text left over
      {"2023a101", "%Y%m%d", BAD},
      {"100%", "%H%M%%", BAD},
      {"1000%", "%H%M%%", OK, -1, -1, -1, 10, 0, 0},
      {"  Mar   5x", "%b %dx", BAD},                        // %d takes two digits
      {"mar 05 10:11:12  ", " %b %d %H:%M:%S", OK, -1, 3, 5, 10, 11, 12},
      {"Thu Feb 29 23:59:59 2024\n", "%a %b %d %H:%M:%S %Y\n", OK, 2024, 2, 29, 23, 59, 59},
      {"Xyz Feb 29 23:59:59 2024\n", "%a %b %d %H:%M:%S %Y\n", BAD},
      {"20230101", "%Y%m%j", BAD},                          // unknown directive
      {"2023", "%Y%", BAD},
  };
  // Fields missing from the format are filled from today's local date, so the expected values are
  // taken from localtime.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  for (const Case& c : cases) {
    struct tm tm;
    int rc = VX_TimeParse(c.text, c.format, VX_TIME_CHECK, &tm);
    EXPECT_EQ(rc, c.rc) << c.text << " / " << c.format;
    // Fields are compared only when both the call and the case expect success.
    if (rc != VX_SUCCESS || c.rc != VX_SUCCESS) continue;
    // -1: not in the format, so today's local date.
    EXPECT_EQ(tm.tm_year + 1900, c.year >= 0 ? c.year : local.tm_year + 1900) << c.text;
    EXPECT_EQ(tm.tm_mon + 1, c.mon >= 0 ? c.mon : local.tm_mon + 1) << c.text;
    EXPECT_EQ(tm.tm_mday, c.mday >= 0 ? c.mday : local.tm_mday) << c.text;
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.min);
    EXPECT_EQ(tm.tm_sec, c.sec);
  }
  // Without the check, values outside the ranges pass through as written.
  struct tm tm;
  // Without VX_TIME_CHECK, month 13 and day 45 pass through unchanged. tm_mon counts from zero, so
  // month 13 becomes 12.
  ASSERT_EQ(VX_TimeParse("20231345", "%Y%m%d", 0, &tm), VX_SUCCESS);
  EXPECT_EQ(tm.tm_mon, 12);
  EXPECT_EQ(tm.tm_mday, 45);
  // The flag value 0x2 is refused.
  EXPECT_EQ(VX_TimeParse("2023", "%Y", 0x2, &tm), VX_EINVAL);
  // The weekday is worked out: 29 Feb 2024 was a Thursday.
  ASSERT_EQ(VX_TimeParse("20240229", "%Y%m%d", VX_TIME_CHECK, &tm), VX_SUCCESS);
  // tm_wday counts Sunday as 0, so Thursday is 4.
  EXPECT_EQ(tm.tm_wday, 4);
}

TEST(FileTime, AddSecondsInTheNamedLayouts) {
  struct Case {
    const char* text, *layout;
    int64_t seconds;
    int rc;
    const char* out;
  };
  // The rows cover carries across day, month and year, and leap days. For example, 28/02/1900 plus
  // one day gives 01/03/1900, because 1900 is divisible by 100 but not by 400. For %y, 99 plus one
  // second rolls over to 00.
  const Case cases[] = {
      {"20231231235959", "%Y%m%d%H%M%S", 1, VX_SUCCESS, "20240101000000"},
      {"20240101000000", "%Y%m%d%H%M%S", -1, VX_SUCCESS, "20231231235959"},
      {"022824", "%m%d%y", 86400, VX_SUCCESS, "022924"},
      {"022823", "%m%d%y", 86400, VX_SUCCESS, "030123"},
      {"02/28/00", "%m/%d/%y", 86400, VX_SUCCESS, "02/29/00"},
      {"28/02/1900", "%d/%m/%Y", 86400, VX_SUCCESS, "01/03/1900"},
      {"01012024", "%d%m%Y", -86400, VX_SUCCESS, "31122023"},
      {"12312023", "%m%d%Y", 86400 * 366, VX_SUCCESS, "12312024"},
      {"991231235959", "%y%m%d%H%M%S", 1, VX_SUCCESS, "000101000000"},
      {"240229", "%y%m%d", 86400 * 365, VX_SUCCESS, "250228"},
      {"20240310", "%Y%m%d", 86400, VX_SUCCESS, "20240311"},
      {"235959", "%H%M%S", 1, VX_SUCCESS, "000000"},
      {"Thu Feb 29 23:59:59 2024\n", "%a %b %d %H:%M:%S %Y\n", 1, VX_SUCCESS, "Fri Mar 01 00:00:00 2024\n"},
      {"Dec 31 23:59:30", "%b %d %H:%M:%S", 45, VX_SUCCESS, "Jan 01 00:00:15"},
      {"20230229", "%Y%m%d", 1, VX_ERANGE, ""},
      {"2023-01-01", "%Y-%m-%d", 1, VX_EINVAL, ""},  // not a named layout
      {"2023010", "%Y%m%d", 1, VX_EINVAL, ""},
  };
  // A failing case expects an empty string in out, so the function must write one on error.
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(VX_TimeAddSeconds(c.text, c.layout, c.seconds, out, sizeof out), c.rc) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
  // "%m%d" has no year: the current one decides about 29 February.
  char out[16];
  // 0310 minus one day is 0309 in any year, so the result does not depend on the date of the run.
  ASSERT_EQ(VX_TimeAddSeconds("0310", "%m%d", -86400, out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "0309");
  // 14 bytes has no room for the terminator after 14 digits, so the call gives VX_ERANGE.
  EXPECT_EQ(VX_TimeAddSeconds("20231231235959", "%Y%m%d%H%M%S", 1, out, 14), VX_ERANGE);
  // Adding INT64_MAX seconds overflows and gives VX_ERANGE.
  EXPECT_EQ(VX_TimeAddSeconds("20231231235959", "%Y%m%d%H%M%S", INT64_MAX, out, sizeof out), VX_ERANGE);
}

TEST(FileTime, FormatFollowsTz) {
  const char* old_tz = getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "XYZ3", 1);  // three hours west of UTC, no daylight saving
  // tzset makes the C library read TZ again before the calls below.
  tzset();
  char out[64];
  // A last argument of 1 formats in UTC, so time 0 gives 19700101000000. With 0 it formats in
  // local time, three hours earlier.
  ASSERT_EQ(VX_TimeFormatAt(out, sizeof out, "%Y%m%d%H%M%S", 0, 1), VX_SUCCESS);
  EXPECT_STREQ(out, "19700101000000");
  ASSERT_EQ(VX_TimeFormatAt(out, sizeof out, "%Y%m%d%H%M%S", 0, 0), VX_SUCCESS);
  EXPECT_STREQ(out, "19691231210000");
  // 5 bytes cannot hold 8 digits and a terminator. The test expects out to be left empty.
  EXPECT_EQ(VX_TimeFormatAt(out, 5, "%Y%m%d", 0, 1), VX_ERANGE);
  EXPECT_STREQ(out, "");

  // The current time, both ways, differs by the zone's three hours (read
  // again if the hour turned between the readings).
  for (int tries = 0; tries < 5; tries++) {
    char utc1[32], local[32], utc2[32];
    ASSERT_EQ(VX_TimeFormat(utc1, sizeof utc1, "%Y%m%d%H", 1), VX_SUCCESS);
    ASSERT_EQ(VX_TimeFormat(local, sizeof local, "%Y%m%d%H", 0), VX_SUCCESS);
    ASSERT_EQ(VX_TimeFormat(utc2, sizeof utc2, "%Y%m%d%H", 1), VX_SUCCESS);
    // Different UTC readings mean the hour changed between the calls, so the readings are taken
    // again.
    if (strcmp(utc1, utc2) != 0) continue;
    // The hour difference is taken mod 24. For example, UTC 01 and local 22 give (1 - 22 + 24) %
    // 24 = 3.
    EXPECT_EQ((atoi(utc1 + 8) - atoi(local + 8) + 24) % 24, 3);
    break;
  }
  // Restores the caller's TZ, or removes it if there was none, and tzset applies the change.
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
