// Time texts: the current or a given time formatted with strftime
// directives, a parser for the same directives, and calendar arithmetic on
// the date layouts of the switch's files.
#ifndef VXPR_VX_TIME_H
#define VXPR_VX_TIME_H

#include <cstddef>
#include <cstdint>
#include <ctime>

// Current local (utc == 0) or universal time formatted with strftime
// directives. VX_ERANGE when the text does not fit.
int VX_TimeFormat(char* out, size_t size, const char* format, int utc);
// The same for a given time in seconds since 1970.
int VX_TimeFormatAt(char* out, size_t size, const char* format, int64_t when, int utc);

enum : uint32_t { VX_TIME_CHECK = 0x1 };  // check ranges, month days and leap years
// Parses text against format: %Y (4 digits), %y (2 digits: 69-99 are 19xx,
// 00-68 20xx), %m %d %H %M %S (2 digits), %a %b (English abbreviations),
// %%, blanks (any run of blanks, also none) and literal characters; the
// whole text must be used (trailing blanks aside). Fields the format lacks:
// the date ones from the current local date, the time ones 0. Mismatch:
// VX_EINVAL; with VX_TIME_CHECK a field out of range (month 1-12, day within
// its month, hour 0-23, minute and second 0-59): VX_ERANGE.
int VX_TimeParse(const char* text, const char* format, uint32_t flags, struct tm* out);

// Parses text in layout (one of the layouts below, else VX_EINVAL), checks
// it, adds seconds as calendar arithmetic and writes the result in the same
// layout. Layouts: "%m%d", "%m%d%y", "%m/%d/%y", "%m%d%Y", "%m%d%H%M%S",
// "%y%m%d", "%y%m%d%H%M%S", "%Y%m%d%H%M%S", "%Y%m%d", "%d%m%Y", "%H%M%S",
// "%d/%m/%Y", "%a %b %d %H:%M:%S %Y\n", "%b %d %H:%M:%S".
int VX_TimeAddSeconds(const char* text, const char* layout, int64_t seconds, char* out, size_t size);

#endif
