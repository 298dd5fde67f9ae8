// Small text and number functions of the runtime.
#ifndef VXPR_VX_STRING_H
#define VXPR_VX_STRING_H

#include <cstddef>
#include <cstdint>
#include <cstdarg>

// Bounded copy of at most length bytes (SIZE_MAX: up to the NUL); always
// NUL-terminates. VX_ERANGE when cut, VX_ENODATA when a NUL came before
// length, VX_EINVAL for a missing destination or size 0.
int VX_StrCopy(char* dest, size_t size, const char* src, size_t length);

// Integer to text in base 2..36 (lower-case digits; '-' only in base 10,
// other bases show the two's-complement pattern of the value's width).
// VX_EINVAL for another base or a missing dest, VX_ERANGE when size is too
// small (dest then holds "" when size > 0).
int VX_IntToStr(int64_t value, int base, char* dest, size_t size);
int VX_Int32ToStr(int32_t value, int base, char* dest, size_t size);

// Text to integer over length bytes (SIZE_MAX: up to the NUL; a NUL inside
// length also ends the text), optional sign, letters of either case.
// VX_EINVAL without digits or a bad base (value 0); VX_EILSEQ at the first
// non-digit (value so far still stored); VX_ERANGE on overflow (value
// saturated to the type's limit). *consumed, when given, receives the bytes
// used. The Blank forms skip leading spaces and tabs first.
int VX_StrToInt32(const char* text, size_t length, int base, int32_t* value, size_t* consumed);
int VX_StrToInt64(const char* text, size_t length, int base, int64_t* value, size_t* consumed);
int VX_StrToInt32Blank(const char* text, size_t length, int base, int32_t* value, size_t* consumed);
int VX_StrToInt64Blank(const char* text, size_t length, int base, int64_t* value, size_t* consumed);

// Formatted print into size bytes: the length written; when the text does
// not fit, dest holds the cut text and the result is a size worth trying
// (size + size/3 + 1), which is larger than size: a result below size means
// the text is complete. An encoding error gives 0 and "".
size_t VX_Snprintf(char* dest, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t VX_Vsnprintf(char* dest, size_t size, const char* format, va_list args);

// Case-insensitive compare with a length each (SIZE_MAX: up to the NUL; a
// NUL inside the length ends the text); ASCII folding only, bytes compared
// unsigned. -1, 0 or 1; a shorter equal prefix sorts first.
int VX_StrCaseCmp(const char* a, size_t alen, const char* b, size_t blen);

// Wildcard match: '*' any run, '?' any one character.
bool VX_WildMatch(const char* pattern, const char* name, bool ignore_case);

#endif
