// Read-write locks of three types behind one table of operations.
//
// 1  pthread_rwlock_t, preferring writers so that a steady stream of readers
//    cannot starve them
// 2  one recursive mutex: shared and exclusive both take it
// 4  a mutex, a readers' and a writers' condition and a holder count
//    (above 0: that many readers; -1: one writer). A reader that arrives
//    while a writer waits stands aside once, so writers get in; a writer's
//    unlock lets all waiting readers in first, so readers get in too.
#include <errno.h>

#include <new>

#include "vx_sync_internal.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

namespace {

// Source name given to the trace frame of VX_RwLockCreate; the lock, unlock, try-lock and destroy
// operations open no frame.
constexpr const char kSource[] = "vxpr\\src\\vx_rwlock";

// Every lock, unlock and try-lock operation of every type checks this first and returns VX_EINVAL
// otherwise, including type 2, which takes the same mutex in either mode.
bool ValidMode(int mode) { return mode == VX_RWLOCK_SHARED || mode == VX_RWLOCK_EXCLUSIVE; }

// ---- type 1 ---------------------------------------------------------------
struct SlimLock {
  // The head comes first, so the VX_RWLOCK pointer handed out by VX_RwLockCreate is also the
  // address of the whole struct; every reinterpret_cast below relies on this.
  VX_RWLOCK head;
  pthread_rwlock_t rw;
};

// Blocks inside the pthread call; NonZero keeps a traced system failure from ever reading as
// VX_SUCCESS.
int SlimLockOp(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  auto* s = reinterpret_cast<SlimLock*>(rw);
  int e = mode == VX_RWLOCK_SHARED ? pthread_rwlock_rdlock(&s->rw) : pthread_rwlock_wrlock(&s->rw);
  if (e != 0) {
    return NonZero(VX_SYSFAIL(kModule, "VX_RwLockLock",
                              mode == VX_RWLOCK_SHARED ? "pthread_rwlock_rdlock" : "pthread_rwlock_wrlock", e));
  }
  return VX_SUCCESS;
}

// pthread_rwlock_unlock takes no mode, so the mode is only checked for range and does not need to
// match how the lock was taken.
int SlimUnlock(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  int e = pthread_rwlock_unlock(&reinterpret_cast<SlimLock*>(rw)->rw);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_RwLockUnlock", "pthread_rwlock_unlock", e));
  return VX_SUCCESS;
}

int SlimTryLock(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  auto* s = reinterpret_cast<SlimLock*>(rw);
  int e = mode == VX_RWLOCK_SHARED ? pthread_rwlock_tryrdlock(&s->rw) : pthread_rwlock_trywrlock(&s->rw);
  // EBUSY is the ordinary answer when the lock is held, so it maps to VX_EBUSY without a trace;
  // only other errors are reported as system failures.
  if (e == EBUSY) return VX_EBUSY;
  if (e != 0) {
    return NonZero(VX_SYSFAIL(kModule, "VX_RwLockTryLock",
                              mode == VX_RWLOCK_SHARED ? "pthread_rwlock_tryrdlock" : "pthread_rwlock_trywrlock", e));
  }
  return VX_SUCCESS;
}

// The struct is freed only when pthread_rwlock_destroy succeeds; on failure it stays allocated and
// the error is returned.
int SlimDestroy(VX_RWLOCK* rw) {
  auto* s = reinterpret_cast<SlimLock*>(rw);
  int e = pthread_rwlock_destroy(&s->rw);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_RwLockDestroy", "pthread_rwlock_destroy", e));
  s->~SlimLock();
  VX_Free(s);
  return VX_SUCCESS;
}

// Positional initialization: the four functions must follow the field order of VX_RWLOCK_OPS.
constexpr VX_RWLOCK_OPS kSlimOps = {SlimLockOp, SlimUnlock, SlimTryLock, SlimDestroy};

int SlimSetup(SlimLock* s) {
  pthread_rwlockattr_t attr;
  int e = pthread_rwlockattr_init(&attr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_RwLockCreate", "pthread_rwlockattr_init", e));
  // With the non-recursive writer-preferring kind, a thread that already holds a shared lock and
  // asks for another can block behind a waiting writer.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  e = pthread_rwlock_init(&s->rw, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_RwLockCreate", "pthread_rwlock_init", e));
  return VX_SUCCESS;
}

// ---- type 2 ---------------------------------------------------------------
struct MutexLock {
  VX_RWLOCK head;
  VX_MUTEX mutex;
};

// Valid only for locks whose head carries kMutexOps.
VX_MUTEX* MutexOf(VX_RWLOCK* rw) { return &reinterpret_cast<MutexLock*>(rw)->mutex; }

// Both modes take the one recursive mutex, so only one thread is inside at a time, but that thread
// may lock again in either mode; each lock needs its own unlock.
int MutexLockOp(VX_RWLOCK* rw, int mode) { return ValidMode(mode) ? VX_MutexLock(MutexOf(rw)) : VX_EINVAL; }
int MutexUnlockOp(VX_RWLOCK* rw, int mode) { return ValidMode(mode) ? VX_MutexUnlock(MutexOf(rw)) : VX_EINVAL; }
int MutexTryLockOp(VX_RWLOCK* rw, int mode) { return ValidMode(mode) ? VX_MutexTryLock(MutexOf(rw)) : VX_EINVAL; }

// As with the slim type, a failed destroy leaves the struct in place and returns the mutex's code.
int MutexDestroyOp(VX_RWLOCK* rw) {
  auto* s = reinterpret_cast<MutexLock*>(rw);
  int rc = VX_MutexDestroy(&s->mutex);
  if (rc != VX_SUCCESS) return rc;
  s->~MutexLock();
  VX_Free(s);
  return VX_SUCCESS;
}

constexpr VX_RWLOCK_OPS kMutexOps = {MutexLockOp, MutexUnlockOp, MutexTryLockOp, MutexDestroyOp};

// ---- type 4 ---------------------------------------------------------------
struct CondLock {
  VX_RWLOCK head;
  // Guards count and both waiting counters; it is held only for the bookkeeping, never while a
  // caller holds the read-write lock.
  VX_MUTEX mutex;
  VX_COND readers;
  VX_COND writers;
  int32_t count = 0;            // > 0 readers hold it, -1 a writer does
  // Threads currently waiting inside CondLockOp; unlock reads these counters to choose whom to
  // wake.
  int32_t waiting_readers = 0;
  int32_t waiting_writers = 0;
};

// Example: a writer holds (count -1) and a second writer waits. A reader arrives, waits once, and
// is woken by the first writer's broadcast. It then finds count 0 and takes count 1, while the
// waiting writer waits until readers drain.
int CondLockOp(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  auto* s = reinterpret_cast<CondLock*>(rw);
  int rc = VX_MutexLock(&s->mutex);
  if (rc != VX_SUCCESS) return rc;
  if (mode == VX_RWLOCK_SHARED) {
    s->waiting_readers++;
    // Stand aside once: if a writer is waiting, the reader waits for one wake-up even if the lock
    // is free; after that it waits only while a writer holds.
    if (s->waiting_writers > 0) rc = VX_CondWait(&s->readers, &s->mutex, -1);
    while (rc == VX_SUCCESS && s->count < 0) rc = VX_CondWait(&s->readers, &s->mutex, -1);
    // The reader is counted out whether or not the wait failed, so the counter never keeps a
    // thread that has left.
    s->waiting_readers--;
    // A failed wait leaves count unchanged, so the caller gets the error without holding the lock.
    if (rc == VX_SUCCESS) s->count++;
  } else {
    s->waiting_writers++;
    while (rc == VX_SUCCESS && s->count != 0) rc = VX_CondWait(&s->writers, &s->mutex, -1);
    s->waiting_writers--;
    if (rc == VX_SUCCESS) s->count = -1;
  }
  // rc still carries the outcome of the wait, not of this unlock.
  VX_MutexUnlock(&s->mutex);
  return rc;
}

int CondUnlockOp(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  auto* s = reinterpret_cast<CondLock*>(rw);
  int rc = VX_MutexLock(&s->mutex);
  if (rc != VX_SUCCESS) return rc;
  // An unlock that does not match the holders would corrupt the count.
  if (mode == VX_RWLOCK_SHARED ? s->count <= 0 : s->count != -1) {
    VX_MutexUnlock(&s->mutex);
    return VX_EPERM;
  }
  if (mode == VX_RWLOCK_SHARED) {
    // Only the last reader out wakes anyone: one writer if any waits, else all readers; for
    // example count 3 wakes nobody until it reaches 0.
    if (--s->count == 0) {
      if (s->waiting_writers > 0) {
        rc = VX_CondSignal(&s->writers);
      } else if (s->waiting_readers > 0) {
        rc = VX_CondBroadcast(&s->readers);
      }
    }
  } else {
    // A writer's unlock wakes every waiting reader first, even with writers waiting, so readers
    // that stood aside enter together.
    s->count = 0;
    if (s->waiting_readers > 0) {
      rc = VX_CondBroadcast(&s->readers);
    } else if (s->waiting_writers > 0) {
      rc = VX_CondSignal(&s->writers);
    }
  }
  VX_MutexUnlock(&s->mutex);
  // rc is the code of the signal or broadcast, or VX_SUCCESS when nobody waited.
  return rc;
}

// Never waits. A shared try fails while any writer waits or holds, as in the stand-aside rule; an
// exclusive try succeeds whenever count is 0, whatever waits.
int CondTryLockOp(VX_RWLOCK* rw, int mode) {
  if (!ValidMode(mode)) return VX_EINVAL;
  auto* s = reinterpret_cast<CondLock*>(rw);
  int rc = VX_MutexLock(&s->mutex);
  if (rc != VX_SUCCESS) return rc;
  rc = VX_EBUSY;
  if (mode == VX_RWLOCK_SHARED) {
    if (s->waiting_writers == 0 && s->count >= 0) {
      s->count++;
      rc = VX_SUCCESS;
    }
  } else if (s->count == 0) {
    s->count = -1;
    rc = VX_SUCCESS;
  }
  VX_MutexUnlock(&s->mutex);
  return rc;
}

// The results of the three destroys are not checked and the struct is freed in every case, so this
// returns VX_SUCCESS.
int CondDestroyOp(VX_RWLOCK* rw) {
  auto* s = reinterpret_cast<CondLock*>(rw);
  VX_CondDestroy(&s->readers);
  VX_CondDestroy(&s->writers);
  VX_MutexDestroy(&s->mutex);
  s->~CondLock();
  VX_Free(s);
  return VX_SUCCESS;
}

constexpr VX_RWLOCK_OPS kCondOps = {CondLockOp, CondUnlockOp, CondTryLockOp, CondDestroyOp};

// Stops at the first init that fails and returns its code.
int CondSetup(CondLock* s) {
  int rc = VX_MutexInit(&s->mutex, VX_MUTEX_RECURSIVE);
  if (rc == VX_SUCCESS) rc = VX_CondInit(&s->readers, 0);
  if (rc == VX_SUCCESS) rc = VX_CondInit(&s->writers, 0);
  return rc;
}

// Placement new on VX_Malloc memory runs the member initializers, such as CondLock's counters set
// to 0; returns nullptr when allocation fails.
template <typename T>
T* Allocate() {
  void* block = VX_Malloc(sizeof(T));
  return block ? new (block) T : nullptr;
}

// Counterpart of Allocate, used only for locks whose setup failed.
template <typename T>
void Discard(T* lock) {
  lock->~T();
  VX_Free(lock);
}

}  // namespace

// The low four bits select the type, and 0 picks the condition type. A bit above those, as in
// flags 0x12, or an unknown type gives VX_EINVAL.
int VX_RwLockCreate(VX_RWLOCK** place, uint32_t flags) {
  VX_FRAME(kModule, "VX_RwLockCreate", kSource);
  if (place == nullptr) return VX_EINVAL;
  *place = nullptr;
  uint32_t type = flags & 0xF;
  if (type == 0) type = VX_RWLOCK_COND;
  if ((flags & ~0xFu) != 0 || (type != VX_RWLOCK_SLIM && type != VX_RWLOCK_MUTEX && type != VX_RWLOCK_COND)) {
    return VX_EINVAL;
  }
  VX_RWLOCK* head = nullptr;
  int rc = VX_SUCCESS;
  if (type == VX_RWLOCK_SLIM) {
    auto* s = Allocate<SlimLock>();
    if (s == nullptr) return VX_ENOMEM;
    // On setup failure the struct is discarded and *place stays nullptr.
    s->head = {&kSlimOps, type};
    if ((rc = SlimSetup(s)) != VX_SUCCESS) Discard(s); else head = &s->head;
  } else if (type == VX_RWLOCK_MUTEX) {
    auto* s = Allocate<MutexLock>();
    if (s == nullptr) return VX_ENOMEM;
    s->head = {&kMutexOps, type};
    if ((rc = VX_MutexInit(&s->mutex, VX_MUTEX_RECURSIVE)) != VX_SUCCESS) Discard(s); else head = &s->head;
  } else {
    auto* s = Allocate<CondLock>();
    if (s == nullptr) return VX_ENOMEM;
    s->head = {&kCondOps, type};
    if ((rc = CondSetup(s)) != VX_SUCCESS) Discard(s); else head = &s->head;
  }
  *place = head;
  // Either VX_SUCCESS with *place set, or the setup's error with *place null.
  return rc;
}
