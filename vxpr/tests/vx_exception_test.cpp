/*
 * Tests the exception layer: the names of exception codes, the mapping of POSIX signals and their
 * si_code values to those codes, the argument checks of the configuration calls, and the crash
 * report written on a real fault. Each fault test forks a child through RunChild, configures
 * reporting there and triggers a fault. The parent then checks the wait status and the report left
 * in the fixture's temporary directory. The checks rely on the report's layout: a rule, a
 * timestamp, a rule, an optional header followed by a rule, the fault line, then the register and
 * call-stack blocks chosen by flags. One test also installs a trace handler that writes to a pipe,
 * to check the exception record dispatched after the report.
 */
#include "testsupport/dir_temp.h"
#include "vxpr/vx_exception.h"
#include "vxpr/vx_trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Codes right next to named ones (0xC0000007, 0xC0000097), and zero, all give EXCEPTION_UNKNOWN.
TEST(ExceptionNames, TableAndUnknown) {
  struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"}, {0x80000004u, "EXCEPTION_SINGLE_STEP"},
      {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},      {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},      {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
      {0xC0000007u, "EXCEPTION_UNKNOWN"},               {0u, "EXCEPTION_UNKNOWN"},
      {0xC0000097u, "EXCEPTION_UNKNOWN"},
  };
  for (auto& c : cases) EXPECT_STREQ(VX_ExceptionName(c.code), c.name) << std::hex << c.code;
}

// Within one signal, si_code picks the code. A sender code such as SI_USER or SI_TKILL falls back
// to the signal's default code. For SIGBUS, a misaligned address gives a different code than an
// address error. SIGTERM has no exception code and gives 0.
TEST(ExceptionCodes, FromSignal) {
  struct {
    int signo, si_code;
    uint32_t code;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGSEGV, SEGV_ACCERR, 0xC0000005u}, {SIGSEGV, SI_USER, 0xC0000005u},
      {SIGBUS, BUS_ADRALN, 0x80000002u},   {SIGBUS, BUS_ADRERR, 0xC0000006u},   {SIGBUS, BUS_OBJERR, 0xC0000006u},
      {SIGILL, ILL_ILLOPC, 0xC000001Du},   {SIGILL, ILL_PRVOPC, 0xC0000096u},   {SIGILL, SI_TKILL, 0xC000001Du},
      {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000095u},   {SIGFPE, FPE_FLTDIV, 0xC000008Eu},
      {SIGFPE, FPE_FLTOVF, 0xC0000091u},   {SIGFPE, FPE_FLTUND, 0xC0000093u},   {SIGFPE, FPE_FLTRES, 0xC000008Fu},
      {SIGFPE, FPE_FLTINV, 0xC0000090u},   {SIGFPE, FPE_FLTSUB, 0xC000008Cu},   {SIGFPE, SI_USER, 0xC0000094u},
      {SIGTRAP, TRAP_BRKPT, 0x80000003u},  {SIGTRAP, TRAP_TRACE, 0x80000004u},  {SIGTERM, SI_USER, 0u},
  };
  for (auto& c : cases)
    EXPECT_EQ(VX_ExceptionCodeFromSignal(c.signo, c.si_code), c.code) << c.signo << "/" << c.si_code;
}

TEST(ExceptionConfig, ArgumentChecks) {
  // Trace-enable values other than the named on and off values tried here (1, 16 and -1) are
  // rejected.
  EXPECT_EQ(VX_ExceptionTraceEnable(1), VX_EINVAL);
  EXPECT_EQ(VX_ExceptionTraceEnable(16), VX_EINVAL);
  EXPECT_EQ(VX_ExceptionTraceEnable(-1), VX_EINVAL);
  // A path one character past VX_CRASH_PATH_MAX is refused as too long.
  EXPECT_EQ(VX_CrashReportConfigure(std::string(VX_CRASH_PATH_MAX + 1, 'p').c_str(), 0), VX_ENAMETOOLONG);
  // Unknown flag bits (0x400, 0x1) are rejected even though the destination is valid.
  EXPECT_EQ(VX_CrashReportConfigure("stderr", 0x400), VX_EINVAL);
  EXPECT_EQ(VX_CrashReportConfigure("stderr", 0x1), VX_EINVAL);
  // A header of exactly VX_CRASH_HEADER_MAX characters is accepted and one more is refused, with
  // VX_EINVAL rather than the path's VX_ENAMETOOLONG; null is accepted.
  EXPECT_EQ(VX_CrashReportHeader(std::string(VX_CRASH_HEADER_MAX + 1, 'h').c_str()), VX_EINVAL);
  EXPECT_EQ(VX_CrashReportHeader(std::string(VX_CRASH_HEADER_MAX, 'h').c_str()), VX_SUCCESS);
  EXPECT_EQ(VX_CrashReportHeader(nullptr), VX_SUCCESS);

  // Turning both slots on and off leaves the process's own disposition as it was.
  struct sigaction before{}, during{}, after{};
  sigaction(SIGSEGV, nullptr, &before);
  // The 5 characters of "/tmp/" plus VX_CRASH_PATH_MAX - 5 make a path of exactly the maximum
  // length, which must be accepted.
  ASSERT_EQ(VX_CrashReportConfigure(("/tmp/" + std::string(VX_CRASH_PATH_MAX - 5, 'p')).c_str(), 0), VX_SUCCESS);
  ASSERT_EQ(VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_ON), VX_SUCCESS);
  sigaction(SIGSEGV, nullptr, &during);
  // The installed handler asks for SA_ONSTACK so it can run on an alternate stack, and for
  // SA_SIGINFO so it receives si_code and the context.
  EXPECT_NE(during.sa_flags & SA_ONSTACK, 0);
  EXPECT_NE(during.sa_flags & SA_SIGINFO, 0);
  // An empty path turns the report slot off while the trace slot is still on.
  ASSERT_EQ(VX_CrashReportConfigure("", 0), VX_SUCCESS);
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, during.sa_sigaction) << "the trace slot still needs the handler";
  ASSERT_EQ(VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_OFF), VX_SUCCESS);
  sigaction(SIGSEGV, nullptr, &after);
  // The handler field is compared as a pointer because sa_handler and sa_sigaction share storage.
  EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before.sa_handler));

  stack_t alt{};
  // VX_ExceptionThreadSetup gives the calling thread an alternate signal stack, which is checked
  // through sigaltstack.
  ASSERT_EQ(VX_ExceptionThreadSetup(), VX_SUCCESS);
  ASSERT_EQ(sigaltstack(nullptr, &alt), 0);
  EXPECT_EQ(alt.ss_flags & SS_DISABLE, 0) << "the configuring thread has an alternate stack";
}

// ---------------------------------------------------------------------------
// Real faults, in a child process.

std::string ReadFile(const std::string& path) {
  // A missing file yields an empty string, because nothing can be copied from a stream that failed
  // to open.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs body in a forked child and returns its wait status. The body is
// expected to end the child by a fault; falling through exits with 99.
int RunChild(const std::function<void()>& body) {
  // Flushes stdio before fork so that output buffered in the parent is not written again by the
  // child.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the atexit handlers and stream flushes the child inherited, and 99 tells the
    // parent that no fault ended the child.
    _exit(99);
  }
  int status = 0;
  // Retries waitpid when a signal interrupts it, so that the status returned is always the child's
  // real one.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Real faults that no sanitizer check stops first: a store to a page that
// allows no access, and an integer division by zero done by the processor.
[[gnu::noinline]] void WriteToForbiddenPage() {
  // A PROT_NONE page faults on any store with SIGSEGV; if the mapping fails, exit code 7 keeps
  // that case apart from a fault.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(7);
  // Both the pointer and the pointee are volatile, so the compiler must keep the store and cannot
  // reason about its target.
  volatile int* volatile target = static_cast<int*>(page);
  *target = 42;
}

[[gnu::noinline]] int DivideByZero() {
  int quotient = 7;
  int divisor = 0;
  // cltd sign-extends eax into edx:eax, then idivl by zero raises the processor's divide error
  // (SIGFPE, FPE_INTDIV). Assembly is used because a C++ division by zero is undefined and could
  // be folded away.
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
  return quotient;
}

// Splits on line feeds: a final line feed adds no empty last element, but "\n\n" inside the text
// gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

class CrashReport : public ::testing::Test {
 protected:
  // The children run under the sanitizers too: our handler replaces the
  // sanitizer's while installed and puts it back when removed.
  void SetUp() override {
    // The report goes inside the fixture's directory, so each test starts with no report present.
    ASSERT_FALSE(dir_.caminho().empty());
    report_ = dir_.caminho() + "/crash.dmp";
  }
  testsupport::DirTemp dir_{"vxexc"};
  std::string report_;
};

// The separator line the report writes around its timestamp and header blocks.
const char kRule[] = "-----------------------------------------------";

TEST_F(CrashReport, FullReportOnAccessViolation) {
  const int status = RunChild([&] {
    if (VX_CrashReportHeader("zuvnorvask x86-64_d(r4711)") != 0) _exit(2);
    if (VX_CrashReportConfigure(report_.c_str(), 0) != 0) _exit(3);
    WriteToForbiddenPage();
  });
  // Even after writing the report, the child dies by the original signal rather than exiting.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const std::string text = ReadFile(report_);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0], kRule);
  // The timestamp has a fixed layout: weekday, month, two-digit day, time, four-digit year.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                    "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << lines[1];
  EXPECT_EQ(lines[2], kRule);
  EXPECT_EQ(lines[3], "zuvnorvask x86-64_d(r4711)");
  EXPECT_EQ(lines[4], kRule);
  std::smatch m;
  // The fault line holds the code in lowercase hex, its name and a 16-digit address.
  ASSERT_TRUE(std::regex_match(lines[5], m,
                               std::regex("Falha 0xc0000005 \\(EXCEPTION_ACCESS_VIOLATION\\) ocorreu em 0x([0-9a-f]{16})")))
      << lines[5];
  const std::string fault_address = m[1];

  // Register block: a blank line, the title, six lines of four registers.
  const size_t regs = text.find("\n\nRegistradores:\n");
  ASSERT_NE(regs, std::string::npos) << text;
  // Each line holds four entries, each with a three-character name padded with a space and a
  // 16-digit value.
  const std::regex reg_line("([A-Z][a-z0-9 ]{2}: 0x[0-9a-f]{16} ){3}[A-Z][a-z0-9 ]{2}: 0x[0-9a-f]{16}");
  const std::vector<std::string> reg_lines = Lines(text.substr(regs + 17));
  ASSERT_GE(reg_lines.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::regex_match(reg_lines[i], reg_line)) << reg_lines[i];
  EXPECT_EQ(reg_lines[0].substr(0, 5), "Rax: ");
  std::smatch rip;
  ASSERT_TRUE(std::regex_search(text, rip, std::regex("Rip: 0x([0-9a-f]{16})")));
  // For this fault, the reported address is the faulting instruction, so it equals Rip.
  EXPECT_EQ(std::stoull(rip[1], nullptr, 16), std::stoull(fault_address, nullptr, 16));

  // Call stack block: positions from 0, the faulting function first.
  const size_t stack = text.find("\n\nPilha de Chamadas:\n");
  ASSERT_NE(stack, std::string::npos) << text;
  EXPECT_GT(stack, regs);
  const std::vector<std::string> frames = Lines(text.substr(stack + 21));
  ASSERT_GE(frames.size(), 2u);
  std::smatch first;
  ASSERT_TRUE(std::regex_match(frames[0], first, std::regex("  0: 0x([0-9a-f]{16})"))) << frames[0];
  EXPECT_EQ(std::stoull(first[1], nullptr, 16), std::stoull(fault_address, nullptr, 16))
      << "the report's own frames are the ones skipped";
  EXPECT_TRUE(std::regex_match(frames[1], std::regex("  1: 0x[0-9a-f]{16}"))) << frames[1];
  size_t count = 0;
  while (count < frames.size() && std::regex_match(frames[count], std::regex("[ 0-9]{3}: 0x[0-9a-f]{16}"))) ++count;
  EXPECT_LE(count, 32u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "the report ends with an empty line";
}

// With flags set and no header, each case must show the fault line and exactly the blocks its
// flags choose.
TEST_F(CrashReport, FlagsChooseTheBlocks) {
  struct Case {
    uint32_t flags;
    bool registers, stack;
  } cases[] = {{VX_CRASH_REGISTERS, true, false}, {VX_CRASH_CALLSTACK, false, true},
               {VX_CRASH_REGISTERS | VX_CRASH_CALLSTACK, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Removes the previous case's report so each case reads only its own.
    unlink(report_.c_str());
    const int status = RunChild([&] {
      if (VX_CrashReportConfigure(report_.c_str(), c.flags) != 0) _exit(3);
      WriteToForbiddenPage();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string text = ReadFile(report_);
    EXPECT_NE(text.find("Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nRegistradores:\n") != std::string::npos, c.registers) << text;
    EXPECT_EQ(text.find("\nPilha de Chamadas:\n") != std::string::npos, c.stack) << text;
    EXPECT_EQ(Lines(text)[3].rfind("Falha", 0), 0u) << "no header set: no header block";
  }
}

TEST_F(CrashReport, SignalsAndHeadersAndDestinations) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    int signo;
    const char* falha;
    const char* header;
    bool to_stderr;
  } cases[] = {
      {"int divide", [] { DivideByZero(); }, SIGFPE, "Falha 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)", "h\n", false},
      {"raised SIGILL", [] { raise(SIGILL); }, SIGILL, "Falha 0xc000001d (EXCEPTION_ILLEGAL_INSTRUCTION)", "", false},
      {"raised SIGBUS", [] { raise(SIGBUS); }, SIGBUS, "Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)", "h", true},
      {"raised SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV, "Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)", "h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(report_.c_str());
    const int status = RunChild([&] {
      if (c.to_stderr) {
        const int fd = open(report_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(4);
      }
      if (VX_CrashReportHeader(c.header) != 0) _exit(2);
      if (VX_CrashReportConfigure(c.to_stderr ? "stderr" : report_.c_str(), VX_CRASH_REGISTERS) != 0) _exit(3);
      c.fault();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signo);
    const std::vector<std::string> lines = Lines(ReadFile(report_));
    ASSERT_GE(lines.size(), 6u);
    if (c.header[0] != '\0') {
      EXPECT_EQ(lines[3], "h") << "a header ending in a line feed gets no second one";
      EXPECT_EQ(lines[4], kRule);
      EXPECT_EQ(lines[5].rfind(c.falha, 0), 0u) << lines[5];
    } else {
      EXPECT_EQ(lines[3].rfind(c.falha, 0), 0u) << lines[3];
    }
  }
}

TEST_F(CrashReport, OffOrUnwritableEndsTheProcessAsWithoutReports) {
  // How this process ends on the fault when nothing of ours is installed.
  const int reference = RunChild([] { WriteToForbiddenPage(); });
  ASSERT_FALSE(WIFEXITED(reference) && WEXITSTATUS(reference) == 99);

  const std::string missing = dir_.caminho() + "/no/such/dir/crash.dmp";
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool as_reference;  // else: killed by SIGSEGV
  } cases[] = {
      {"turned off", [&] {
         if (VX_CrashReportConfigure(report_.c_str(), 0) != 0) _exit(3);
         if (VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_ON) != 0) _exit(4);
         if (VX_CrashReportConfigure("", 0) != 0) _exit(5);
         if (VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_OFF) != 0) _exit(6);
       }, true},
      {"unwritable", [&] {
         // A path in a missing directory is accepted at configure time; the fault still kills the
         // child, but no file appears.
         if (VX_CrashReportConfigure(missing.c_str(), 0) != 0) _exit(3);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = RunChild([&] {
      c.setup();
      WriteToForbiddenPage();
    });
    if (c.as_reference) {
      EXPECT_EQ(status, reference) << "the previous disposition is back";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    EXPECT_NE(access(report_.c_str(), F_OK), 0) << "no report written";
  }
}

TEST_F(CrashReport, StackOverflowInAPreparedThreadIsReported) {
  const int status = RunChild([&] {
    if (VX_CrashReportConfigure(report_.c_str(), VX_CRASH_REGISTERS) != 0) _exit(3);
    std::thread([] {
      // Without its own alternate stack, this thread's handler would have no stack left to run on
      // once the overflow happens.
      if (VX_ExceptionThreadSetup() != 0) _exit(4);
      std::function<int(int)> recurse = [&](int depth) -> int {
        // Each 4096-byte volatile frame uses up the thread's stack quickly, and adding pad[0]
        // after the recursive call keeps the call from becoming a tail call.
        volatile char pad[4096];
        pad[0] = static_cast<char>(depth);
        return recurse(depth + 1) + pad[0];
      };
      recurse(0);
    }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(ReadFile(report_).find("Falha 0xc00000fd (EXCEPTION_STACK_OVERFLOW)"), std::string::npos)
      << "the handler ran on the alternate stack and saw the stack run out: " << ReadFile(report_);
}

// The exception record reaches the trace handlers after the report is written.
struct ExceptionProbe {
  // base comes first so that the handler pointer the dispatcher passes back can be cast to the
  // whole probe.
  VX_TRACE_HANDLER base;
  int fd;
  const char* report;
};

// Writes one line per record to the pipe with write: tag, type name, module, level, code, name,
// signal, innermost frame's function, whether the report file already exists, and whether a
// context and an address are present. A failed write returns VX_EIO.
int ProbeFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  auto* probe = reinterpret_cast<ExceptionProbe*>(self);
  const auto* type = reinterpret_cast<const VX_TRACEMSG_WIN32EXCEPTION_T*>(record->type);
  const auto* pointers = static_cast<const VX_EXCEPTION_POINTERS*>(type->exception_pointers);
  const bool report_written = access(probe->report, F_OK) == 0;
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%s|%s|%s|%d|%08x|%s|%d|%s|%d|%d\n", record->tag,
                              type->head.type_name, record->module, record->level, type->code, type->name,
                              pointers != nullptr ? pointers->signo : -1,
                              type->head.frame != nullptr ? type->head.frame->function : "(none)",
                              report_written ? 1 : 0,
                              pointers != nullptr && pointers->context != nullptr &&
                                      type->address != nullptr ? 1 : 0);
  if (write(probe->fd, line, static_cast<size_t>(n)) < 0) return VX_EIO;
  return VX_SUCCESS;
}

[[gnu::noinline]] void FaultInsideAnOperation() {
  // The pushed frame is the thread's innermost frame when the fault happens, so the record's frame
  // names "FaultingOp".
  VX_FRAME("test/exception", "FaultingOp", "vxpr\\tests\\exception");
  WriteToForbiddenPage();
}

TEST_F(CrashReport, ExceptionRecordReachesTheHandlersAfterTheReport) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int status = RunChild([&] {
    close(pipe_fds[0]);
    // Static so that the registered address stays valid for as long as the registry holds it.
    static ExceptionProbe probe{{ProbeFn}, pipe_fds[1], report_.c_str()};
    // VX_TRACE_SET replaces an entry with the same name or adds one.
    if (VX_TraceHandlerSet(&probe.base, "", VX_TRACE_SET) != 0) _exit(2);
    if (VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_ON) != 0) _exit(3);
    if (VX_CrashReportConfigure(report_.c_str(), VX_CRASH_CALLSTACK) != 0) _exit(4);
    FaultInsideAnOperation();
  });
  // The parent closes its write end so that read sees end-of-file once the child has died.
  close(pipe_fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The 1 in the second-to-last field shows that the report file existed when the handler ran, and
  // the last 1 that a context and a fault address were passed.
  EXPECT_EQ(got, "VX_TRACEMSG|VX_TRACEMSG_WIN32EXCEPTION|vxpr/win32exception|20|c0000005|"
                 "EXCEPTION_ACCESS_VIOLATION|11|FaultingOp|1|1\n");
}

}  // namespace
