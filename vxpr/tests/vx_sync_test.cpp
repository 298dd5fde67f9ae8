// Mutexes, condition variables, deadlines, read-write locks, semaphores and
// the monotonic clock, exercised by real threads.
#include "vxpr/vx_sync.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vx_sync_test_util.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_thread.h"

namespace {

using vxtest::StartLine;
using vxtest::TraceCapture;
using vxtest::WaitFor;

// A first argument of 0 stands for the current time, as the clock test shows, so this gives the
// milliseconds since the given time.
int64_t ElapsedMs(uint64_t since) { return VX_ClockDiffMs(0, since); }

// ---------------------------------------------------------------------------
// Mutexes

struct MutexKindCase {
  const char* name;
  bool init;        // false: a zero-filled object that is never initialised
  uint32_t flags;
};

class MutexKinds : public ::testing::TestWithParam<MutexKindCase> {};

// Many threads counting under the lock, all released at once: a lost update
// means the lock let two holders in (or a static mutex was set up twice).
TEST_P(MutexKinds, CountsUnderContentionWithoutLosingUpdates) {
  // 8 threads × 500 increments make 4000 per round. The counter is a plain long guarded only by
  // the mutex, so any overlap of two holders shows up as a lost update.
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  constexpr int kIncrements = 500;
  // A fresh zero-filled mutex each round makes the setup on first lock, for the static and
  // zero-filled kinds, race under contention 20 times.
  for (int round = 0; round < kRounds; ++round) {
    auto m = std::make_unique<VX_MUTEX>();  // zero-filled
    if (GetParam().init) {
      ASSERT_EQ(VX_MutexInit(m.get(), GetParam().flags), VX_SUCCESS);
    }
    long counter = 0;
    std::atomic<int> failures{0};
    // The threads block in Wait until Go, so they all start contending at once instead of one by
    // one.
    StartLine line;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        line.Wait();
        for (int i = 0; i < kIncrements; ++i) {
          if (VX_MutexLock(m.get()) != VX_SUCCESS) failures++;
          counter++;
          if (VX_MutexUnlock(m.get()) != VX_SUCCESS) failures++;
        }
      });
    }
    line.Go();
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_EQ(counter, long{kThreads} * kIncrements);
    ASSERT_EQ(VX_MutexDestroy(m.get()), VX_SUCCESS);
  }
}

// There are five kinds. The zero-filled case skips VX_MutexInit, so its first lock has to set it
// up.
INSTANTIATE_TEST_SUITE_P(All, MutexKinds,
                         ::testing::Values(MutexKindCase{"recursive", true, VX_MUTEX_RECURSIVE},
                                           MutexKindCase{"errorcheck", true, VX_MUTEX_ERRORCHECK},
                                           MutexKindCase{"kernel", true, VX_MUTEX_KERNEL},
                                           MutexKindCase{"static", true, VX_MUTEX_STATIC},
                                           MutexKindCase{"zerofilled", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two locks and a try-lock by the same thread make three holds. Another thread's try-lock gets
// VX_EBUSY until all three are undone. The second thread unlocks what it took so that
// VX_MutexDestroy does not find the mutex held.
TEST(Mutex, RecursiveKindsCountRelocksByTheHolder) {
  for (uint32_t flags : {uint32_t{VX_MUTEX_RECURSIVE}, uint32_t{VX_MUTEX_KERNEL}, uint32_t{VX_MUTEX_STATIC}}) {
    SCOPED_TRACE(flags);
    VX_MUTEX m;
    ASSERT_EQ(VX_MutexInit(&m, flags), VX_SUCCESS);
    ASSERT_EQ(VX_MutexLock(&m), VX_SUCCESS);
    ASSERT_EQ(VX_MutexLock(&m), VX_SUCCESS);
    ASSERT_EQ(VX_MutexTryLock(&m), VX_SUCCESS);
    int other = -1;
    std::thread([&] { other = VX_MutexTryLock(&m); }).join();
    EXPECT_EQ(other, VX_EBUSY);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);
    std::thread([&] {
      other = VX_MutexTryLock(&m);
      if (other == VX_SUCCESS) VX_MutexUnlock(&m);
    }).join();
    EXPECT_EQ(other, VX_SUCCESS) << "three locks, three unlocks: free again";
    EXPECT_EQ(VX_MutexDestroy(&m), VX_SUCCESS);
  }
}

// The capture is cleared after the first, successful lock, so only the two refused relocks are
// recorded. Each record names the module and function, the system EDEADLK code and a line number.
TEST(Mutex, ErrorCheckingRelockIsRefusedTracedAndLeavesItHeldOnce) {
  TraceCapture& capture = TraceCapture::Get();
  VX_MUTEX m;
  ASSERT_EQ(VX_MutexInit(&m, VX_MUTEX_ERRORCHECK), VX_SUCCESS);
  ASSERT_EQ(VX_MutexLock(&m), VX_SUCCESS);
  capture.Clear();
  EXPECT_EQ(VX_MutexLock(&m), VX_EDEADLK);
  EXPECT_EQ(VX_MutexTryLock(&m), VX_EDEADLK);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].module, "vxpr/process");
  EXPECT_EQ(records[0].function, "VX_MutexLock");
  EXPECT_EQ(records[0].error, EDEADLK);
  EXPECT_GT(records[0].line, 0);
  EXPECT_EQ(records[1].function, "VX_MutexTryLock");

  // Held once: one unlock frees it for another thread.
  int other = -1;
  std::thread([&] { other = VX_MutexTryLock(&m); }).join();
  EXPECT_EQ(other, VX_EBUSY);
  ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);
  std::thread([&] {
    other = VX_MutexTryLock(&m);
    if (other == VX_SUCCESS) VX_MutexUnlock(&m);
  }).join();
  EXPECT_EQ(other, VX_SUCCESS);
  // Unlocking a mutex the caller does not hold is refused.
  EXPECT_EQ(VX_MutexUnlock(&m), VX_EPERM);
  EXPECT_EQ(VX_MutexDestroy(&m), VX_SUCCESS);
}

// ERRORCHECK together with KERNEL or STATIC is reported as unsupported (VX_ENOSYS). KERNEL|STATIC,
// PSHARED without KERNEL, the unknown bit 0x40 and a null pointer are rejected as invalid.
TEST(Mutex, ArgumentsAndStatesRefusedBeforeUse) {
  VX_MUTEX m;
  EXPECT_EQ(VX_MutexInit(&m, VX_MUTEX_ERRORCHECK | VX_MUTEX_KERNEL), VX_ENOSYS);
  EXPECT_EQ(VX_MutexInit(&m, VX_MUTEX_ERRORCHECK | VX_MUTEX_STATIC), VX_ENOSYS);
  EXPECT_EQ(VX_MutexInit(&m, VX_MUTEX_KERNEL | VX_MUTEX_STATIC), VX_EINVAL);
  EXPECT_EQ(VX_MutexInit(&m, VX_MUTEX_PSHARED), VX_EINVAL);
  EXPECT_EQ(VX_MutexInit(&m, 0x40), VX_EINVAL);
  EXPECT_EQ(VX_MutexInit(nullptr, 0), VX_EINVAL);
  EXPECT_EQ(VX_MutexLock(nullptr), VX_EINVAL);

  VX_MUTEX never_locked;  // zero-filled: static, not yet set up
  EXPECT_EQ(VX_MutexUnlock(&never_locked), VX_EINVAL);
  ASSERT_EQ(VX_MutexInit(&m, VX_MUTEX_STATIC), VX_SUCCESS);
  // A static mutex is set up only by its first lock, so an unlock before that is refused. After
  // that lock its kind reads as recursive.
  EXPECT_EQ(VX_MutexUnlock(&m), VX_EINVAL);
  ASSERT_EQ(VX_MutexLock(&m), VX_SUCCESS);
  EXPECT_EQ(m.kind.load(), VX_MUTEX_KIND_RECURSIVE);
  ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);
  ASSERT_EQ(VX_MutexDestroy(&m), VX_SUCCESS);
  EXPECT_EQ(VX_MutexLock(&m), VX_EINVAL) << "destroyed";

  // A failed Create leaves the output pointer null rather than unchanged.
  VX_MUTEX* created = nullptr;
  ASSERT_EQ(VX_MutexCreate(&created, VX_MUTEX_ERRORCHECK), VX_SUCCESS);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(VX_MutexLock(created), VX_SUCCESS);
  EXPECT_EQ(VX_MutexUnlock(created), VX_SUCCESS);
  EXPECT_EQ(VX_MutexDestroy(created), VX_SUCCESS);  // frees it (ASan checks)
  EXPECT_EQ(VX_MutexCreate(&created, VX_MUTEX_ERRORCHECK | VX_MUTEX_STATIC), VX_ENOSYS);
  EXPECT_EQ(created, nullptr);
}

// A kernel mutex whose holding thread has exited is reported as VX_ABANDONED to the next locker,
// who then holds it and can unlock it. Once that locker unlocks, the report is not repeated. The
// try-lock path behaves the same way.
TEST(Mutex, KernelMutexOfADeadHolderIsAbandonedOnce) {
  VX_MUTEX m;
  ASSERT_EQ(VX_MutexInit(&m, VX_MUTEX_KERNEL), VX_SUCCESS);
  int taken = -1;
  std::thread([&] { taken = VX_MutexLock(&m); }).join();  // ends holding it
  ASSERT_EQ(taken, VX_SUCCESS);
  EXPECT_EQ(VX_MutexLock(&m), VX_ABANDONED);
  ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);
  // Made consistent by the one who got it: later lockers see a plain lock.
  EXPECT_EQ(VX_MutexLock(&m), VX_SUCCESS);
  ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);

  std::thread([&] { taken = VX_MutexTryLock(&m); }).join();
  ASSERT_EQ(taken, VX_SUCCESS);
  EXPECT_EQ(VX_MutexTryLock(&m), VX_ABANDONED);
  ASSERT_EQ(VX_MutexUnlock(&m), VX_SUCCESS);
  EXPECT_EQ(VX_MutexDestroy(&m), VX_SUCCESS);
}

TEST(Mutex, ProcessSharedKernelMutexAbandonedByADeadProcess) {
  void* area = mmap(nullptr, sizeof(VX_MUTEX), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // Placement new builds the mutex inside the shared anonymous mapping, so the parent and the
  // forked child work on one object.
  auto* m = new (area) VX_MUTEX;
  ASSERT_EQ(VX_MutexInit(m, VX_MUTEX_KERNEL | VX_MUTEX_PSHARED), VX_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the test framework's or atexit handlers inherited from
  // the parent, and without unlocking.
  if (child == 0) _exit(VX_MutexLock(m) == VX_SUCCESS ? 0 : 1);  // dies holding it
  int status = 0;
  // Waiting for the child to end makes sure the holder is dead before the parent tries the lock.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(VX_MutexLock(m), VX_ABANDONED);
  EXPECT_EQ(VX_MutexUnlock(m), VX_SUCCESS);
  EXPECT_EQ(VX_MutexDestroy(m), VX_SUCCESS);
  munmap(area, sizeof(VX_MUTEX));
}

TEST(Mutex, GlobalMutexIsRecursive) {
  VX_MUTEX* g = VX_MutexGlobal();
  ASSERT_EQ(VX_MutexLock(g), VX_SUCCESS);
  ASSERT_EQ(VX_MutexLock(g), VX_SUCCESS);
  EXPECT_EQ(VX_MutexUnlock(g), VX_SUCCESS);
  EXPECT_EQ(VX_MutexUnlock(g), VX_SUCCESS);
}

// ---------------------------------------------------------------------------
// Condition variables, both kinds.

struct CondCase {
  const char* name;
  uint32_t flags;
};

// SetUp uses a recursive mutex because the native condition kind refuses error-checking and kernel
// mutexes (see NativeKindNeedsARecursiveMutex...). TearDown also checks that a second destroy is
// refused.
class CondKinds : public ::testing::TestWithParam<CondCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(VX_MutexInit(&mutex_, VX_MUTEX_RECURSIVE), VX_SUCCESS);
    ASSERT_EQ(VX_CondInit(&cond_, GetParam().flags), VX_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(VX_CondDestroy(&cond_), VX_SUCCESS);
    EXPECT_EQ(VX_CondDestroy(&cond_), VX_EINVAL);
    EXPECT_EQ(VX_MutexDestroy(&mutex_), VX_SUCCESS);
  }
  VX_MUTEX mutex_;
  VX_COND cond_;
};

// Waiters with even numbers each consume one token, and waiters with odd numbers wait for open.
// Three tokens and then one broadcast must bring all six back with no wait errors.
TEST_P(CondKinds, EachSignalWakesAWaiterAndBroadcastWakesAll) {
  constexpr int kWaiters = 6;
  int tokens = 0;
  bool open = false;
  int waiting = 0;
  std::atomic<int> woke{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  // Half consume one token each; the other half wait for the broadcast.
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      VX_MutexLock(&mutex_);
      waiting++;
      if (i % 2 == 0) {
        while (tokens == 0)
          if (VX_CondWait(&cond_, &mutex_, -1) != VX_SUCCESS) errors++;
        tokens--;
      } else {
        while (!open)
          if (VX_CondWait(&cond_, &mutex_, -1) != VX_SUCCESS) errors++;
      }
      woke++;
      VX_MutexUnlock(&mutex_);
    });
  }
  auto waiting_now = [&] {
    VX_MutexLock(&mutex_);
    int n = waiting;
    VX_MutexUnlock(&mutex_);
    return n;
  };
  // Each waiter holds the mutex from its increment until its wait releases it. So when the count
  // reaches 6 under the mutex, every waiter has entered its wait.
  ASSERT_TRUE(WaitFor([&] { return waiting_now() == kWaiters; }));
  for (int i = 1; i <= kWaiters / 2; ++i) {
    VX_MutexLock(&mutex_);
    tokens++;
    VX_MutexUnlock(&mutex_);
    // A signal may land on a waiter for the broadcast, which rechecks and
    // sleeps again; keep signalling until some token consumer took it.
    ASSERT_TRUE(WaitFor([&] {
      if (woke.load() >= i) return true;
      VX_CondSignal(&cond_);
      return false;
    }));
  }
  VX_MutexLock(&mutex_);
  open = true;
  VX_MutexUnlock(&mutex_);
  // open is set under the mutex before the broadcast, so every odd waiter that wakes finds its
  // predicate true.
  ASSERT_EQ(VX_CondBroadcast(&cond_), VX_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return woke.load() == kWaiters; })) << "one broadcast wakes every waiter";
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
}

// A thread that starts waiting right after a signal must not take the
// wake-up from the thread that was waiting when it was sent: that thread
// would sleep on with its condition true.
TEST_P(CondKinds, LateWaiterCannotStealAWakeUp) {
  // Each of the 20 rounds repeats the race with a new waiter, to make a stolen wake-up likely to
  // show.
  for (int round = 0; round < 20; ++round) {
    int generation = 0;
    bool waiting = false;
    std::atomic<bool> done{false};
    std::thread early([&] {
      VX_MutexLock(&mutex_);
      waiting = true;
      while (generation == 0) VX_CondWait(&cond_, &mutex_, -1);
      VX_MutexUnlock(&mutex_);
      done = true;
    });
    ASSERT_TRUE(WaitFor([&] {
      VX_MutexLock(&mutex_);
      bool in = waiting;
      VX_MutexUnlock(&mutex_);
      return in;
    }));
    // The main thread keeps the mutex across the signal and its own wait. So the early thread
    // cannot run between them, and the main thread is the late waiter that might take the wake-up.
    VX_MutexLock(&mutex_);
    generation = 1;
    ASSERT_EQ(VX_CondSignal(&cond_), VX_SUCCESS);
    // Wait at once, still holding the mutex from before the signal.
    int rc = VX_CondWait(&cond_, &mutex_, 20);
    // The main thread's own result does not matter; the test checks whether the early thread
    // wakes.
    EXPECT_TRUE(rc == VX_SUCCESS || rc == VX_ETIMEDOUT) << rc;
    VX_MutexUnlock(&mutex_);
    bool woke = WaitFor([&] { return done.load(); });
    // The broadcast frees an early thread stuck in its wait, so join returns and the round fails
    // on the assert instead of hanging.
    if (!woke) VX_CondBroadcast(&cond_);  // free it so the test can end
    early.join();
    ASSERT_TRUE(woke) << "round " << round;
  }
}

// A 50 ms wait must last at least 50 ms. A 0 ms wait reports a time-out. After both, the mutex
// must be held again by the waiter.
TEST_P(CondKinds, WaitTimesOutAfterAtLeastItsTime) {
  ASSERT_EQ(VX_MutexLock(&mutex_), VX_SUCCESS);
  uint64_t start = VX_ClockNow();
  EXPECT_EQ(VX_CondWait(&cond_, &mutex_, 50), VX_ETIMEDOUT);
  EXPECT_GE(ElapsedMs(start), 50);
  EXPECT_EQ(VX_CondWait(&cond_, &mutex_, 0), VX_ETIMEDOUT);
  // The mutex is held again after the wait.
  int other = -1;
  std::thread([&] { other = VX_MutexTryLock(&mutex_); }).join();
  EXPECT_EQ(other, VX_EBUSY);
  ASSERT_EQ(VX_MutexUnlock(&mutex_), VX_SUCCESS);
  // Signalling with nobody waiting is harmless.
  EXPECT_EQ(VX_CondSignal(&cond_), VX_SUCCESS);
  EXPECT_EQ(VX_CondBroadcast(&cond_), VX_SUCCESS);
}

// A waiter woken spuriously at 60 ms of a 100 ms deadline goes back to wait
// only what is left, so the whole wait lasts the deadline, not 160 ms+.
TEST_P(CondKinds, DeadlineWaitResumesWithWhatIsLeft) {
  // The deadline is 100 ms. The loop goes back to wait after each successful wake and ends only on
  // a time-out.
  VX_DEADLINE deadline;
  ASSERT_EQ(VX_DeadlineInit(&deadline, 100), VX_SUCCESS);
  std::atomic<bool> waiting{false};
  int last = -1;
  uint64_t started = 0;
  int64_t elapsed = 0;
  std::thread waiter([&] {
    VX_MutexLock(&mutex_);
    started = VX_ClockNow();
    waiting = true;
    while ((last = VX_CondWaitDeadline(&cond_, &mutex_, &deadline)) == VX_SUCCESS) {
    }
    elapsed = ElapsedMs(started);
    VX_MutexUnlock(&mutex_);
  });
  ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
  // Sleeping 60 ms puts the signal in the middle of the deadline, so the second wait must use only
  // the time that is left.
  VX_Sleep(60);
  // Taking the mutex makes sure the waiter is inside its first wait, whose
  // clock started before it let the mutex go.
  VX_MutexLock(&mutex_);
  // The time is taken while holding the mutex, after the waiter's first wait began, so it is an
  // upper bound for any start the deadline could carry from that first wait.
  const uint64_t signalled = VX_ClockNow();
  VX_CondSignal(&cond_);
  VX_MutexUnlock(&mutex_);
  waiter.join();
  EXPECT_EQ(last, VX_ETIMEDOUT);
  EXPECT_GE(elapsed, 100);
  EXPECT_EQ(deadline.state, uint32_t{VX_DEADLINE_STARTED});
  // The wait after the wake-up kept the first start time: a restarted
  // deadline would carry a start after the signal.
  EXPECT_GE(deadline.start, started);
  EXPECT_LE(deadline.start, signalled);
}

// Two producers each add 1500 items. Four consumers wait with 1 ms time-outs and stop only when
// the queue is empty and all 3000 have been produced.
TEST_P(CondKinds, ProducersAndTimedConsumersLoseNothing) {
  // Consumers wait with short time-outs, so wake-ups race with time-outs
  // (the emulated kind's owed-wake-up accounting is what this checks).
  constexpr int kItems = 3000;
  constexpr int kConsumers = 4;
  int queued = 0;
  int produced = 0;
  std::atomic<int> consumed{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      VX_MutexLock(&mutex_);
      for (;;) {
        while (queued == 0 && produced < kItems) {
          int rc = VX_CondWait(&cond_, &mutex_, 1);
          if (rc != VX_SUCCESS && rc != VX_ETIMEDOUT) errors++;
        }
        if (queued == 0) break;
        queued--;
        consumed++;
      }
      VX_MutexUnlock(&mutex_);
    });
  }
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kItems / 2; ++i) {
        VX_MutexLock(&mutex_);
        queued++;
        produced++;
        // last is decided under the mutex, so only the producer that adds item 3000 sees it. That
        // producer broadcasts, so consumers waiting then can see that everything has been
        // produced.
        bool last = produced == kItems;
        VX_MutexUnlock(&mutex_);
        if (last) {
          VX_CondBroadcast(&cond_);
        } else if (VX_CondSignal(&cond_) != VX_SUCCESS) {
          errors++;
        }
        // Each producer yields at a different offset, once every 64 items, to vary how the two
        // interleave.
        if (i % 64 == p) std::this_thread::yield();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(consumed.load(), kItems);
  EXPECT_EQ(errors.load(), 0);
  // The emulated kind exposes its waiters and owed counters. Once every thread has joined, both
  // must be back at zero.
  if (GetParam().flags & VX_COND_EMULATED) {
    EXPECT_EQ(cond_.waiters, 0);
    EXPECT_EQ(cond_.owed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CondKinds,
                         ::testing::Values(CondCase{"native", 0}, CondCase{"emulated", VX_COND_EMULATED}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without predicates: the emulated kind has no spurious wake-ups when nobody
// times out, so a signal releases exactly one raw wait.
TEST(Cond, EmulatedSignalReleasesOneWaitBroadcastTheRest) {
  // There are four waiters and no predicate, so every return is a raw wake-up. One signal must
  // release exactly one waiter within 50 ms, and the broadcast must release the other three.
  VX_MUTEX m;
  VX_COND c;
  ASSERT_EQ(VX_MutexInit(&m, VX_MUTEX_ERRORCHECK), VX_SUCCESS);  // any kind works here
  ASSERT_EQ(VX_CondInit(&c, VX_COND_EMULATED), VX_SUCCESS);
  constexpr int kWaiters = 4;
  int waiting = 0;
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      VX_MutexLock(&m);
      waiting++;
      if (VX_CondWait(&c, &m, -1) == VX_SUCCESS) returned++;
      VX_MutexUnlock(&m);
    });
  }
  ASSERT_TRUE(WaitFor([&] {
    VX_MutexLock(&m);
    bool all = waiting == kWaiters;
    VX_MutexUnlock(&m);
    return all;
  }));
  // Getting the mutex here means every waiter has released it inside VX_CondWait, so the signal
  // cannot arrive before anyone waits.
  VX_MutexLock(&m);  // all are inside their wait now
  VX_MutexUnlock(&m);
  ASSERT_EQ(VX_CondSignal(&c), VX_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return returned.load() >= 1; }));
  VX_Sleep(50);
  EXPECT_EQ(returned.load(), 1);
  ASSERT_EQ(VX_CondBroadcast(&c), VX_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return returned.load() == kWaiters; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.waiters, 0);
  EXPECT_EQ(c.owed, 0);
  EXPECT_EQ(VX_CondDestroy(&c), VX_SUCCESS);
  EXPECT_EQ(VX_MutexDestroy(&m), VX_SUCCESS);
}

// A zero-filled condition becomes native on its first use, even when that use is refused. The
// native kind refuses error-checking and kernel mutexes with VX_EINVAL, but accepts a zero-filled
// static mutex, which becomes recursive on its first lock. After destroy, the kind reads
// DESTROYED.
TEST(Cond, NativeKindNeedsARecursiveMutexAndZeroFilledIsNative) {
  VX_MUTEX errorcheck;
  ASSERT_EQ(VX_MutexInit(&errorcheck, VX_MUTEX_ERRORCHECK), VX_SUCCESS);
  VX_COND c;  // zero-filled: set up on first use
  ASSERT_EQ(VX_MutexLock(&errorcheck), VX_SUCCESS);
  EXPECT_EQ(VX_CondWait(&c, &errorcheck, 10), VX_EINVAL);
  ASSERT_EQ(VX_MutexUnlock(&errorcheck), VX_SUCCESS);
  EXPECT_EQ(c.kind.load(), VX_COND_KIND_NATIVE);

  VX_MUTEX kernel;
  ASSERT_EQ(VX_MutexInit(&kernel, VX_MUTEX_KERNEL), VX_SUCCESS);
  ASSERT_EQ(VX_MutexLock(&kernel), VX_SUCCESS);
  EXPECT_EQ(VX_CondWait(&c, &kernel, 10), VX_EINVAL);
  ASSERT_EQ(VX_MutexUnlock(&kernel), VX_SUCCESS);

  VX_MUTEX zero;  // static, set up by its first lock
  ASSERT_EQ(VX_MutexLock(&zero), VX_SUCCESS);
  EXPECT_EQ(VX_CondWait(&c, &zero, 1), VX_ETIMEDOUT);
  ASSERT_EQ(VX_MutexUnlock(&zero), VX_SUCCESS);

  // The unknown flag 0x8, a null condition and a value-initialised deadline are each refused with
  // VX_EINVAL.
  EXPECT_EQ(VX_CondInit(&c, 0x8), VX_EINVAL);
  EXPECT_EQ(VX_CondWait(nullptr, &zero, 1), VX_EINVAL);
  EXPECT_EQ(VX_CondSignal(nullptr), VX_EINVAL);
  VX_DEADLINE bad{};
  EXPECT_EQ(VX_CondWaitDeadline(&c, &zero, &bad), VX_EINVAL);

  VX_COND* created = nullptr;
  ASSERT_EQ(VX_CondCreate(&created, VX_COND_EMULATED), VX_SUCCESS);
  EXPECT_EQ(created->kind.load(), VX_COND_KIND_EMULATED);
  EXPECT_EQ(VX_CondDestroy(created), VX_SUCCESS);
  EXPECT_EQ(VX_CondDestroy(&c), VX_SUCCESS);
  EXPECT_EQ(c.kind.load(), VX_COND_KIND_DESTROYED);
  for (VX_MUTEX* m : {&errorcheck, &kernel, &zero}) EXPECT_EQ(VX_MutexDestroy(m), VX_SUCCESS);
}

// A negative time gives an INFINITE deadline whose remaining time reads -1. A positive time stays
// ARMED until the first call to VX_DeadlineRemaining starts the clock. From then on the remaining
// time falls and stops at 0: 60 ms leaves at most 40, and 105 ms leaves 0, not a negative number.
TEST(Deadline, RecordsAndRemainingTime) {
  VX_DEADLINE d;
  int32_t left = 0;
  ASSERT_EQ(VX_DeadlineInit(&d, -5), VX_SUCCESS);
  EXPECT_EQ(d.state, uint32_t{VX_DEADLINE_INFINITE});
  ASSERT_EQ(VX_DeadlineRemaining(&d, &left), VX_SUCCESS);
  EXPECT_EQ(left, -1);

  ASSERT_EQ(VX_DeadlineInit(&d, 100), VX_SUCCESS);
  EXPECT_EQ(d.state, uint32_t{VX_DEADLINE_ARMED});
  ASSERT_EQ(VX_DeadlineRemaining(&d, &left), VX_SUCCESS);  // starts the clock
  EXPECT_EQ(d.state, uint32_t{VX_DEADLINE_STARTED});
  EXPECT_LE(left, 100);
  VX_Sleep(60);
  ASSERT_EQ(VX_DeadlineRemaining(&d, &left), VX_SUCCESS);
  EXPECT_GE(left, 0);
  EXPECT_LE(left, 40);
  VX_Sleep(45);
  ASSERT_EQ(VX_DeadlineRemaining(&d, &left), VX_SUCCESS);
  EXPECT_EQ(left, 0);

  EXPECT_EQ(VX_DeadlineInit(nullptr, 1), VX_EINVAL);
  // A record with arbitrary field values is refused, not read as a time.
  VX_DEADLINE garbage{0, 5, 7};
  EXPECT_EQ(VX_DeadlineRemaining(&garbage, &left), VX_EINVAL);
}

// VX_ClockDiffNs equals the raw difference, so the clock counts nanoseconds. The microsecond and
// second forms divide and truncate, so 3,000,000,000 ns gives 3 s. Now is never 0, because 0 as an
// argument means the current time.
TEST(Clock, DifferencesInEveryUnitAndZeroMeansNow) {
  uint64_t a = VX_ClockNow();
  ASSERT_NE(a, 0u);
  VX_Sleep(20);
  uint64_t b = VX_ClockNow();
  EXPECT_GE(b, a);
  EXPECT_GE(VX_ClockDiffMs(b, a), 20);
  EXPECT_EQ(VX_ClockDiffNs(b, a), static_cast<int64_t>(b - a));
  EXPECT_EQ(VX_ClockDiffUs(b, a), static_cast<int64_t>(b - a) / 1000);
  EXPECT_EQ(VX_ClockDiffS(b + 3000000000u, b), 3);
  EXPECT_LT(VX_ClockDiffMs(a, b), 0);
  EXPECT_GE(VX_ClockDiffMs(0, a), 20) << "0 stands for now";
  EXPECT_LE(VX_ClockDiffMs(a, 0), -20);
}

// ---------------------------------------------------------------------------
// Read-write locks

class RwLockTypes : public ::testing::TestWithParam<uint32_t> {
 protected:
  // Each type given as a parameter gets a heap lock from VX_RwLockCreate, and TearDown destroys
  // it.
  void SetUp() override {
    ASSERT_EQ(VX_RwLockCreate(&rw_, GetParam()), VX_SUCCESS);
    ASSERT_NE(rw_, nullptr);
  }
  void TearDown() override { EXPECT_EQ(VX_RwLockDestroy(rw_), VX_SUCCESS); }
  VX_RWLOCK* rw_ = nullptr;
};

// Writers increment a, yield while holding the lock, and then increment b. A reader can see a != b
// only if it got in during a write. The atomic counters catch two writers together, or a writer
// and a reader together.
TEST_P(RwLockTypes, WritersExcludeEveryoneAndReadersSeeWholeWrites) {
  constexpr int kReaders = 4;
  constexpr int kWriters = 3;
  constexpr int kRounds = 300;
  std::atomic<int> active_readers{0};
  std::atomic<int> active_writers{0};
  std::atomic<int> violations{0};
  long a = 0, b = 0;  // a writer keeps a == b; a reader must never see them differ
  StartLine line;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      line.Wait();
      for (int i = 0; i < kRounds; ++i) {
        if (VX_RwLockLock(rw_, VX_RWLOCK_EXCLUSIVE) != VX_SUCCESS) violations++;
        // fetch_add returns the old count, so a non-zero value means another writer was already
        // inside.
        if (active_writers.fetch_add(1) != 0 || active_readers.load() != 0) violations++;
        a++;
        std::this_thread::yield();
        b++;
        active_writers--;
        if (VX_RwLockUnlock(rw_, VX_RWLOCK_EXCLUSIVE) != VX_SUCCESS) violations++;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      line.Wait();
      for (int i = 0; i < kRounds; ++i) {
        if (VX_RwLockLock(rw_, VX_RWLOCK_SHARED) != VX_SUCCESS) violations++;
        active_readers++;
        if (active_writers.load() != 0 || a != b) violations++;
        active_readers--;
        if (VX_RwLockUnlock(rw_, VX_RWLOCK_SHARED) != VX_SUCCESS) violations++;
      }
    });
  }
  line.Go();
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(a, long{kWriters} * kRounds);
  EXPECT_EQ(b, a);
}

TEST_P(RwLockTypes, TryLockAndModes) {
  ASSERT_EQ(VX_RwLockLock(rw_, VX_RWLOCK_EXCLUSIVE), VX_SUCCESS);
  int shared = -1, exclusive = -1;
  std::thread([&] {
    shared = VX_RwLockTryLock(rw_, VX_RWLOCK_SHARED);
    exclusive = VX_RwLockTryLock(rw_, VX_RWLOCK_EXCLUSIVE);
  }).join();
  EXPECT_EQ(shared, VX_EBUSY);
  EXPECT_EQ(exclusive, VX_EBUSY);
  ASSERT_EQ(VX_RwLockUnlock(rw_, VX_RWLOCK_EXCLUSIVE), VX_SUCCESS);

  ASSERT_EQ(VX_RwLockTryLock(rw_, VX_RWLOCK_SHARED), VX_SUCCESS);
  std::thread([&] { exclusive = VX_RwLockTryLock(rw_, VX_RWLOCK_EXCLUSIVE); }).join();
  EXPECT_EQ(exclusive, VX_EBUSY);
  ASSERT_EQ(VX_RwLockUnlock(rw_, VX_RWLOCK_SHARED), VX_SUCCESS);

  // The values 0, 4, 7 and -1 are rejected by lock, unlock and try-lock.
  for (int mode : {0, 4, 7, -1}) {
    EXPECT_EQ(VX_RwLockLock(rw_, mode), VX_EINVAL);
    EXPECT_EQ(VX_RwLockUnlock(rw_, mode), VX_EINVAL);
    EXPECT_EQ(VX_RwLockTryLock(rw_, mode), VX_EINVAL);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RwLockTypes, ::testing::Values(1u, 2u, 4u),
                         [](const auto& info) { return "type" + std::to_string(info.param); });

// Readers of the types that allow it hold the lock together: every reader
// takes it and then waits for all the others to have it too.
TEST(RwLock, ReadersShareTypesOneAndFour) {
  // Each reader keeps its shared hold until WaitFor sees all five inside. So all_met reaches 5
  // only if all five held the lock at the same time.
  for (uint32_t type : {1u, 4u}) {
    SCOPED_TRACE(type);
    VX_RWLOCK* rw = nullptr;
    ASSERT_EQ(VX_RwLockCreate(&rw, type), VX_SUCCESS);
    constexpr int kReaders = 5;
    std::atomic<int> inside{0};
    std::atomic<int> all_met{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([&] {
        VX_RwLockLock(rw, VX_RWLOCK_SHARED);
        inside++;
        if (WaitFor([&] { return inside.load() == kReaders; })) all_met++;
        VX_RwLockUnlock(rw, VX_RWLOCK_SHARED);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(all_met.load(), kReaders);
    EXPECT_EQ(VX_RwLockDestroy(rw), VX_SUCCESS);
  }
}

// Type 4 lets a writer in past a steady stream of readers: a reader that
// arrives while a writer waits stands aside.
TEST(RwLock, TypeFourWriterIsNotStarvedAndMismatchedUnlockRefused) {
  VX_RWLOCK* rw = nullptr;
  // Type 0 is stored as type 4.
  ASSERT_EQ(VX_RwLockCreate(&rw, 0), VX_SUCCESS);  // 0 means type 4
  EXPECT_EQ(rw->type, 4u);
  ASSERT_EQ(VX_RwLockLock(rw, VX_RWLOCK_SHARED), VX_SUCCESS);
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    VX_RwLockLock(rw, VX_RWLOCK_EXCLUSIVE);
    writer_done = true;
    VX_RwLockUnlock(rw, VX_RWLOCK_EXCLUSIVE);
  });
  // Once the writer waits, try-lock shared is refused even though only
  // readers hold the lock.
  ASSERT_TRUE(WaitFor([&] {
    int rc = VX_RwLockTryLock(rw, VX_RWLOCK_SHARED);
    if (rc == VX_SUCCESS) VX_RwLockUnlock(rw, VX_RWLOCK_SHARED);
    return rc == VX_EBUSY;
  }));
  ASSERT_EQ(VX_RwLockUnlock(rw, VX_RWLOCK_SHARED), VX_SUCCESS);
  writer.join();
  EXPECT_TRUE(writer_done.load());

  // Unlocking in a mode that is not held is refused with VX_EPERM, including an exclusive unlock
  // while holding shared.
  EXPECT_EQ(VX_RwLockUnlock(rw, VX_RWLOCK_SHARED), VX_EPERM);
  EXPECT_EQ(VX_RwLockUnlock(rw, VX_RWLOCK_EXCLUSIVE), VX_EPERM);
  ASSERT_EQ(VX_RwLockLock(rw, VX_RWLOCK_SHARED), VX_SUCCESS);
  EXPECT_EQ(VX_RwLockUnlock(rw, VX_RWLOCK_EXCLUSIVE), VX_EPERM);
  EXPECT_EQ(VX_RwLockUnlock(rw, VX_RWLOCK_SHARED), VX_SUCCESS);
  EXPECT_EQ(VX_RwLockDestroy(rw), VX_SUCCESS);
}

TEST(RwLock, CreateRefusesUnknownTypes) {
  // The non-null start value shows that a failed Create writes null to the output.
  VX_RWLOCK* rw = reinterpret_cast<VX_RWLOCK*>(0x1);
  for (uint32_t flags : {3u, 5u, 8u, 15u, 0x14u, 0x100u}) {
    EXPECT_EQ(VX_RwLockCreate(&rw, flags), VX_EINVAL) << flags;
    EXPECT_EQ(rw, nullptr);
  }
  EXPECT_EQ(VX_RwLockCreate(nullptr, 4), VX_EINVAL);
  EXPECT_EQ(VX_RwLockLock(nullptr, VX_RWLOCK_SHARED), VX_EINVAL);
}

// ---------------------------------------------------------------------------
// Semaphores

TEST(Sem, CountsHonourTheMaximum) {
  // An initial count above the maximum, a negative initial count and a negative maximum are
  // refused. So is a post to a semaphore that was never set up.
  VX_SEM s;
  EXPECT_EQ(VX_SemInit(&s, 3, 2), VX_EINVAL);
  EXPECT_EQ(VX_SemInit(&s, -1, 2), VX_EINVAL);
  EXPECT_EQ(VX_SemInit(&s, 0, -1), VX_EINVAL);
  EXPECT_EQ(VX_SemPost(&s), VX_EINVAL) << "never set up";

  TraceCapture& capture = TraceCapture::Get();
  // Starting at 1 with a maximum of 2, one post reaches the maximum and the next returns
  // VX_EOVERFLOW, which is traced once. Two waits that do not block then succeed, and a third one
  // times out after at least 30 ms.
  ASSERT_EQ(VX_SemInit(&s, 1, 2), VX_SUCCESS);
  ASSERT_EQ(VX_SemPost(&s), VX_SUCCESS);
  capture.Clear();
  EXPECT_EQ(VX_SemPost(&s), VX_EOVERFLOW);
  auto records = capture.Named("sem_post");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].function, "VX_SemPost");
  // Still two, not three.
  EXPECT_EQ(VX_SemWait(&s, 0), VX_SUCCESS);
  EXPECT_EQ(VX_SemWait(&s, 0), VX_SUCCESS);
  uint64_t start = VX_ClockNow();
  EXPECT_EQ(VX_SemWait(&s, 30), VX_ETIMEDOUT);
  EXPECT_GE(ElapsedMs(start), 30);
  EXPECT_EQ(VX_SemDestroy(&s), VX_SUCCESS);
  EXPECT_EQ(VX_SemWait(&s, 0), VX_EINVAL);
}

// Eight posters race on a semaphore that starts at 0 with a maximum of 3. Exactly three must
// succeed and five must get VX_EOVERFLOW, in each of 30 rounds.
TEST(Sem, RacingPostersNeverPassTheMaximum) {
  constexpr int kPosters = 8;
  constexpr int kMax = 3;
  for (int round = 0; round < 30; ++round) {
    VX_SEM* s = nullptr;
    ASSERT_EQ(VX_SemCreate(&s, 0, kMax), VX_SUCCESS);
    std::atomic<int> ok{0}, full{0};
    StartLine line;
    std::vector<std::thread> threads;
    for (int i = 0; i < kPosters; ++i) {
      threads.emplace_back([&] {
        line.Wait();
        int rc = VX_SemPost(s);
        (rc == VX_SUCCESS ? ok : full)++;
      });
    }
    line.Go();
    for (auto& t : threads) t.join();
    ASSERT_EQ(ok.load(), kMax);
    ASSERT_EQ(full.load(), kPosters - kMax);
    ASSERT_EQ(VX_SemDestroy(s), VX_SUCCESS);
  }
}

// data is written before each post and read after the matching wait returns. So the checks in the
// waiter threads depend on post and wait ordering memory between the threads, for both the endless
// and the timed wait.
TEST(Sem, WaiterWithoutLimitIsWokenByAPost) {
  VX_SEM s;
  ASSERT_EQ(VX_SemInit(&s, 0, INT32_MAX), VX_SUCCESS);
  int data = 0;
  int got = -1;
  std::thread waiter([&] {
    got = VX_SemWait(&s, -1);
    EXPECT_EQ(data, 42);  // the post publishes what was written before it
  });
  data = 42;
  ASSERT_EQ(VX_SemPost(&s), VX_SUCCESS);
  waiter.join();
  EXPECT_EQ(got, VX_SUCCESS);
  // A timed wait also sees what the post published.
  std::thread timed([&] {
    got = VX_SemWait(&s, 30000);
    EXPECT_EQ(data, 43);
  });
  data = 43;
  ASSERT_EQ(VX_SemPost(&s), VX_SUCCESS);
  timed.join();
  EXPECT_EQ(got, VX_SUCCESS);
  EXPECT_EQ(VX_SemDestroy(&s), VX_SUCCESS);
}

}  // namespace
