// Mutexes of four kinds over pthread mutexes.
//
// recursive      PTHREAD_MUTEX_RECURSIVE (the default kind)
// error-checking PTHREAD_MUTEX_ERRORCHECK, plus the holder's id so that a
//                try-lock by the holder is told apart from contention
// kernel         recursive and robust, optionally process-shared: a holder
//                that dies hands the next locker VX_ABANDONED
// static         zero-filled: the first locker makes it recursive while the
//                kind word holds a busy value that other lockers spin on
//
// Lock, try-lock and unlock push no trace frame: they are the building block
// of the trace layer itself and the hottest calls of the runtime. Failures
// are still traced.
#include <errno.h>
#include <unistd.h>

#include <new>

#include "vx_sync_internal.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

namespace {

constexpr const char kSource[] = "vxpr\\src\\vx_mutex";
constexpr uint32_t kKnownFlags = VX_MUTEX_KERNEL | VX_MUTEX_STATIC | VX_MUTEX_ERRORCHECK | VX_MUTEX_PSHARED;

constinit VX_MUTEX g_global;
thread_local int32_t t_tid = 0;

// Sets up m->pm; does not touch the kind word.
int SetupSystemMutex(VX_MUTEX* m, int type, bool robust, bool pshared, const char* function) {
  pthread_mutexattr_t attr;
  int e = pthread_mutexattr_init(&attr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, function, "pthread_mutexattr_init", e));
  const char* failed = "pthread_mutexattr_settype";
  e = pthread_mutexattr_settype(&attr, type);
  if (e == 0 && robust) {
    failed = "pthread_mutexattr_setrobust";
    e = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  }
  if (e == 0 && pshared) {
    failed = "pthread_mutexattr_setpshared";
    e = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  }
  if (e == 0) {
    failed = "pthread_mutex_init";
    e = pthread_mutex_init(&m->pm, &attr);
  }
  pthread_mutexattr_destroy(&attr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, function, failed, e));
  return VX_SUCCESS;
}

// Relock of an error-checking mutex by its holder: a caller bug worth a
// record that names where it happened.
int ReportSelfDeadlock(const char* function, const char* failed) {
  VX_TraceLibc(VX_TRACE_LEVEL_ERROR, kModule, function, failed, EDEADLK, __FILE__, __LINE__);
  return VX_EDEADLK;
}

}  // namespace

namespace vx::sync {

int32_t CurrentTid() {
  if (t_tid == 0) t_tid = static_cast<int32_t>(gettid());
  return t_tid;
}

int32_t MutexSettle(VX_MUTEX* m, int* rc) {
  int tries = 0;
  for (;;) {
    int32_t kind = m->kind.load(std::memory_order_acquire);
    if (kind > 0) return kind;
    if (kind == VX_MUTEX_KIND_STATIC) {
      int32_t expected = VX_MUTEX_KIND_STATIC;
      if (m->kind.compare_exchange_strong(expected, VX_MUTEX_KIND_BUSY, std::memory_order_acquire)) {
        int r = SetupSystemMutex(m, PTHREAD_MUTEX_RECURSIVE, false, false, "VX_MutexLock");
        if (r != VX_SUCCESS) {
          m->kind.store(VX_MUTEX_KIND_STATIC, std::memory_order_release);
          *rc = r;
          return VX_MUTEX_KIND_DESTROYED;
        }
        m->kind.store(VX_MUTEX_KIND_RECURSIVE, std::memory_order_release);
        return VX_MUTEX_KIND_RECURSIVE;
      }
      continue;
    }
    if (kind != VX_MUTEX_KIND_BUSY) {  // destroyed or garbage
      *rc = VX_EINVAL;
      return VX_MUTEX_KIND_DESTROYED;
    }
    SpinPause(&tries);  // another thread is setting it up
  }
}

}  // namespace vx::sync

VX_MUTEX* VX_MutexGlobal() { return &g_global; }

int VX_MutexInit(VX_MUTEX* mutex, uint32_t flags) {
  VX_FRAME(kModule, "VX_MutexInit", kSource);
  if (mutex == nullptr || (flags & ~kKnownFlags) != 0) return VX_EINVAL;
  if ((flags & VX_MUTEX_ERRORCHECK) && (flags & (VX_MUTEX_KERNEL | VX_MUTEX_STATIC))) return VX_ENOSYS;
  if ((flags & VX_MUTEX_KERNEL) && (flags & VX_MUTEX_STATIC)) return VX_EINVAL;
  if ((flags & VX_MUTEX_PSHARED) && !(flags & VX_MUTEX_KERNEL)) return VX_EINVAL;

  mutex->owner.store(0, std::memory_order_relaxed);
  if (flags & VX_MUTEX_STATIC) {
    mutex->pm = PTHREAD_MUTEX_INITIALIZER;
    mutex->kind.store(VX_MUTEX_KIND_STATIC, std::memory_order_release);
    return VX_SUCCESS;
  }
  int type = (flags & VX_MUTEX_ERRORCHECK) ? PTHREAD_MUTEX_ERRORCHECK : PTHREAD_MUTEX_RECURSIVE;
  bool kernel = (flags & VX_MUTEX_KERNEL) != 0;
  int rc = SetupSystemMutex(mutex, type, kernel, (flags & VX_MUTEX_PSHARED) != 0, "VX_MutexInit");
  if (rc != VX_SUCCESS) return rc;
  int32_t kind = kernel ? VX_MUTEX_KIND_KERNEL
                        : (flags & VX_MUTEX_ERRORCHECK) ? VX_MUTEX_KIND_ERRORCHECK : VX_MUTEX_KIND_RECURSIVE;
  mutex->kind.store(kind, std::memory_order_release);
  return VX_SUCCESS;
}

int VX_MutexCreate(VX_MUTEX** place, uint32_t flags) {
  VX_FRAME(kModule, "VX_MutexCreate", kSource);
  if (place == nullptr) return VX_EINVAL;
  *place = nullptr;
  void* block = VX_Malloc(sizeof(VX_MUTEX));
  if (block == nullptr) return VX_ENOMEM;
  VX_MUTEX* m = new (block) VX_MUTEX;
  int rc = VX_MutexInit(m, flags);
  if (rc != VX_SUCCESS) {
    m->~VX_MUTEX();
    VX_Free(block);
    return rc;
  }
  m->allocated = 1;
  *place = m;
  return VX_SUCCESS;
}

int VX_MutexLock(VX_MUTEX* mutex) {
  if (mutex == nullptr) return VX_EINVAL;
  int rc = VX_SUCCESS;
  int32_t kind = MutexSettle(mutex, &rc);
  if (kind <= 0) return rc;
  int e = pthread_mutex_lock(&mutex->pm);
  if (kind == VX_MUTEX_KIND_ERRORCHECK) {
    if (e == EDEADLK) return ReportSelfDeadlock("VX_MutexLock", "pthread_mutex_lock");
    if (e == 0) mutex->owner.store(CurrentTid(), std::memory_order_relaxed);
  } else if (kind == VX_MUTEX_KIND_KERNEL && e == EOWNERDEAD) {
    // We hold it now; whatever it guarded may be half-changed, which the
    // caller learns from the code.
    pthread_mutex_consistent(&mutex->pm);
    return VX_ABANDONED;
  }
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_MutexLock", "pthread_mutex_lock", e));
  return VX_SUCCESS;
}

int VX_MutexTryLock(VX_MUTEX* mutex) {
  if (mutex == nullptr) return VX_EINVAL;
  int rc = VX_SUCCESS;
  int32_t kind = MutexSettle(mutex, &rc);
  if (kind <= 0) return rc;
  int e = pthread_mutex_trylock(&mutex->pm);
  if (e == EBUSY) {
    if (kind == VX_MUTEX_KIND_ERRORCHECK &&
        mutex->owner.load(std::memory_order_relaxed) == CurrentTid()) {
      return ReportSelfDeadlock("VX_MutexTryLock", "pthread_mutex_trylock");
    }
    return VX_EBUSY;
  }
  if (kind == VX_MUTEX_KIND_KERNEL && e == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex->pm);
    return VX_ABANDONED;
  }
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_MutexTryLock", "pthread_mutex_trylock", e));
  if (kind == VX_MUTEX_KIND_ERRORCHECK) mutex->owner.store(CurrentTid(), std::memory_order_relaxed);
  return VX_SUCCESS;
}

int VX_MutexUnlock(VX_MUTEX* mutex) {
  if (mutex == nullptr) return VX_EINVAL;
  int32_t kind = mutex->kind.load(std::memory_order_acquire);
  // A static mutex never locked (or one being set up by another thread)
  // cannot be held by the caller.
  if (kind <= 0) return VX_EINVAL;
  if (kind == VX_MUTEX_KIND_ERRORCHECK) {
    if (mutex->owner.load(std::memory_order_relaxed) != CurrentTid()) {
      return VX_SYSFAIL(kModule, "VX_MutexUnlock", "pthread_mutex_unlock", EPERM);
    }
    mutex->owner.store(0, std::memory_order_relaxed);
  }
  int e = pthread_mutex_unlock(&mutex->pm);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_MutexUnlock", "pthread_mutex_unlock", e));
  return VX_SUCCESS;
}

int VX_MutexDestroy(VX_MUTEX* mutex) {
  VX_FRAME(kModule, "VX_MutexDestroy", kSource);
  if (mutex == nullptr) return VX_EINVAL;
  int32_t kind = mutex->kind.load(std::memory_order_acquire);
  if (kind == VX_MUTEX_KIND_DESTROYED || kind == VX_MUTEX_KIND_BUSY) return VX_EINVAL;
  if (kind > 0) {
    int e = pthread_mutex_destroy(&mutex->pm);
    if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_MutexDestroy", "pthread_mutex_destroy", e));
  }
  mutex->kind.store(VX_MUTEX_KIND_DESTROYED, std::memory_order_release);
  if (mutex->allocated) {
    mutex->~VX_MUTEX();
    VX_Free(mutex);
  }
  return VX_SUCCESS;
}
