// Threads: start, join, detach, exit handlers, sleep, the current thread,
// main-thread registration and default attributes.
//
// A thread record is shared by the creator and the thread, each holding one
// reference (the count starts at 2). The creator gives its reference up by
// joining or detaching (which also settles the pthread), the thread when it
// ends; whoever is last frees the record. The argument copy lives in the
// same allocation, right after the record, so it is wiped with it.
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "vx_sync_internal.h"
#include "vxpr/vx_exception.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_threaddata.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

// Node of a thread's exit handler list (newest first).
struct VX_THREAD_EXIT {
  VX_THREAD_EXIT* next;
  VX_THREAD_EXIT_FUNC function;
  void* data;
};

// alignas(16) together with the static_assert keeps the argument copy at block+sizeof(VX_THREAD)
// aligned to 16 when the block is.
struct alignas(16) VX_THREAD {
  pthread_t handle{};             // written by the creator only
  std::atomic<int32_t> refs{2};
  // A fire-and-forget thread skips exception setup, thread data and exit handlers in ThreadMain.
  int32_t mode = VX_THREAD_MODE_RUNTIME;
  VX_THREAD_HOOK* hook = nullptr;
  VX_THREAD_FUNC function = nullptr;
  void* argument = nullptr;       // the caller's pointer or the copy below
  // VX_ThreadJoin reads this only after pthread_join returns, which orders the read after the
  // thread's write.
  int result = 0;                 // written by the thread before it ends
  size_t copy_size = 0;
  // copy_size bytes of argument follow
};
static_assert(sizeof(VX_THREAD) % 16 == 0, "the argument copy after the record stays aligned");

namespace {

constexpr const char kSource[] = "vxpr\\src\\vx_process";

VX_THREAD_ATTR g_default_attr{};        // under VX_MutexGlobal()
// exchange lets only one VX_ThreadRegisterMain call claim the main thread.
std::atomic<bool> g_main_registered{false};

void Release(VX_THREAD* t) {
  // acq_rel ordering makes the last releaser see the other side's writes before it destroys and
  // frees the block.
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    t->~VX_THREAD();
    VX_Free(t);
  }
}

void RunExitHandlers() {
  // Passing false does not create thread data. A thread without any has no handlers to run.
  VX_THREAD_DATA* data = VX_ThreadDataGet(false);
  if (data == nullptr) return;
  // Pop one at a time: a handler may register another, which runs next.
  while (VX_THREAD_EXIT* node = data->exit_handlers) {
    data->exit_handlers = node->next;
    node->function(node->data);
    VX_Free(node);
  }
}

void* ThreadMain(void* param) {
  auto* t = static_cast<VX_THREAD*>(param);
  // function and argument are copied out before Release, because the creator may already have
  // dropped its reference, and Release would then free the record.
  if (t->mode == VX_THREAD_MODE_FIRE_AND_FORGET) {
    VX_THREAD_FUNC function = t->function;
    void* argument = t->argument;
    Release(t);
    function(argument);
    return nullptr;
  }
  VX_ExceptionThreadSetup();
  VX_ThreadDataAttach(t->hook != nullptr ? VX_THREAD_HOOKED : VX_THREAD_RUNTIME);
  if (t->hook != nullptr && t->hook->ops != nullptr && t->hook->ops->run != nullptr) {
    t->result = t->hook->ops->run(t->hook, t->function, t->argument);
  } else {
    t->result = t->function(t->argument);
  }
  // Exit handlers run while thread data is still attached. Release comes last, so the result stays
  // readable for the joiner.
  RunExitHandlers();
  VX_ThreadDataRelease();
  Release(t);
  return nullptr;
}

// Raises the request to PTHREAD_STACK_MIN and rounds it up to whole pages. With 4096-byte pages,
// 10000 becomes 12288 when the minimum is lower.
size_t StackSize(size_t asked) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
  size_t size = asked < least ? least : asked;
  return (size + page - 1) / page * page;
}

int Start(VX_THREAD** handle, VX_THREAD_FUNC function, const void* argument, size_t copy_size,
          const VX_THREAD_ATTR* attributes, const char* name) {
  if (handle != nullptr) *handle = nullptr;
  if (function == nullptr) return VX_EINVAL;
  // A local copy: the hook's start operation gets a pointer to this copy, not to the caller's
  // attributes.
  VX_THREAD_ATTR attr;
  if (attributes != nullptr) {
    attr = *attributes;
  } else {
    VX_ThreadAttrGetDefault(&attr);
  }
  if (attr.mode != VX_THREAD_MODE_RUNTIME && attr.mode != VX_THREAD_MODE_FIRE_AND_FORGET) return VX_EINVAL;
  // Fire-and-forget takes no handle, since nothing could join it. It takes no copy either, since
  // the thread frees the record, and the copy inside it, before calling function.
  if (attr.mode == VX_THREAD_MODE_FIRE_AND_FORGET && (handle != nullptr || copy_size > 0)) return VX_EINVAL;

  if (attr.hook != nullptr && attr.hook->ops != nullptr && attr.hook->ops->start != nullptr) {
    int rc = attr.hook->ops->start(attr.hook, handle, function, const_cast<void*>(argument), &attr);
    // Any code other than VX_CONTINUE ends Start with that code; no record is allocated.
    if (rc != VX_CONTINUE) return rc;
  }

  // Guards sizeof(VX_THREAD) + copy_size against going past VX_MEM_MAX or wrapping.
  if (copy_size > VX_MEM_MAX - sizeof(VX_THREAD)) return VX_ENOMEM;
  void* block = VX_Malloc(sizeof(VX_THREAD) + copy_size);
  if (block == nullptr) return VX_ENOMEM;
  VX_THREAD* t = new (block) VX_THREAD;
  t->mode = attr.mode;
  t->hook = attr.hook;
  t->function = function;
  t->copy_size = copy_size;
  if (copy_size > 0) {
    unsigned char* copy = static_cast<unsigned char*>(block) + sizeof(VX_THREAD);
    std::memcpy(copy, argument, copy_size);
    t->argument = copy;
  } else {
    t->argument = const_cast<void*>(argument);
  }

  pthread_attr_t pattr;
  int e = pthread_attr_init(&pattr);
  const char* failed = "pthread_attr_init";
  // A stack_size of 0 keeps the pthread default.
  if (e == 0 && attr.stack_size != 0) {
    failed = "pthread_attr_setstacksize";
    e = pthread_attr_setstacksize(&pattr, StackSize(attr.stack_size));
  }
  pthread_t system_thread{};
  if (e == 0) {
    failed = "_beginthreadex";
    e = pthread_create(&system_thread, &pattr, ThreadMain, t);
    pthread_attr_destroy(&pattr);
  }
  // The thread was never started, so nothing else refers to t and it is freed directly.
  if (e != 0) {
    t->~VX_THREAD();
    VX_Free(block);
    return NonZero(VX_SYSFAIL(kModule, name, failed, e));
  }
  // The thread may be running (and, fire-and-forget, may have dropped its
  // reference) already; the creator's reference keeps the record alive here.
  if (handle == nullptr) {
    // Without a handle nobody joins, so the pthread is detached and the creator's reference is
    // dropped; the thread's own Release frees the record.
    pthread_detach(system_thread);
    Release(t);
  } else {
    t->handle = system_thread;
    *handle = t;
  }
  return VX_SUCCESS;
}

}  // namespace

// argument is passed as is, so it must stay valid for as long as the thread uses it.
int VX_ThreadInit(VX_THREAD** handle, VX_THREAD_FUNC function, void* argument, const VX_THREAD_ATTR* attributes) {
  VX_FRAME(kModule, "VX_ThreadInit", kSource);
  return Start(handle, function, argument, 0, attributes, "VX_ThreadInit");
}

// size bytes are copied into the record. A null argument is accepted only with size 0.
int VX_ThreadInitCopy(VX_THREAD** handle, VX_THREAD_FUNC function, const void* argument, size_t size,
                      const VX_THREAD_ATTR* attributes) {
  VX_FRAME(kModule, "VX_ThreadInitCopy", kSource);
  if (size > 0 && argument == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return VX_EINVAL;
  }
  return Start(handle, function, argument, size, attributes, "VX_ThreadInitCopy");
}

// On a pthread_join failure *handle is left unchanged. On success it is cleared, so the same
// handle cannot be joined or detached again.
int VX_ThreadJoin(VX_THREAD** handle, int* result) {
  VX_FRAME(kModule, "VX_ThreadJoin", kSource);
  if (handle == nullptr || *handle == nullptr) return VX_EINVAL;
  VX_THREAD* t = *handle;
  int e = pthread_join(t->handle, nullptr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_ThreadJoin", "pthread_join", e));
  if (result != nullptr) *result = t->result;
  *handle = nullptr;
  Release(t);
  return VX_SUCCESS;
}

int VX_ThreadDetach(VX_THREAD** handle) {
  VX_FRAME(kModule, "VX_ThreadDetach", kSource);
  if (handle == nullptr || *handle == nullptr) return VX_EINVAL;
  VX_THREAD* t = *handle;
  int e = pthread_detach(t->handle);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_ThreadDetach", "pthread_detach", e));
  *handle = nullptr;
  Release(t);
  return VX_SUCCESS;
}

// Only runtime and hooked threads run exit handlers, in ThreadMain. Other threads, including the
// registered main thread, get VX_EOPNOTSUPP. Handlers run newest first.
int VX_ThreadAtExit(VX_THREAD_EXIT_FUNC function, void* data, uint32_t flags) {
  VX_FRAME(kModule, "VX_ThreadAtExit", kSource);
  if (function == nullptr || flags != 0) return VX_EINVAL;
  VX_THREAD_DATA* td = VX_ThreadDataGet(false);
  if (td == nullptr || (td->kind != VX_THREAD_RUNTIME && td->kind != VX_THREAD_HOOKED)) return VX_EOPNOTSUPP;
  auto* node = static_cast<VX_THREAD_EXIT*>(VX_Malloc(sizeof(VX_THREAD_EXIT)));
  if (node == nullptr) return VX_ENOMEM;
  node->function = function;
  node->data = data;
  node->next = td->exit_handlers;
  td->exit_handlers = node;
  return VX_SUCCESS;
}

// 1500 ms becomes {1 s, 500000000 ns}. An interrupted sleep resumes with the time that was left,
// and a value of 0 or less only yields.
int VX_Sleep(int32_t milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return VX_SUCCESS;
  }
  timespec want{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  return VX_SUCCESS;
}

uint32_t VX_ThreadCurrentId() { return static_cast<uint32_t>(CurrentTid()); }

int VX_ThreadIsRuntime() {
  VX_THREAD_DATA* td = VX_ThreadDataGet(false);
  return td != nullptr && (td->kind == VX_THREAD_RUNTIME || td->kind == VX_THREAD_HOOKED) ? 1 : 0;
}

int VX_ThreadRegisterMain() {
  VX_FRAME(kModule, "VX_ThreadRegisterMain", kSource);
  if (g_main_registered.exchange(true)) return VX_EALREADY;
  VX_THREAD_DATA* td = VX_ThreadDataGet(true);
  // The claim is undone, so a later call can try again.
  if (td == nullptr) {  // no spare block left: let a later call try again
    g_main_registered.store(false);
    return VX_EAGAIN;
  }
  td->kind = VX_THREAD_MAIN;
  return VX_SUCCESS;
}

int VX_ThreadAttrGetDefault(VX_THREAD_ATTR* attributes) {
  if (attributes == nullptr) return VX_EINVAL;
  VX_MutexLock(VX_MutexGlobal());
  *attributes = g_default_attr;
  VX_MutexUnlock(VX_MutexGlobal());
  return VX_SUCCESS;
}

// A null argument resets the defaults to zero values. Only mode is checked.
int VX_ThreadAttrSetDefault(const VX_THREAD_ATTR* attributes) {
  VX_THREAD_ATTR next{};
  if (attributes != nullptr) {
    if (attributes->mode != VX_THREAD_MODE_RUNTIME && attributes->mode != VX_THREAD_MODE_FIRE_AND_FORGET) {
      return VX_EINVAL;
    }
    next = *attributes;
  }
  VX_MutexLock(VX_MutexGlobal());
  g_default_attr = next;
  VX_MutexUnlock(VX_MutexGlobal());
  return VX_SUCCESS;
}
