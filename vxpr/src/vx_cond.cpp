// Condition variables.
//
// native    pthread_cond_t on CLOCK_MONOTONIC, paired with the pthread mutex
//           inside a recursive VX_MUTEX
// emulated  a gate semaphore (1 of 1), a queue semaphore, an internal mutex,
//           the count of waiters and the count of wake-ups owed. Works with
//           any mutex kind.
//
// Emulated invariants (waiters changes only by a thread that holds the gate;
// owed only under the internal mutex):
// - a signal or broadcast that finds no wake-up owed takes the gate and keeps
//   it until the last owed wake-up is consumed, so a thread that starts
//   waiting later cannot take a wake-up meant for an earlier waiter;
// - the queue holds at least as many tokens as wake-ups owed. A waiter that
//   timed out but finds a wake-up owed consumes it (it is woken, and returns
//   0); the token it leaves in the queue makes a later waiter wake spuriously,
//   which that waiter sees as owed == 0 and undoes its count.
#include <errno.h>

#include <climits>
#include <new>

#include "vx_sync_internal.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

namespace {

constexpr const char kSource[] = "vxpr\\src\\vx_cond";

int SetupCond(VX_COND* c, uint32_t flags, const char* function) {
  c->waiters = 0;
  c->owed = 0;
  if (flags & VX_COND_EMULATED) {
    int rc = VX_SemInit(&c->gate, 1, 1);
    if (rc == VX_SUCCESS) rc = VX_SemInit(&c->queue, 0, INT32_MAX);
    if (rc == VX_SUCCESS) rc = VX_MutexInit(&c->internal, VX_MUTEX_RECURSIVE);
    return rc == VX_SUCCESS ? VX_COND_KIND_EMULATED : -rc;
  }
  pthread_condattr_t attr;
  int e = pthread_condattr_init(&attr);
  if (e != 0) return -NonZero(VX_SYSFAIL(kModule, function, "pthread_condattr_init", e));
  const char* failed = "pthread_condattr_setclock";
  e = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (e == 0) {
    failed = "pthread_cond_init";
    e = pthread_cond_init(&c->native, &attr);
  }
  pthread_condattr_destroy(&attr);
  if (e != 0) return -NonZero(VX_SYSFAIL(kModule, function, failed, e));
  return VX_COND_KIND_NATIVE;
}

// Settles a zero-filled condition into the kind its flags ask for; returns
// the kind, or 0 with *rc set.
int32_t CondSettle(VX_COND* c, int* rc, const char* function) {
  int tries = 0;
  for (;;) {
    int32_t kind = c->kind.load(std::memory_order_acquire);
    if (kind > 0) return kind;
    if (kind == VX_COND_KIND_UNSET) {
      int32_t expected = VX_COND_KIND_UNSET;
      if (c->kind.compare_exchange_strong(expected, VX_COND_KIND_BUSY, std::memory_order_acquire)) {
        int32_t settled = SetupCond(c, c->flags, function);
        if (settled < 0) {
          c->kind.store(VX_COND_KIND_UNSET, std::memory_order_release);
          *rc = -settled;
          return 0;
        }
        c->kind.store(settled, std::memory_order_release);
        return settled;
      }
      continue;
    }
    if (kind != VX_COND_KIND_BUSY) {
      *rc = VX_EINVAL;
      return 0;
    }
    SpinPause(&tries);
  }
}

int WaitNative(VX_COND* c, VX_MUTEX* m, uint64_t end, const char* function) {
  // The system condition releases exactly one level of the pthread mutex it
  // is given: only the recursive kind (a settled static one included) fits.
  if (m->kind.load(std::memory_order_acquire) != VX_MUTEX_KIND_RECURSIVE) return VX_EINVAL;
  int e;
  if (end == kForever) {
    e = pthread_cond_wait(&c->native, &m->pm);
  } else {
    timespec ts = ToTimespec(end);
    e = pthread_cond_timedwait(&c->native, &m->pm, &ts);
  }
  if (e == 0) return VX_SUCCESS;
  if (e == ETIMEDOUT) return VX_ETIMEDOUT;
  return NonZero(VX_SYSFAIL(kModule, function, end == kForever ? "pthread_cond_wait" : "pthread_cond_timedwait", e));
}

int WaitEmulated(VX_COND* c, VX_MUTEX* m, uint64_t end, const char* function) {
  int rc = SemWaitUntil(&c->gate, kForever, function);
  if (rc != VX_SUCCESS) return rc;
  c->waiters++;
  VX_SemPost(&c->gate);

  rc = VX_MutexUnlock(m);
  if (rc != VX_SUCCESS) {  // not the holder: take the count back
    if (SemWaitUntil(&c->gate, kForever, function) == VX_SUCCESS) {
      c->waiters--;
      VX_SemPost(&c->gate);
    }
    return rc;
  }

  int waited = SemWaitUntil(&c->queue, end, function);
  int result;
  bool open_gate = false;
  VX_MutexLock(&c->internal);
  if (c->owed > 0) {
    c->owed--;
    open_gate = (c->owed == 0);
    result = VX_SUCCESS;
  } else {
    // Timed out (or a leftover token): leave the count of waiters.
    if (SemWaitUntil(&c->gate, kForever, function) == VX_SUCCESS) {
      c->waiters--;
      VX_SemPost(&c->gate);
    }
    result = waited;
  }
  VX_MutexUnlock(&c->internal);
  if (open_gate) VX_SemPost(&c->gate);

  rc = VX_MutexLock(m);
  if (rc != VX_SUCCESS) return rc;  // VX_ABANDONED reaches the caller
  return result;
}

int Wait(VX_COND* c, VX_MUTEX* m, uint64_t end, const char* function) {
  int rc = VX_SUCCESS;
  int32_t kind = CondSettle(c, &rc, function);
  if (kind == 0) return rc;
  return kind == VX_COND_KIND_NATIVE ? WaitNative(c, m, end, function) : WaitEmulated(c, m, end, function);
}

int Wake(VX_COND* c, bool all, const char* function) {
  if (c == nullptr) return VX_EINVAL;
  int rc = VX_SUCCESS;
  int32_t kind = CondSettle(c, &rc, function);
  if (kind == 0) return rc;
  if (kind == VX_COND_KIND_NATIVE) {
    int e = all ? pthread_cond_broadcast(&c->native) : pthread_cond_signal(&c->native);
    if (e != 0) return NonZero(VX_SYSFAIL(kModule, function, all ? "pthread_cond_broadcast" : "pthread_cond_signal", e));
    return VX_SUCCESS;
  }
  VX_MutexLock(&c->internal);
  if (c->owed == 0) {
    rc = SemWaitUntil(&c->gate, kForever, function);
    if (rc != VX_SUCCESS) {
      VX_MutexUnlock(&c->internal);
      return rc;
    }
    if (c->waiters == 0) {
      VX_SemPost(&c->gate);
      VX_MutexUnlock(&c->internal);
      return VX_SUCCESS;
    }
  }
  // Here the gate is ours (taken now, or still held for earlier wake-ups).
  int32_t moved = all ? c->waiters : (c->waiters > 0 ? 1 : 0);
  c->waiters -= moved;
  c->owed += moved;
  for (int32_t i = 0; i < moved; i++) {
    rc = VX_SemPost(&c->queue);
    if (rc != VX_SUCCESS) break;
  }
  VX_MutexUnlock(&c->internal);
  return rc;
}

}  // namespace

int VX_CondInit(VX_COND* cond, uint32_t flags) {
  VX_FRAME(kModule, "VX_CondInit", kSource);
  if (cond == nullptr || (flags & ~VX_COND_EMULATED) != 0) return VX_EINVAL;
  cond->flags = flags;
  int32_t kind = SetupCond(cond, flags, "VX_CondInit");
  if (kind < 0) return -kind;
  cond->kind.store(kind, std::memory_order_release);
  return VX_SUCCESS;
}

int VX_CondCreate(VX_COND** place, uint32_t flags) {
  VX_FRAME(kModule, "VX_CondCreate", kSource);
  if (place == nullptr) return VX_EINVAL;
  *place = nullptr;
  void* block = VX_Malloc(sizeof(VX_COND));
  if (block == nullptr) return VX_ENOMEM;
  VX_COND* c = new (block) VX_COND;
  int rc = VX_CondInit(c, flags);
  if (rc != VX_SUCCESS) {
    c->~VX_COND();
    VX_Free(block);
    return rc;
  }
  c->allocated = 1;
  *place = c;
  return VX_SUCCESS;
}

int VX_CondWait(VX_COND* cond, VX_MUTEX* mutex, int32_t milliseconds) {
  VX_FRAME(kModule, "VX_CondWait", kSource);
  if (cond == nullptr || mutex == nullptr) return VX_EINVAL;
  return Wait(cond, mutex, DeadlineFromMs(milliseconds), "VX_CondWait");
}

int VX_CondWaitDeadline(VX_COND* cond, VX_MUTEX* mutex, VX_DEADLINE* deadline) {
  VX_FRAME(kModule, "VX_CondWaitDeadline", kSource);
  if (cond == nullptr || mutex == nullptr) return VX_EINVAL;
  if (deadline != nullptr && !DeadlineValid(deadline)) return VX_EINVAL;
  return Wait(cond, mutex, DeadlineEnd(deadline), "VX_CondWaitDeadline");
}

int VX_CondSignal(VX_COND* cond) { return Wake(cond, false, "VX_CondSignal"); }

int VX_CondBroadcast(VX_COND* cond) { return Wake(cond, true, "VX_CondBroadcast"); }

int VX_CondDestroy(VX_COND* cond) {
  VX_FRAME(kModule, "VX_CondDestroy", kSource);
  if (cond == nullptr) return VX_EINVAL;
  int32_t kind = cond->kind.load(std::memory_order_acquire);
  if (kind == VX_COND_KIND_DESTROYED || kind == VX_COND_KIND_BUSY) return VX_EINVAL;
  if (kind == VX_COND_KIND_NATIVE) {
    int e = pthread_cond_destroy(&cond->native);
    if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_CondDestroy", "pthread_cond_destroy", e));
  } else if (kind == VX_COND_KIND_EMULATED) {
    VX_SemDestroy(&cond->gate);
    VX_SemDestroy(&cond->queue);
    VX_MutexDestroy(&cond->internal);
  }
  cond->kind.store(VX_COND_KIND_DESTROYED, std::memory_order_release);
  if (cond->allocated) {
    cond->~VX_COND();
    VX_Free(cond);
  }
  return VX_SUCCESS;
}
