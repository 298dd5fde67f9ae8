// Counting semaphores over POSIX semaphores, with the maximum count that
// POSIX lacks. The count word is the semaphore's value as callers see it: a
// post raises it (only while below the maximum, in one compare-and-swap)
// and then posts the system semaphore; a wait lowers it after the system
// wait succeeded. So it is never below the system value and never above the
// maximum, and the system post is the poster's last touch of the object: a
// waiter it wakes may destroy the semaphore at once.
#include <errno.h>
#include <semaphore.h>

#include <new>

#include "vx_sync_internal.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

#if defined(__SANITIZE_THREAD__)
#define VX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TSAN 1
#endif
#endif
#ifdef VX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

using namespace vx::sync;

namespace {

constexpr const char kSource[] = "vxpr\\src\\vx_sem";

// The thread sanitizer sees sem_post and sem_wait but not sem_clockwait;
// tell it a timed wait that succeeded acquired what the post released.
inline void NoteAcquired(sem_t* s) {
#ifdef VX_TSAN
  __tsan_acquire(s);
#else
  (void)s;
#endif
}

bool Ready(const VX_SEM* sem) { return sem != nullptr && sem->state.load(std::memory_order_acquire) == 1; }

}  // namespace

namespace vx::sync {

int SemWaitUntil(VX_SEM* sem, uint64_t end, const char* function) {
  for (;;) {
    int r;
    if (end == kForever) {
      r = sem_wait(&sem->sem);
    } else {
      timespec ts = ToTimespec(end);
      r = sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &ts);
      if (r == 0) NoteAcquired(&sem->sem);
    }
    if (r == 0) {
      sem->count.fetch_sub(1, std::memory_order_relaxed);
      return VX_SUCCESS;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == ETIMEDOUT) return VX_ETIMEDOUT;
    return NonZero(VX_SYSFAIL(kModule, function, end == kForever ? "sem_wait" : "sem_clockwait", e));
  }
}

}  // namespace vx::sync

int VX_SemInit(VX_SEM* sem, int32_t initial, int32_t maximum) {
  VX_FRAME(kModule, "VX_SemInit", kSource);
  if (sem == nullptr || initial < 0 || maximum < 0 || initial > maximum) return VX_EINVAL;
  if (sem_init(&sem->sem, 0, static_cast<unsigned>(initial)) != 0) {
    return NonZero(VX_SYSFAIL(kModule, "VX_SemInit", "sem_init", errno));
  }
  sem->count.store(initial, std::memory_order_relaxed);
  sem->max = maximum;
  sem->state.store(1, std::memory_order_release);
  return VX_SUCCESS;
}

int VX_SemCreate(VX_SEM** place, int32_t initial, int32_t maximum) {
  VX_FRAME(kModule, "VX_SemCreate", kSource);
  if (place == nullptr) return VX_EINVAL;
  *place = nullptr;
  void* block = VX_Malloc(sizeof(VX_SEM));
  if (block == nullptr) return VX_ENOMEM;
  VX_SEM* s = new (block) VX_SEM;
  int rc = VX_SemInit(s, initial, maximum);
  if (rc != VX_SUCCESS) {
    s->~VX_SEM();
    VX_Free(block);
    return rc;
  }
  s->allocated = 1;
  *place = s;
  return VX_SUCCESS;
}

int VX_SemWait(VX_SEM* sem, int32_t milliseconds) {
  VX_FRAME(kModule, "VX_SemWait", kSource);
  if (!Ready(sem)) return VX_EINVAL;
  return SemWaitUntil(sem, DeadlineFromMs(milliseconds), "VX_SemWait");
}

int VX_SemPost(VX_SEM* sem) {
  if (!Ready(sem)) return VX_EINVAL;
  int32_t count = sem->count.load(std::memory_order_relaxed);
  do {
    if (count >= sem->max) return VX_SYSFAIL(kModule, "VX_SemPost", "sem_post", EOVERFLOW);
  } while (!sem->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  if (sem_post(&sem->sem) != 0) {
    int e = errno;
    sem->count.fetch_sub(1, std::memory_order_relaxed);
    return NonZero(VX_SYSFAIL(kModule, "VX_SemPost", "sem_post", e));
  }
  return VX_SUCCESS;
}

int VX_SemDestroy(VX_SEM* sem) {
  VX_FRAME(kModule, "VX_SemDestroy", kSource);
  if (!Ready(sem)) return VX_EINVAL;
  sem->state.store(-1, std::memory_order_release);
  sem_destroy(&sem->sem);
  if (sem->allocated) {
    sem->~VX_SEM();
    VX_Free(sem);
  }
  return VX_SUCCESS;
}
