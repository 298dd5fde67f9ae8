// Trace records: source frames, the handler registry, dispatch and the
// reporters of failed system calls.
//
// Nothing here pushes frames or reports through the runtime itself: this is
// the layer every other operation reports through, and dispatch may run
// inside a signal handler (exception records).
#include "vxpr/vx_trace.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "vxpr/vx_threaddata.h"

namespace {

constexpr char kFrameTag[] = "VX_TRACEMSG_SRC";
constexpr char kRecordTag[] = "VX_TRACEMSG";
static_assert(sizeof(kFrameTag) <= sizeof(VX_TRACEMSG_SRC::tag));
static_assert(sizeof(kRecordTag) <= sizeof(VX_TRACEMSG::tag));

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---------------------------------------------------------------------------
// Registry. Dispatch reads it without a lock (it may run in a signal
// handler), so each entry and the count are atomics; writers are serialised
// by g_registry_write and publish the count last, so a reader never sees an
// entry past the count that was not yet written.

int AcceptEverything(const VX_TRACEMSG*, VX_TRACE_HANDLER*) { return VX_SUCCESS; }
VX_TRACE_HANDLER g_default_handler{AcceptEverything};

constinit std::atomic<VX_TRACE_HANDLER*> g_handlers[VX_TRACE_HANDLERS_MAX] = {&g_default_handler};
constinit std::atomic<int> g_handler_count{1};
// Names are read and written only under g_registry_write.
char g_names[VX_TRACE_HANDLERS_MAX][VX_TRACE_NAME_MAX];
std::mutex g_registry_write;

int FindName(int count, const char* name) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(g_names[i], name) == 0) return i;
  return -1;
}

void ClearRegistry() {
  const int count = g_handler_count.load(std::memory_order_relaxed);
  g_handler_count.store(0, std::memory_order_release);
  for (int i = 0; i < count; ++i) {
    g_handlers[i].store(nullptr, std::memory_order_release);
    g_names[i][0] = '\0';
  }
}

int AddEntry(int count, VX_TRACE_HANDLER* handler, const char* name, bool front) {
  if (count >= VX_TRACE_HANDLERS_MAX) return VX_ENOMEM;
  int at = count;
  if (front) {
    for (int i = count; i > 0; --i) {
      g_handlers[i].store(g_handlers[i - 1].load(std::memory_order_relaxed), std::memory_order_release);
      std::memcpy(g_names[i], g_names[i - 1], VX_TRACE_NAME_MAX);
    }
    at = 0;
  }
  g_handlers[at].store(handler, std::memory_order_release);
  std::strcpy(g_names[at], name);
  g_handler_count.store(count + 1, std::memory_order_release);
  return VX_SUCCESS;
}

void RemoveEntry(int count, int at) {
  for (int i = at; i + 1 < count; ++i) {
    g_handlers[i].store(g_handlers[i + 1].load(std::memory_order_relaxed), std::memory_order_release);
    std::memcpy(g_names[i], g_names[i + 1], VX_TRACE_NAME_MAX);
  }
  g_handler_count.store(count - 1, std::memory_order_release);
  g_handlers[count - 1].store(nullptr, std::memory_order_release);
  g_names[count - 1][0] = '\0';
}

int RunHandlers(const VX_TRACEMSG* record) {
  int result = VX_FINISHED;
  const int count = g_handler_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    VX_TRACE_HANDLER* handler = g_handlers[i].load(std::memory_order_acquire);
    if (handler == nullptr || handler->fn == nullptr) continue;
    result = handler->fn(record, handler);
    if (result == VX_FINISHED) break;
  }
  return result;
}

// Last resort for a thread that can neither keep nor borrow per-thread data:
// one recursive lock serialises such dispatches, and a shared guard block
// stops a handler's own reports from recursing.
pthread_mutex_t g_fallback_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int g_fallback_dispatching = 0;

int DispatchGuarded(int* dispatching, const VX_TRACEMSG* record) {
  if (*dispatching) return VX_FINISHED;
  *dispatching = 1;
  const int result = RunHandlers(record);
  *dispatching = 0;
  return result;
}

int Report(const char* type_name, int level, const char* module, const char* function,
           const char* file, int line, VX_TRACEMSG_TYPE* head) {
  head->type_name = type_name;
  head->frame = VX_TraceFrameCurrent();
  VX_TRACEMSG record;
  VX_TraceRecordInit(&record, head, module, function, file, line, level);
  return VX_TraceDispatch(&record);
}

}  // namespace

int VX_TraceHandlerSet(VX_TRACE_HANDLER* handler, const char* name, uint32_t flags) {
  std::lock_guard<std::mutex> lock(g_registry_write);
  switch (flags & 0xF000u) {
    case 0:
      break;
    case VX_TRACE_CLEAR:
      ClearRegistry();
      return VX_SUCCESS;
    case VX_TRACE_RESET:
      ClearRegistry();
      return AddEntry(0, &g_default_handler, "", false);
    default:
      return VX_EINVAL;
  }
  name = OrEmpty(name);
  if (std::strlen(name) >= VX_TRACE_NAME_MAX) return VX_ENAMETOOLONG;

  uint32_t operation = flags & 7u;
  if (operation == 0) operation = VX_TRACE_SET;
  if (handler == nullptr) operation = VX_TRACE_REMOVE;
  const bool front = (flags & VX_TRACE_FRONT) != 0;

  const int count = g_handler_count.load(std::memory_order_relaxed);
  const int at = FindName(count, name);
  switch (operation) {
    case VX_TRACE_SET:
      if (at >= 0) {
        g_handlers[at].store(handler, std::memory_order_release);
        return VX_SUCCESS;
      }
      return AddEntry(count, handler, name, front);
    case VX_TRACE_ADD:
      if (at >= 0) return VX_EEXIST;
      return AddEntry(count, handler, name, front);
    case VX_TRACE_REMOVE:
      if (at < 0) return VX_ENOENT;
      RemoveEntry(count, at);
      return VX_SUCCESS;
    default:
      return VX_EINVAL;
  }
}

int VX_TraceDispatch(const VX_TRACEMSG* record) {
  if (record == nullptr) return VX_EINVAL;
  if (VX_THREAD_DATA* data = VX_ThreadDataGet(false)) return DispatchGuarded(&data->dispatching, record);

  // No block of its own: lend the thread one for this dispatch, so that a
  // nested dispatch from a handler finds the guard set.
  VX_THREAD_DATA borrowed{};
  if (VX_ThreadDataBorrow(&borrowed)) {
    const int result = DispatchGuarded(&borrowed.dispatching, record);
    VX_ThreadDataReturn(&borrowed);
    return result;
  }

  pthread_mutex_lock(&g_fallback_lock);
  const int result = DispatchGuarded(&g_fallback_dispatching, record);
  pthread_mutex_unlock(&g_fallback_lock);
  return result;
}

void VX_TraceRecordInit(VX_TRACEMSG* record, const VX_TRACEMSG_TYPE* type, const char* module,
                        const char* function, const char* file, int line, int level) {
  std::memset(record, 0, sizeof(*record));
  std::memcpy(record->tag, kRecordTag, sizeof(kRecordTag));
  record->type = type;
  record->module = OrEmpty(module);
  record->function = OrEmpty(function);
  record->file = OrEmpty(file);
  record->line = line;
  record->level = level;
}

// ---------------------------------------------------------------------------
// Frames

int VX_TraceFramePush(VX_TRACEMSG_SRC* frame, const char* module, const char* function,
                      const char* file, int line) {
  std::memset(frame, 0, sizeof(*frame));
  std::memcpy(frame->tag, kFrameTag, sizeof(kFrameTag));
  frame->module = OrEmpty(module);
  frame->function = OrEmpty(function);
  frame->file = OrEmpty(file);
  frame->line = line;
  VX_THREAD_DATA* data = VX_ThreadDataGet(true);
  if (data == nullptr) {
    frame->push_result = VX_EOPNOTSUPP;
    return VX_EOPNOTSUPP;
  }
  frame->below = data->frame_top;
  data->frame_top = frame;
  frame->push_result = VX_SUCCESS;
  return VX_SUCCESS;
}

void VX_TraceFramePop(VX_TRACEMSG_SRC* frame) {
  if (frame->push_result != VX_SUCCESS || frame->popped) return;
  frame->popped = 1;
  VX_THREAD_DATA* data = VX_ThreadDataGet(false);
  if (data == nullptr) return;
  // Frames are popped in the reverse order of their pushes; should an inner
  // frame have been left behind (a longjmp over it), drop it with this one.
  // A frame not in the chain (the block was released and taken again in
  // between) leaves the chain as it is.
  for (VX_TRACEMSG_SRC* f = data->frame_top; f != nullptr; f = f->below) {
    if (f == frame) {
      data->frame_top = frame->below;
      return;
    }
  }
}

const VX_TRACEMSG_SRC* VX_TraceFrameCurrent() {
  VX_THREAD_DATA* data = VX_ThreadDataGet(false);
  return data != nullptr ? data->frame_top : nullptr;
}

// ---------------------------------------------------------------------------
// Reporters: a record on the stack, dispatched, and the error handed back
// whatever the handlers did.

int VX_TraceLibc(int level, const char* module, const char* function, const char* failed,
                 int error, const char* file, int line) {
  VX_TRACEMSG_LIBC_T type{};
  type.failed = OrEmpty(failed);
  type.error = error;
  Report(VX_TRACEMSG_LIBC, level, module, function, file, line, &type.head);
  return error;
}

int VX_TraceWin32(int level, const char* module, const char* function, const char* failed,
                  uint32_t error, const char* file, int line) {
  VX_TRACEMSG_WIN32_T type{};
  type.failed = OrEmpty(failed);
  type.error = error;
  Report(VX_TRACEMSG_WIN32, level, module, function, file, line, &type.head);
  return static_cast<int>(error);
}

int VX_TraceWinsock(int level, const char* module, const char* function, const char* failed,
                    int error, const char* file, int line) {
  VX_TRACEMSG_WINSOCK_T type{};
  type.failed = OrEmpty(failed);
  type.error = error;
  Report(VX_TRACEMSG_WINSOCK, level, module, function, file, line, &type.head);
  return error;
}
