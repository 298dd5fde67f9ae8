// Exceptions: crash reports and exception trace records.
//
// A process fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) is seen as the Windows
// exception it stands for. Two handler slots act on it, in this order:
// slot 0 writes the crash report, slot 1 dispatches an exception trace record
// (VX_TRACEMSG_WIN32EXCEPTION, module "vxpr/win32exception", level 20) to the
// trace handlers. Afterwards the default action is restored and the signal
// raised again, so the process ends exactly as it would have without them.
//
// Configuration is process-wide and meant for start-up, before workers run.
#ifndef VXPR_VX_EXCEPTION_H
#define VXPR_VX_EXCEPTION_H

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

enum : uint32_t {
  VX_CRASH_REGISTERS = 0x100,  // write the register block
  VX_CRASH_CALLSTACK = 0x200,  // write the call stack block
};

enum : int {
  VX_EXCEPTION_TRACE_ON = 15,
  VX_EXCEPTION_TRACE_OFF = 0,
};

inline constexpr size_t VX_CRASH_PATH_MAX = 259;    // characters of a destination path
inline constexpr size_t VX_CRASH_HEADER_MAX = 255;  // characters of the header text

// What VX_TRACEMSG_WIN32EXCEPTION_T::exception_pointers points to while the
// record is dispatched (valid only during the handler call).
struct VX_EXCEPTION_POINTERS {
  int signo;
  const siginfo_t* info;
  const ucontext_t* context;
};

// 15 turns exception trace records on, 0 off; anything else VX_EINVAL.
int VX_ExceptionTraceEnable(int flag);

// destination: a file path (at most 259 characters; the file is opened for
// appending for each report) or "stderr"; null or "" turns crash reports
// off. flags: VX_CRASH_REGISTERS, VX_CRASH_CALLSTACK, or 0 for both; other
// bits give VX_EINVAL. A path too long gives VX_ENAMETOOLONG.
int VX_CrashReportConfigure(const char* destination, uint32_t flags);

// Text written near the top of every report (at most 255 characters, else
// VX_EINVAL); null or "" removes it.
int VX_CrashReportHeader(const char* text);

// Prepares the calling thread for reports: gives it an alternate signal
// stack (so that a stack overflow can still be reported) unless it has one,
// and refreshes the local time offset the report uses. Called for the
// configuring thread by the two operations above and by the thread layer at
// the start of each runtime thread; the stack is released when the thread
// ends.
int VX_ExceptionThreadSetup();

// "EXCEPTION_ACCESS_VIOLATION", ...; "EXCEPTION_UNKNOWN" for other codes.
const char* VX_ExceptionName(uint32_t code);

// The Windows exception code a signal stands for (si_code refines SIGBUS,
// SIGILL, SIGFPE and SIGTRAP); 0 for signals that are not faults.
uint32_t VX_ExceptionCodeFromSignal(int signo, int si_code);

#endif
