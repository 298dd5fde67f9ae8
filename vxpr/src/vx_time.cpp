// Time texts: local or universal time formatted with strftime directives
// in the C locale, parsed back field by field, and calendar arithmetic on
// the layouts the switch's files use.
#include "vxpr/vx_time.h"

#include <cstring>
#include <ctime>
#include <locale.h>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_string.h"
#include "vxpr/vx_trace.h"

namespace {

// The frames keep the runtime's file unit as their source: these functions
// are part of it for every reader of the trace.
constexpr const char* kModule = "vxpr/file";
#define UTIL_FRAME(fn) VX_FRAME(kModule, fn, "vxpr\\src\\vx_fileutil")

// Indexed as struct tm counts them, Sunday and January being 0.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// VX_TimeAddSeconds accepts only these layouts, compared byte for byte, so a caller's layout must
// match an entry exactly, trailing newline included.
const char* const kLayouts[] = {
    "%m%d",          "%m%d%y",   "%m/%d/%y",  "%m%d%Y",   "%m%d%H%M%S",
    "%y%m%d",        "%y%m%d%H%M%S",          "%Y%m%d%H%M%S", "%Y%m%d",
    "%d%m%Y",        "%H%M%S",   "%d/%m/%Y",  "%a %b %d %H:%M:%S %Y\n", "%b %d %H:%M:%S",
};

// A blank in the format skips any run of these in the text, including an empty run.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads exactly n digits and advances p only on success; for p at "0712" and n 2 it yields 7 and
// leaves p at "12". A non-digit or the NUL within n bytes fails.
bool Digits(const char*& p, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  p += n;
  *value = v;
  return true;
}

// Compares three bytes ignoring ASCII case; a text shorter than three bytes matches no name. p
// advances by three only on a match.
int NameIndex(const char*& p, const char* const* names, int count) {
  for (int i = 0; i < count; i++) {
    if (VX_StrCaseCmp(p, 3, names[i], 3) == 0) {
      p += 3;
      return i;
    }
  }
  return -1;
}

// For example, 1900 is not a leap year, while 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; the range check ahead of the only call ensures this.
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// strftime in the C locale, whatever the process locale is, so that %a and
// %b always write the English names the parser reads.
size_t FormatC(char* out, size_t size, const char* format, const struct tm* tm) {
  // Created once, on the first call; if newlocale fails, plain strftime under the process locale
  // is used.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale ? strftime_l(out, size, format, tm, c_locale) : strftime(out, size, format, tm);
}

}  // namespace

// A text that does not fit gives VX_ERANGE and an empty out. An empty format returns success,
// because strftime returning 0 is then legitimate.
int VX_TimeFormatAt(char* out, size_t size, const char* format, int64_t when, int utc) {
  UTIL_FRAME("VX_TimeFormatAt");
  if (out == nullptr || size == 0 || format == nullptr) return VX_EINVAL;
  out[0] = '\0';
  time_t t = static_cast<time_t>(when);
  struct tm tm;
  if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return VX_ERANGE;
  if (FormatC(out, size, format, &tm) == 0 && format[0] != '\0') {
    out[0] = '\0';
    return VX_ERANGE;
  }
  return VX_SUCCESS;
}

int VX_TimeFormat(char* out, size_t size, const char* format, int utc) {
  UTIL_FRAME("VX_TimeFormat");
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Whole seconds of the wall clock; the nanoseconds are dropped.
  return VX_TimeFormatAt(out, size, format, now.tv_sec, utc);
}

// Walks format and text together: each directive reads a fixed width, and plain characters must
// match. Missing year, month or day come from today's local date, and a missing time of day is 0.
int VX_TimeParse(const char* text, const char* format, uint32_t flags, struct tm* out) {
  UTIL_FRAME("VX_TimeParse");
  if (text == nullptr || format == nullptr || out == nullptr || (flags & ~VX_TIME_CHECK)) return VX_EINVAL;
  int year = -1, mon = -1, mday = -1, hour = 0, min = 0, sec = 0;
  const char* p = text;
  for (const char* f = format; *f; f++) {
    if (IsBlank(*f)) {
      while (IsBlank(*p)) p++;
      continue;
    }
    if (*f != '%') {
      if (*p != *f) return VX_EINVAL;
      p++;
      continue;
    }
    int v = 0;
    switch (*++f) {
      case 'Y': if (!Digits(p, 4, &year)) return VX_EINVAL; break;
      case 'y':
        if (!Digits(p, 2, &v)) return VX_EINVAL;
        // Two-digit years pivot at 69: 69 reads as 1969 and 68 as 2068.
        year = v >= 69 ? 1900 + v : 2000 + v;
        break;
      case 'm': if (!Digits(p, 2, &mon)) return VX_EINVAL; break;
      case 'd': if (!Digits(p, 2, &mday)) return VX_EINVAL; break;
      case 'H': if (!Digits(p, 2, &hour)) return VX_EINVAL; break;
      case 'M': if (!Digits(p, 2, &min)) return VX_EINVAL; break;
      case 'S': if (!Digits(p, 2, &sec)) return VX_EINVAL; break;
      // The weekday name is checked but not kept; the weekday comes from the date below.
      case 'a': if (NameIndex(p, kDayNames, 7) < 0) return VX_EINVAL; break;
      case 'b':
        v = NameIndex(p, kMonthNames, 12);
        if (v < 0) return VX_EINVAL;
        mon = v + 1;
        break;
      case '%':
        if (*p != '%') return VX_EINVAL;
        p++;
        break;
      default: return VX_EINVAL;  // a directive this parser does not know, or a lone '%'
    }
  }
  while (IsBlank(*p)) p++;
  // Trailing blanks are allowed; anything else left over fails.
  if (*p != '\0') return VX_EINVAL;

  if (year < 0 || mon < 0 || mday < 0) {
    time_t t = time(nullptr);
    struct tm now;
    localtime_r(&t, &now);
    if (year < 0) year = now.tm_year + 1900;
    if (mon < 0) mon = now.tm_mon + 1;
    if (mday < 0) mday = now.tm_mday;
  }
  // Without VX_TIME_CHECK, out-of-range fields such as month 13 are stored as written.
  if (flags & VX_TIME_CHECK) {
    if (mon < 1 || mon > 12 || mday < 1 || mday > DaysInMonth(year, mon) || hour > 23 || min > 59 || sec > 59)
      return VX_ERANGE;
  }
  struct tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = mday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  struct tm norm = tm;
  // Only a copy is normalized, so out keeps the parsed fields even where unchecked values would
  // roll over.
  timegm(&norm);  // weekday and day of the year
  tm.tm_wday = norm.tm_wday;
  tm.tm_yday = norm.tm_yday;
  tm.tm_isdst = -1;
  *out = tm;
  return VX_SUCCESS;
}

// Example: text "1231", layout "%m%d", 86400 seconds gives 31 December of the current year plus
// one day, written back as "0101".
int VX_TimeAddSeconds(const char* text, const char* layout, int64_t seconds, char* out, size_t size) {
  UTIL_FRAME("VX_TimeAddSeconds");
  if (text == nullptr || layout == nullptr || out == nullptr || size == 0) return VX_EINVAL;
  out[0] = '\0';
  bool known = false;
  // Scans the whole list; only whether some entry matched counts.
  for (const char* l : kLayouts) known = known || strcmp(l, layout) == 0;
  if (!known) return VX_EINVAL;
  struct tm tm;
  int rc = VX_TimeParse(text, layout, VX_TIME_CHECK, &tm);
  if (rc != VX_SUCCESS) return rc;
  // Calendar arithmetic on the text as written: no daylight-saving jumps.
  int64_t t = timegm(&tm);
  int64_t sum;
  // Overflow of the sum gives VX_ERANGE before any text is written.
  if (__builtin_add_overflow(t, seconds, &sum)) return VX_ERANGE;
  time_t st = static_cast<time_t>(sum);
  struct tm res;
  if (gmtime_r(&st, &res) == nullptr) return VX_ERANGE;
  // A result that does not fit in size with its terminator gives VX_ERANGE and an empty out.
  if (FormatC(out, size, layout, &res) == 0) {
    out[0] = '\0';
    return VX_ERANGE;
  }
  return VX_SUCCESS;
}
