// Runtime error codes: one signed 32-bit enumeration shared by every library.
// 0 is success; the 300 group are flow results, not failures.
#ifndef VXPR_VX_ERRNO_H
#define VXPR_VX_ERRNO_H

#include <cstdint>

enum VX_ERRNO : int32_t {
#define X(num, name) name = (num),  // NOLINT(bugprone-macro-parentheses): name is an enumerator
#include "vxpr/vx_errno.def"
#undef X
};

// Name of a code; "VX_ERROR_UNKNOWN" for numbers outside the table.
const char* VX_ErrorName(int code);

// Windows system error number -> runtime code. A pure table: it describes
// Windows numbering and must never be fed Linux errno values.
int VX_ErrorFromWin32(uint32_t win32_error);

// Windows C-library errno value -> runtime code. Also a pure table of the
// Windows numbering (36 is EDEADLK there, 42 EILSEQ).
int VX_ErrorFromErrno(int crt_errno);

// Linux errno -> runtime code. Every system-call wrapper of this platform uses
// this one: the enumeration carries the Linux numbers, so known numbers map to
// themselves and anything else is VX_ERROR_GENERIC.
int VX_ErrorFromSystem(int linux_errno);

// Register a text provider for VX_ErrorText sources 2 and 3. The provider
// fills value (when given) and text and returns a runtime code.
typedef int (*VX_ErrorTextProvider)(void* value, uint32_t value_size, char* text, uint32_t text_size);
int VX_ErrorTextProviderSet(int source, VX_ErrorTextProvider provider);

// source 0: the C library's errno and its message; source 1: the system's
// last error and its message (on this platform both read errno); 2 and 3:
// registered providers. value, when given, must have value_size 4.
int VX_ErrorText(int source, void* value, uint32_t value_size, char* text, uint32_t text_size);

#endif
