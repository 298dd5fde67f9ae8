// Trace records, source frames and the trace handler registry.
//
// A trace record is built on the reporting thread's stack and handed by
// pointer to every registered handler in order; nothing in it belongs to the
// handler. Every public runtime operation pushes a source frame for the
// length of the call, so each thread has a chain of the operations it is
// inside that records and crash reports can walk.
#ifndef VXPR_VX_TRACE_H
#define VXPR_VX_TRACE_H

#include <cstdint>
#include <cstddef>

#include "vxpr/vx_errno.h"

enum : int {
  VX_TRACE_LEVEL_EXCEPTION = 20,  // exception and allocation records
  VX_TRACE_LEVEL_ERROR = 30,      // failed system or library calls
};

// Source frame: lives on the stack of the function it describes.
struct VX_TRACEMSG_SRC {
  char tag[16];                // "VX_TRACEMSG_SRC"
  VX_TRACEMSG_SRC* below;      // the frame this one was pushed over
  const char* module;          // "vxpr/inifile", ...
  const char* function;
  const char* file;            // source text such as "vxpr\\src\\vx_inifile"
  int line;
  int push_result;             // VX_SUCCESS, or VX_EOPNOTSUPP without per-thread data
  int popped;
};

// Common head of every type part.
struct VX_TRACEMSG_TYPE {
  const char* type_name;       // "VX_TRACEMSG_LIBC", ...
  const VX_TRACEMSG_SRC* frame;  // the reporting frame, else the thread's current frame
};

struct VX_TRACEMSG {
  char tag[12];                // "VX_TRACEMSG"
  const VX_TRACEMSG_TYPE* type;
  const char* module;
  const char* function;        // may be ""
  const char* file;
  int line;
  int level;
};

struct VX_TRACEMSG_LIBC_T {   // also used for this platform's system calls
  VX_TRACEMSG_TYPE head;
  const char* failed;          // failing C-library or system function
  int error;                   // its errno value
};

struct VX_TRACEMSG_WIN32_T {
  VX_TRACEMSG_TYPE head;
  const char* failed;
  uint32_t error;              // system error number
};

struct VX_TRACEMSG_WINSOCK_T {
  VX_TRACEMSG_TYPE head;
  const char* failed;
  int error;                   // socket error (errno here)
};

struct VX_TRACEMSG_WIN32EXCEPTION_T {
  VX_TRACEMSG_TYPE head;
  const void* exception_pointers;  // the signal's siginfo_t / ucontext_t pair
  uint32_t code;               // Windows exception code the signal maps to
  const char* name;            // "EXCEPTION_ACCESS_VIOLATION", ...
  const void* address;
};

struct VX_TRACEMSG_ALLOC_T {
  VX_TRACEMSG_TYPE head;
  size_t size;                 // requested size
  const void* old_block;       // resize only
  uint32_t flags;
  const char* caller_file;
  const char* caller_function;
  int caller_line;
};

inline constexpr const char VX_TRACEMSG_LIBC[] = "VX_TRACEMSG_LIBC";
inline constexpr const char VX_TRACEMSG_WIN32[] = "VX_TRACEMSG_WIN32";
inline constexpr const char VX_TRACEMSG_WINSOCK[] = "VX_TRACEMSG_WINSOCK";
inline constexpr const char VX_TRACEMSG_WIN32EXCEPTION[] = "VX_TRACEMSG_WIN32EXCEPTION";
inline constexpr const char VX_TRACEMSG_ALLOC[] = "VX_TRACEMSG_ALLOC";

// Handler object: begins with its function. Handlers embed this as their
// first member. Returning VX_FINISHED stops the dispatch.
struct VX_TRACE_HANDLER;
typedef int (*VX_TraceHandlerFn)(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self);
struct VX_TRACE_HANDLER {
  VX_TraceHandlerFn fn;
};

// Registry: up to 16 handlers, each under a name (compared exactly, at most
// VX_TRACE_NAME_MAX - 1 characters). Flags:
//   low three bits: 3 (or 0) replace the handler of that name in place, or add
//   it; 5 add (VX_EEXIST when the name exists); 6 remove (VX_ENOENT when
//   absent). A null handler always removes. Adding to a full registry gives
//   VX_ENOMEM.
//   bits 4-5: where an added handler goes: 1 or 3 at the front, 0 or 2 at
//   the end.
//   0x6000 empties the registry; 0x5000 empties it and puts back the default
//   handler (named "", accepts every record and does nothing).
// The registry is meant to be changed at start-up, before other threads
// report: a dispatch running while it changes may skip or repeat a handler.
enum : uint32_t {
  VX_TRACE_SET = 3,
  VX_TRACE_ADD = 5,
  VX_TRACE_REMOVE = 6,
  VX_TRACE_FRONT = 0x10,
  VX_TRACE_CLEAR = 0x6000,
  VX_TRACE_RESET = 0x5000,
};
inline constexpr int VX_TRACE_HANDLERS_MAX = 16;
inline constexpr size_t VX_TRACE_NAME_MAX = 64;
int VX_TraceHandlerSet(VX_TRACE_HANDLER* handler, const char* name, uint32_t flags);

// Calls the handlers in registry order until one returns VX_FINISHED and
// returns the last handler's result (VX_FINISHED when there is none). A
// dispatch started from inside a handler on the same thread returns
// VX_FINISHED at once without calling anything.
int VX_TraceDispatch(const VX_TRACEMSG* record);

// Fills the common part of a record: tag, type part, texts (null becomes ""),
// place and level. Reporters of other types (allocation records) use it too.
void VX_TraceRecordInit(VX_TRACEMSG* record, const VX_TRACEMSG_TYPE* type, const char* module,
                        const char* function, const char* file, int line, int level);

// Frames. Push returns VX_EOPNOTSUPP (and the pop is then skipped) when the
// thread cannot have per-thread data.
int VX_TraceFramePush(VX_TRACEMSG_SRC* frame, const char* module, const char* function,
                      const char* file, int line);
void VX_TraceFramePop(VX_TRACEMSG_SRC* frame);
// Innermost frame of the calling thread, or null.
const VX_TRACEMSG_SRC* VX_TraceFrameCurrent();

// Reporters: build a record of the type, dispatch it, and return the error
// number received so the caller can convert and return it in one expression.
// function is the reporting operation's name (may be null for "").
int VX_TraceLibc(int level, const char* module, const char* function, const char* failed,
                 int error, const char* file, int line);
int VX_TraceWin32(int level, const char* module, const char* function, const char* failed,
                  uint32_t error, const char* file, int line);
int VX_TraceWinsock(int level, const char* module, const char* function, const char* failed,
                    int error, const char* file, int line);

#ifdef __cplusplus
namespace vx {
// RAII frame: pushes on construction, pops on destruction.
class TraceFrame {
 public:
  TraceFrame(const char* module, const char* function, const char* file, int line) {
    VX_TraceFramePush(&frame_, module, function, file, line);
  }
  ~TraceFrame() { VX_TraceFramePop(&frame_); }
  TraceFrame(const TraceFrame&) = delete;
  TraceFrame& operator=(const TraceFrame&) = delete;
  const VX_TRACEMSG_SRC* get() const { return &frame_; }

 private:
  VX_TRACEMSG_SRC frame_{};
};
}  // namespace vx
#endif

// VX_FRAME("vxpr/file", "VX_FileOpen", "vxpr\\src\\vx_file"): frame for the
// rest of the enclosing scope, at the current line.
#define VX_FRAME(module, function, source) vx::TraceFrame vx_frame_(module, function, source, __LINE__)

// Report a failed system call with errno and return the runtime code for it:
//   return VX_SYSFAIL("vxpr/file", "VX_FileOpen", "open", errno);
#define VX_SYSFAIL(module, function, failed, err)                                             \
  VX_ErrorFromSystem(VX_TraceLibc(VX_TRACE_LEVEL_ERROR, module, function, failed, err, __FILE__, \
                                  __LINE__))

#endif
