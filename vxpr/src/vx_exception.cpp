// Crash reports and exception trace records.
//
// Everything the fault handler does must be safe in a signal handler that
// interrupted arbitrary code, possibly inside malloc or holding a libc lock:
// it formats into a fixed buffer with its own formatter, writes with write(2)
// only, takes the local time from clock_gettime plus an offset computed
// beforehand, and captures the call stack with backtrace(), whose first
// (allocating) call is made at installation. The only exception is the
// trace handlers of slot 1, which the application installs knowing they may
// run here.
#include "vxpr/vx_exception.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModule = "vxpr/win32exception";
constexpr const char* kSource = "vxpr\\src\\vx_exception";

struct ExceptionName {
  uint32_t code;
  const char* name;
};

constexpr ExceptionName kExceptionNames[] = {
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

constexpr char kRule[] = "-----------------------------------------------";
constexpr int kStackSkip = 4;    // the report's own frames and the signal trampoline
constexpr int kStackMax = 32;

// ---------------------------------------------------------------------------
// Configuration. Written under g_config at start-up; read by the fault
// handler without a lock (it cannot take one).

std::mutex g_config;
bool g_installed = false;                         // under g_config
struct sigaction g_previous[kSignalCount];        // under g_config
std::atomic<bool> g_slot_report{false};           // slot 0
std::atomic<bool> g_slot_trace{false};            // slot 1
std::atomic<int> g_report_to_stderr{0};
std::atomic<uint32_t> g_report_flags{0};
char g_destination[VX_CRASH_PATH_MAX + 1];
char g_header[VX_CRASH_HEADER_MAX + 1];
std::atomic<long> g_utc_offset{0};                // seconds east of UTC
std::atomic<pid_t> g_reporting_thread{0};         // the thread writing a report

void RefreshUtcOffset() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) g_utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Alternate signal stacks: one per thread that asked, released at its end.

struct AltStack {
  void* map = nullptr;
  size_t map_size = 0;
  ~AltStack() {
    if (map == nullptr) return;
    stack_t current;
    char* usable = static_cast<char*>(map) + static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == usable) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (sigaltstack(&off, nullptr) != 0) return;  // still in use: keep the memory
    }
    munmap(map, map_size);
  }
};
thread_local AltStack t_alt_stack;

// Lowest usable address of the thread's own stack, learnt at setup (the
// handler cannot ask for it: that allocates). 0 when unknown.
thread_local uintptr_t t_stack_low = 0;

void LearnStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stack_low = reinterpret_cast<uintptr_t>(low);
  pthread_attr_destroy(&attr);
}

// A fault just below the bottom of the thread's stack, taken while the stack
// pointer is down there too, is the stack running out rather than a stray
// pointer: Windows calls that a stack overflow.
bool IsStackOverflow(int signo, const siginfo_t* info, const ucontext_t* uc) {
  const uintptr_t low = t_stack_low;
  if (signo != SIGSEGV || info == nullptr || uc == nullptr || low == 0) return false;
  constexpr uintptr_t kBelow = uintptr_t{1024} * 1024;  // the guard area and a large frame's jump over it
  constexpr uintptr_t kAbove = uintptr_t{64} * 1024;
  const auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
  const auto sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#else
  const uintptr_t sp = fault;
#endif
  return fault + kBelow >= low && fault < low + kAbove && sp < low + kAbove;
}

// ---------------------------------------------------------------------------
// Signal-safe output: a fixed buffer flushed with write(2).

class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  ~Out() { Flush(); }

  Out& Text(const char* text) {
    while (*text != '\0') Put(*text++);
    return *this;
  }
  // At least min_digits lower-case hex digits, zero padded, as "%0*lx".
  Out& Hex(uint64_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    for (int i = n; i < min_digits; ++i) Put('0');
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  // Decimal right-aligned in width with spaces, as "% *u" would for the
  // positions used here ("% 3u" pads to three).
  Out& Dec(uint64_t value, int width) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) Put(' ');
    while (n > 0) Put(digits[--n]);
    return *this;
  }
  Out& Dec2(unsigned value) {  // "%02u"
    Put(static_cast<char>('0' + value / 10 % 10));
    Put(static_cast<char>('0' + value % 10));
    return *this;
  }
  void Flush() {
    size_t done = 0;
    while (done < len_) {
      ssize_t n = write(fd_, buf_ + done, len_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    len_ = 0;
  }

 private:
  void Put(char c) {
    if (len_ == sizeof(buf_)) Flush();
    buf_[len_++] = c;
  }
  int fd_;
  size_t len_ = 0;
  char buf_[1024];
};

// Local time as "%a %b %d %H:%M:%S %Y" without localtime_r (which takes a
// lock): the wall clock plus the offset computed at configuration or at the
// latest runtime thread start. A daylight-saving change since then shows as
// the old offset.
void WriteLocalTime(Out& out) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long t = static_cast<long long>(now.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
  long long days = t / 86400;
  long long secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);

  out.Text(kDays[weekday]).Text(" ").Text(kMonths[month - 1]).Text(" ").Dec2(day).Text(" ");
  out.Dec2(static_cast<unsigned>(secs / 3600)).Text(":").Dec2(static_cast<unsigned>(secs / 60 % 60));
  out.Text(":").Dec2(static_cast<unsigned>(secs % 60)).Text(" ").Dec(static_cast<uint64_t>(year), 0);
  out.Text("\n");
}

uint64_t FaultAddress(const ucontext_t* uc) {
#if defined(__x86_64__)
  if (uc != nullptr) return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#endif
  return 0;
}

void WriteRegisters(Out& out, const ucontext_t* uc) {
  out.Text("\nRegistradores:\n");
#if defined(__x86_64__)
  if (uc == nullptr) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t seg = static_cast<uint64_t>(g[REG_CSGSFS]);  // cs, gs, fs, ss: 16 bits each
  struct Reg {
    const char* name;
    uint64_t value;
  };
  const Reg regs[] = {
      {"Rax", static_cast<uint64_t>(g[REG_RAX])}, {"Rbx", static_cast<uint64_t>(g[REG_RBX])},
      {"Rcx", static_cast<uint64_t>(g[REG_RCX])}, {"Rdx", static_cast<uint64_t>(g[REG_RDX])},
      {"Rsi", static_cast<uint64_t>(g[REG_RSI])}, {"Rdi", static_cast<uint64_t>(g[REG_RDI])},
      {"Rbp", static_cast<uint64_t>(g[REG_RBP])}, {"Rsp", static_cast<uint64_t>(g[REG_RSP])},
      {"R8 ", static_cast<uint64_t>(g[REG_R8])},  {"R9 ", static_cast<uint64_t>(g[REG_R9])},
      {"R10", static_cast<uint64_t>(g[REG_R10])}, {"R11", static_cast<uint64_t>(g[REG_R11])},
      {"R12", static_cast<uint64_t>(g[REG_R12])}, {"R13", static_cast<uint64_t>(g[REG_R13])},
      {"R14", static_cast<uint64_t>(g[REG_R14])}, {"R15", static_cast<uint64_t>(g[REG_R15])},
      {"Cs ", seg & 0xFFFF},                      {"Ss ", (seg >> 48) & 0xFFFF},
      {"Fs ", (seg >> 32) & 0xFFFF},              {"Gs ", (seg >> 16) & 0xFFFF},
      {"Rip", static_cast<uint64_t>(g[REG_RIP])}, {"Flg", static_cast<uint64_t>(g[REG_EFL])},
      {"Err", static_cast<uint64_t>(g[REG_ERR])}, {"Cr2", static_cast<uint64_t>(g[REG_CR2])},
  };
  int column = 0;
  for (const Reg& r : regs) {
    if (column > 0) out.Text(" ");
    out.Text(r.name).Text(": 0x").Hex(r.value, 16);
    if (++column == 4) {
      out.Text("\n");
      column = 0;
    }
  }
#endif
}

// Kept out of line so that the frames skipped are always the same: this
// function, WriteReport, the signal handler and the signal trampoline; the
// first address written is the faulting instruction's. Should a wrapper add
// frames (a sanitizer intercepts backtrace and signal handlers), the listing
// still starts at the faulting instruction, found among the innermost frames.
[[gnu::noinline]] void WriteCallStack(Out& out, uint64_t fault_address) {
  constexpr int kLookAhead = 8;
  void* frames[kLookAhead + kStackMax];
  const int n = backtrace(frames, kLookAhead + kStackMax);
  if (n <= 0) return;  // no stack could be captured: no block
  int first = kStackSkip;
  for (int i = 0; i < kLookAhead && i < n; ++i) {
    if (fault_address != 0 && reinterpret_cast<uintptr_t>(frames[i]) == fault_address) {
      first = i;
      break;
    }
  }
  out.Text("\nPilha de Chamadas:\n");
  for (int i = first; i < n && i - first < kStackMax; ++i) {
    out.Dec(static_cast<uint64_t>(i - first), 3).Text(": 0x");
    out.Hex(reinterpret_cast<uintptr_t>(frames[i]), 16).Text("\n");
  }
}

[[gnu::noinline]] void WriteReport(uint32_t code, const ucontext_t* uc) {
  int fd = 2;
  const bool to_stderr = g_report_to_stderr.load(std::memory_order_acquire) != 0;
  if (!to_stderr) {
    do {
      fd = open(g_destination, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;  // no place to write: the report is skipped
  }
  uint32_t flags = g_report_flags.load(std::memory_order_relaxed);
  {
    Out out(fd);
    out.Text(kRule).Text("\n");
    WriteLocalTime(out);
    out.Text(kRule).Text("\n");
    if (g_header[0] != '\0') {
      out.Text(g_header);
      if (g_header[std::strlen(g_header) - 1] != '\n') out.Text("\n");
      out.Text(kRule).Text("\n");
    }
    // Every address of the report has the width of this processor's
    // addresses, the faulting one included, so that it reads like the stack.
    out.Text("Falha 0x").Hex(code, 8).Text(" (").Text(VX_ExceptionName(code)).Text(") ocorreu em 0x");
    out.Hex(FaultAddress(uc), 16).Text("\n");
    if (flags & VX_CRASH_REGISTERS) WriteRegisters(out, uc);
    if (flags & VX_CRASH_CALLSTACK) WriteCallStack(out, FaultAddress(uc));
    out.Text("\n");
  }
  if (!to_stderr) close(fd);
}

void DispatchExceptionRecord(int signo, const siginfo_t* info, const ucontext_t* uc, uint32_t code) {
  VX_EXCEPTION_POINTERS pointers{signo, info, uc};
  VX_TRACEMSG_WIN32EXCEPTION_T type{};
  type.head.type_name = VX_TRACEMSG_WIN32EXCEPTION;
  type.head.frame = VX_TraceFrameCurrent();
  type.exception_pointers = &pointers;
  type.code = code;
  type.name = VX_ExceptionName(code);
  type.address = reinterpret_cast<const void*>(FaultAddress(uc));  // NOLINT(performance-no-int-to-ptr): a register's value
  VX_TRACEMSG record;
  VX_TraceRecordInit(&record, &type.head, kModule, "", __FILE__, __LINE__, VX_TRACE_LEVEL_EXCEPTION);
  VX_TraceDispatch(&record);
}

void OnFault(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto* uc = static_cast<const ucontext_t*>(context);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t idle = 0;
  if (g_reporting_thread.compare_exchange_strong(idle, self)) {
    const uint32_t code = IsStackOverflow(signo, info, uc)
                              ? 0xC00000FDu
                              : VX_ExceptionCodeFromSignal(signo, info != nullptr ? info->si_code : 0);
    if (g_slot_report.load(std::memory_order_acquire)) WriteReport(code, uc);
    if (g_slot_trace.load(std::memory_order_acquire)) DispatchExceptionRecord(signo, info, uc, code);
  } else if (idle != self) {
    // Another thread is writing its report and will end the process when it
    // is done; ending it now would cut that report short. Wait a bounded time.
    for (int i = 0; i < 100; ++i) {
      struct timespec tick{0, 100L * 1000 * 1000};
      nanosleep(&tick, nullptr);
    }
  }
  // Let the system go on as if no handler were installed: the default action
  // is taken when this handler returns (the signal stays blocked until then),
  // so the process ends killed by the same signal.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  raise(signo);
  errno = saved_errno;
}

// Both under g_config. caller names the public operation in a failure record.
int InstallHandlers(const char* caller) {
  if (g_installed) return VX_SUCCESS;
  // The first backtrace() loads the unwinder, which allocates; do it here so
  // that the fault handler's call does not.
  void* warm[4];
  backtrace(warm, 4);
  RefreshUtcOffset();

  struct sigaction sa{};
  sa.sa_sigaction = OnFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);  // a second fault while reporting kills at once
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
      const int err = errno;
      for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      return VX_SYSFAIL(kModule, caller, "sigaction", err);
    }
  }
  g_installed = true;
  return VX_SUCCESS;
}

void RemoveHandlersIfIdle() {
  if (!g_installed || g_slot_report.load() || g_slot_trace.load()) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

}  // namespace

const char* VX_ExceptionName(uint32_t code) {
  for (const ExceptionName& e : kExceptionNames)
    if (e.code == code) return e.name;
  return "EXCEPTION_UNKNOWN";
}

uint32_t VX_ExceptionCodeFromSignal(int signo, int si_code) {
  switch (signo) {
    case SIGSEGV:
      return 0xC0000005u;
    case SIGBUS:
      // Misalignment is its own exception; a mapped file that cannot be read
      // (truncated under the mapping, I/O error) is what Windows calls an
      // in-page error; anything else is an access violation.
      if (si_code == BUS_ADRALN) return 0x80000002u;
      if (si_code == BUS_ADRERR || si_code == BUS_OBJERR) return 0xC0000006u;
      return 0xC0000005u;
    case SIGILL:
      if (si_code == ILL_PRVOPC || si_code == ILL_PRVREG) return 0xC0000096u;
      return 0xC000001Du;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000094u;  // FPE_INTDIV, and SIGFPE sent by a process
      }
    case SIGTRAP:
      return si_code == TRAP_TRACE ? 0x80000004u : 0x80000003u;
    default:
      return 0;
  }
}

// No frame here: runtime threads call this first thing, before they have
// per-thread data, and a frame would take one of the foreign threads' spare
// blocks for nothing.
int VX_ExceptionThreadSetup() {
  RefreshUtcOffset();
  if (t_stack_low == 0) LearnStackBounds();
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return VX_SYSFAIL(kModule, "VX_ExceptionThreadSetup", "sigaltstack", errno);
  if ((current.ss_flags & SS_DISABLE) == 0) return VX_SUCCESS;  // has one (ours, or a sanitizer's)

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  long wanted = sysconf(_SC_SIGSTKSZ);
  size_t usable = size_t{64} * 1024;
  if (wanted > 0 && static_cast<size_t>(wanted) * 4 > usable) usable = static_cast<size_t>(wanted) * 4;
  usable = (usable + page - 1) / page * page;
  // One guard page below the stack: overrunning it faults instead of
  // writing over whatever lies beneath.
  const size_t size = usable + page;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return VX_SYSFAIL(kModule, "VX_ExceptionThreadSetup", "mmap", errno);
  mprotect(map, page, PROT_NONE);
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(map) + page;
  alt.ss_size = usable;
  if (sigaltstack(&alt, nullptr) != 0) {
    const int err = errno;
    munmap(map, size);
    return VX_SYSFAIL(kModule, "VX_ExceptionThreadSetup", "sigaltstack", err);
  }
  t_alt_stack.map = map;
  t_alt_stack.map_size = size;
  return VX_SUCCESS;
}

int VX_ExceptionTraceEnable(int flag) {
  VX_FRAME(kModule, "VX_ExceptionTraceEnable", kSource);
  if (flag != VX_EXCEPTION_TRACE_ON && flag != VX_EXCEPTION_TRACE_OFF) return VX_EINVAL;
  std::lock_guard<std::mutex> lock(g_config);
  if (flag == VX_EXCEPTION_TRACE_OFF) {
    g_slot_trace.store(false, std::memory_order_release);
    RemoveHandlersIfIdle();
    return VX_SUCCESS;
  }
  if (const int rc = InstallHandlers("VX_ExceptionTraceEnable"); rc != VX_SUCCESS) return rc;
  g_slot_trace.store(true, std::memory_order_release);
  VX_ExceptionThreadSetup();  // without an alternate stack a report still runs, on the thread's stack
  return VX_SUCCESS;
}

int VX_CrashReportConfigure(const char* destination, uint32_t flags) {
  VX_FRAME(kModule, "VX_CrashReportConfigure", kSource);
  std::lock_guard<std::mutex> lock(g_config);
  if (destination == nullptr || destination[0] == '\0') {
    g_slot_report.store(false, std::memory_order_release);
    RemoveHandlersIfIdle();
    g_destination[0] = '\0';
    return VX_SUCCESS;
  }
  if ((flags & ~(VX_CRASH_REGISTERS | VX_CRASH_CALLSTACK)) != 0) return VX_EINVAL;
  if (flags == 0) flags = VX_CRASH_REGISTERS | VX_CRASH_CALLSTACK;
  const size_t length = std::strlen(destination);
  if (length > VX_CRASH_PATH_MAX) return VX_ENAMETOOLONG;
  if (const int rc = InstallHandlers("VX_CrashReportConfigure"); rc != VX_SUCCESS) return rc;

  // Take the slot off while the destination changes, so a fault in another
  // thread never reads half a path.
  g_slot_report.store(false, std::memory_order_release);
  const bool to_stderr = std::strcmp(destination, "stderr") == 0;
  std::memcpy(g_destination, destination, length + 1);
  g_report_to_stderr.store(to_stderr ? 1 : 0, std::memory_order_release);
  g_report_flags.store(flags, std::memory_order_release);
  g_slot_report.store(true, std::memory_order_release);
  VX_ExceptionThreadSetup();
  return VX_SUCCESS;
}

int VX_CrashReportHeader(const char* text) {
  VX_FRAME(kModule, "VX_CrashReportHeader", kSource);
  std::lock_guard<std::mutex> lock(g_config);
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  if (length > VX_CRASH_HEADER_MAX) return VX_EINVAL;
  // Write the first byte last: a fault meanwhile sees no header rather than
  // a torn one.
  g_header[0] = '\0';
  if (length > 0) std::memcpy(g_header + 1, text + 1, length);
  g_header[0] = text[0];
  return VX_SUCCESS;
}
