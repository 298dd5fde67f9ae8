// Threads of the runtime: start with optional argument copy, join, detach,
// exit handlers, sleep, the current thread, main-thread registration,
// default attributes, thread-local slots and call-once. Every operation
// returns a runtime code; 0 is success.
#ifndef VXPR_VX_THREAD_H
#define VXPR_VX_THREAD_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "vxpr/vx_errno.h"

// A started thread, as its creator holds it. Opaque.
struct VX_THREAD;

// Start function; its return value is the thread's result.
typedef int (*VX_THREAD_FUNC)(void* argument);

// Start hook: an object whose first operation may start the thread itself
// (returning VX_CONTINUE lets the runtime start it normally) and whose second
// runs the start function inside a thread the runtime started.
struct VX_THREAD_HOOK;
struct VX_THREAD_ATTR;
struct VX_THREAD_HOOK_OPS {
  int (*start)(VX_THREAD_HOOK* self, VX_THREAD** handle, VX_THREAD_FUNC function, void* argument,
               const VX_THREAD_ATTR* attributes);
  int (*run)(VX_THREAD_HOOK* self, VX_THREAD_FUNC function, void* argument);
};
struct VX_THREAD_HOOK {
  const VX_THREAD_HOOK_OPS* ops;
};

enum : int32_t {
  VX_THREAD_MODE_RUNTIME = 0,
  // Fire-and-forget: no handle, no argument copy, no per-thread data, no
  // exit handlers; the thread only calls its start function.
  VX_THREAD_MODE_FIRE_AND_FORGET = 28588,
};

struct VX_THREAD_ATTR {
  size_t stack_size;           // 0: the system default
  VX_THREAD_HOOK* hook;        // or null
  int32_t mode;                // VX_THREAD_MODE_*
};

// Starts function(argument). With a null handle place the thread is detached
// at once. VX_EINVAL for fire-and-forget mode with a handle place; the
// system's error (traced as "_beginthreadex") when the thread cannot start.
int VX_ThreadInit(VX_THREAD** handle, VX_THREAD_FUNC function, void* argument, const VX_THREAD_ATTR* attributes);

// As VX_ThreadInit, but size bytes of argument are copied into the thread's
// record and the copy is passed, so the caller may reuse its buffer at once.
// With size 0 the caller's pointer is passed unchanged.
int VX_ThreadInitCopy(VX_THREAD** handle, VX_THREAD_FUNC function, const void* argument, size_t size,
                      const VX_THREAD_ATTR* attributes);

// Waits without limit, gives the result (result may be null), releases the
// handle and clears the place.
int VX_ThreadJoin(VX_THREAD** handle, int* result);

// Gives up the creator's reference; the thread runs on.
int VX_ThreadDetach(VX_THREAD** handle);

// Exit handler: run when the start function of a runtime thread returns,
// the last registered first. flags must be 0. VX_EOPNOTSUPP in threads the
// runtime did not start.
typedef void (*VX_THREAD_EXIT_FUNC)(void* data);
int VX_ThreadAtExit(VX_THREAD_EXIT_FUNC function, void* data, uint32_t flags);

// Sleeps; 0 yields the processor. Returns 0.
int VX_Sleep(int32_t milliseconds);

// Kernel id of the calling thread.
uint32_t VX_ThreadCurrentId();

// 1 when the calling thread was started by the runtime (kind 2 or 3), else 0.
int VX_ThreadIsRuntime();

// Marks the calling thread as the main thread; VX_EALREADY the second time.
int VX_ThreadRegisterMain();

// Process-wide defaults used when a call passes no attributes. Set with null
// restores the built-in defaults (all zero).
int VX_ThreadAttrGetDefault(VX_THREAD_ATTR* attributes);
int VX_ThreadAttrSetDefault(const VX_THREAD_ATTR* attributes);

// ---------------------------------------------------------------------------
// Thread-local slots.
typedef pthread_key_t VX_TLS;

// VX_EAGAIN when the system has no slot left.
int VX_TlsAlloc(VX_TLS* slot);
int VX_TlsFree(VX_TLS slot);
int VX_TlsGet(VX_TLS slot, void** value);
int VX_TlsSet(VX_TLS slot, void* value);

// ---------------------------------------------------------------------------
// Call-once. The state word starts at 0 (static storage or zeroed memory).
// 0 when function ran now; VX_FINISHED when it has run before; VX_EDEADLK
// when called again from inside the same function. All once-functions of
// the process run one at a time.
typedef int32_t VX_ONCE;
int VX_Once(void (*function)(void), VX_ONCE* state);

#endif
