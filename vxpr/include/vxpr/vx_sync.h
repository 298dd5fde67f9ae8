// Locks of the runtime: mutexes of four kinds, condition variables (native
// or emulated), read-write locks and counting semaphores; their waits take
// the deadline records of vx_clock.h.
// Every operation returns a runtime code; 0 is success. Bad arguments give
// VX_EINVAL before any system call.
#ifndef VXPR_VX_SYNC_H
#define VXPR_VX_SYNC_H

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "vxpr/vx_clock.h"
#include "vxpr/vx_errno.h"

// ---------------------------------------------------------------------------
// Mutexes.
//
// The kind word says what the object is. A zero-filled object is a static
// mutex: it turns itself into a recursive one on its first lock, so mutexes in
// static storage or in zeroed allocations need no initialisation call.
enum : uint32_t {
  VX_MUTEX_RECURSIVE = 0,      // default: relock by the holder is counted
  VX_MUTEX_KERNEL = 4,         // robust: a holder that died leaves VX_ABANDONED
  VX_MUTEX_STATIC = 8,         // recursive, set up on first lock
  VX_MUTEX_ERRORCHECK = 0x10,  // relock by the holder gives VX_EDEADLK
  VX_MUTEX_PSHARED = 0x20,     // with VX_MUTEX_KERNEL only: usable across processes
};

enum : int32_t {
  VX_MUTEX_KIND_STATIC = 0,    // not yet set up (zero-filled or flag 8)
  VX_MUTEX_KIND_RECURSIVE = 1,
  VX_MUTEX_KIND_ERRORCHECK = 2,
  VX_MUTEX_KIND_KERNEL = 3,
  VX_MUTEX_KIND_DESTROYED = -1,
  VX_MUTEX_KIND_BUSY = -2,     // a static mutex being set up right now
};

struct VX_MUTEX {
  std::atomic<int32_t> kind{VX_MUTEX_KIND_STATIC};
  std::atomic<int32_t> owner{0};  // error-checking kind: the holder's thread id
  uint32_t allocated = 0;         // 1 when VX_MutexCreate made it: destroy frees it
  uint32_t reserved = 0;
  pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
};

int VX_MutexInit(VX_MUTEX* mutex, uint32_t flags);
int VX_MutexCreate(VX_MUTEX** place, uint32_t flags);
// VX_ABANDONED (lock held) when a kernel mutex's previous holder died.
int VX_MutexLock(VX_MUTEX* mutex);
// VX_EBUSY when another thread holds it; VX_EDEADLK for an error-checking
// mutex the caller holds already.
int VX_MutexTryLock(VX_MUTEX* mutex);
int VX_MutexUnlock(VX_MUTEX* mutex);
// Refuses (VX_EBUSY) a mutex that is held. Frees a mutex from VX_MutexCreate.
int VX_MutexDestroy(VX_MUTEX* mutex);

// The runtime's own global mutex (a static mutex): guards the default thread
// attributes and the call-once states. Never held while calling out.
VX_MUTEX* VX_MutexGlobal();

// ---------------------------------------------------------------------------
// Counting semaphores with a maximum.
struct VX_SEM {
  std::atomic<int32_t> state{0};  // 0 never set up, 1 ready, -1 destroyed
  // The count as callers see it: a post reserves its unit here (never past
  // max) before the system post, a wait gives one back after it.
  std::atomic<int32_t> count{0};
  int32_t max = 0;
  uint32_t allocated = 0;
  sem_t sem{};
};

// initial and maximum not negative and initial <= maximum, else VX_EINVAL.
int VX_SemInit(VX_SEM* sem, int32_t initial, int32_t maximum);
int VX_SemCreate(VX_SEM** place, int32_t initial, int32_t maximum);
// Below zero waits without limit; VX_ETIMEDOUT when the time passes.
int VX_SemWait(VX_SEM* sem, int32_t milliseconds);
// Adds 1; VX_EOVERFLOW (and nothing added) when the count is at its maximum.
int VX_SemPost(VX_SEM* sem);
int VX_SemDestroy(VX_SEM* sem);

// ---------------------------------------------------------------------------
// Condition variables.
enum : uint32_t {
  VX_COND_EMULATED = 4,        // gate-and-queue kind, usable with any mutex kind
};

enum : int32_t {
  VX_COND_KIND_UNSET = 0,      // zero-filled: set up (native) on first use
  VX_COND_KIND_EMULATED = 1,
  VX_COND_KIND_NATIVE = 2,
  VX_COND_KIND_DESTROYED = -1,
  VX_COND_KIND_BUSY = -2,
};

struct VX_COND {
  std::atomic<int32_t> kind{VX_COND_KIND_UNSET};
  uint32_t flags = 0;
  uint32_t allocated = 0;
  // native kind
  pthread_cond_t native = PTHREAD_COND_INITIALIZER;
  // emulated kind: a waiter passes the gate to count itself, then sleeps on
  // the queue; a wake-up holds the gate until every woken waiter consumed
  // its owed wake-up, so late arrivals cannot steal one.
  VX_SEM gate;
  VX_SEM queue;
  VX_MUTEX internal;
  int32_t waiters = 0;
  int32_t owed = 0;
};

int VX_CondInit(VX_COND* cond, uint32_t flags);
int VX_CondCreate(VX_COND** place, uint32_t flags);
// The caller holds mutex (once). Below zero waits without limit;
// VX_ETIMEDOUT when the time passes. The native kind needs a recursive (or
// static) mutex, else VX_EINVAL. Wake-ups may be spurious: recheck.
int VX_CondWait(VX_COND* cond, VX_MUTEX* mutex, int32_t milliseconds);
// A null deadline waits without limit.
int VX_CondWaitDeadline(VX_COND* cond, VX_MUTEX* mutex, VX_DEADLINE* deadline);
int VX_CondSignal(VX_COND* cond);
int VX_CondBroadcast(VX_COND* cond);
// Frees a condition from VX_CondCreate; the kind becomes -1.
int VX_CondDestroy(VX_COND* cond);

// ---------------------------------------------------------------------------
// Read-write locks, used through their table of operations.
enum : int {
  VX_RWLOCK_SHARED = 5,
  VX_RWLOCK_EXCLUSIVE = 6,
};

enum : uint32_t {
  VX_RWLOCK_SLIM = 1,          // the system's reader-writer lock
  VX_RWLOCK_MUTEX = 2,         // one mutex for both modes
  VX_RWLOCK_COND = 4,          // mutex, two conditions and counters (default)
};

struct VX_RWLOCK;
struct VX_RWLOCK_OPS {
  int (*lock)(VX_RWLOCK* rw, int mode);
  int (*unlock)(VX_RWLOCK* rw, int mode);
  int (*trylock)(VX_RWLOCK* rw, int mode);   // VX_EBUSY when not free now
  int (*destroy)(VX_RWLOCK* rw);             // frees the lock
};

struct VX_RWLOCK {
  const VX_RWLOCK_OPS* ops;
  uint32_t type;               // 1, 2 or 4
};

// The low four bits of flags choose the type (0 means 4); other types and
// other bits give VX_EINVAL.
int VX_RwLockCreate(VX_RWLOCK** place, uint32_t flags);

inline int VX_RwLockLock(VX_RWLOCK* rw, int mode) { return rw ? rw->ops->lock(rw, mode) : VX_EINVAL; }
inline int VX_RwLockUnlock(VX_RWLOCK* rw, int mode) { return rw ? rw->ops->unlock(rw, mode) : VX_EINVAL; }
inline int VX_RwLockTryLock(VX_RWLOCK* rw, int mode) { return rw ? rw->ops->trylock(rw, mode) : VX_EINVAL; }
inline int VX_RwLockDestroy(VX_RWLOCK* rw) { return rw ? rw->ops->destroy(rw) : VX_EINVAL; }

#endif
