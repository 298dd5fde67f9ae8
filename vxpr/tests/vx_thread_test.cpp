// Threads, exit handlers, attributes and hooks, thread-local slots and
// call-once.
#include "vxpr/vx_thread.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vx_sync_test_util.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_threaddata.h"

namespace {

using vxtest::TraceCapture;
using vxtest::WaitFor;

// Packs an integer into the pointer argument and returns it, so a join result shows which argument
// the start function got: 1234 in gives 1234 out.
int ReturnArgument(void* argument) { return static_cast<int>(reinterpret_cast<intptr_t>(argument)); }

TEST(Thread, JoinGivesTheResultAndClearsThePlace) {
  VX_THREAD* t = nullptr;
  ASSERT_EQ(VX_ThreadInit(&t, ReturnArgument, reinterpret_cast<void*>(intptr_t{1234}), nullptr), VX_SUCCESS);
  ASSERT_NE(t, nullptr);
  int result = 0;
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 1234);
  EXPECT_EQ(t, nullptr);
  // Join has set the handle place to null, so a second join or a detach on it is refused. A null
  // start function is refused as well.
  EXPECT_EQ(VX_ThreadJoin(&t, &result), VX_EINVAL);
  EXPECT_EQ(VX_ThreadDetach(&t), VX_EINVAL);
  EXPECT_EQ(VX_ThreadInit(&t, nullptr, nullptr, nullptr), VX_EINVAL);
}

struct Shared {
  std::atomic<int> runs{0};
  std::atomic<int> runtime_kind{0};
};

// Counts every run, and separately the runs for which VX_ThreadIsRuntime reports 1. The test can
// then expect every thread started by VX_ThreadInit to count as a runtime thread.
int CountRun(void* argument) {
  auto* shared = static_cast<Shared*>(argument);
  if (VX_ThreadIsRuntime() == 1) shared->runtime_kind++;
  shared->runs++;
  return 0;
}

// Threads started without a handle place, and threads whose creator
// detaches while they may still run: every record is freed once, by
// whichever side lets go last (ASan reports a leak or a double free).
TEST(Thread, DetachedThreadsRunAndReleaseTheirRecords) {
  constexpr int kThreads = 40;
  Shared shared;
  for (int i = 0; i < kThreads; ++i) {
    // Even i starts a thread with no handle place. Odd i gets a handle and detaches it at once,
    // while the thread may be ending on its own, so both release orders are exercised.
    if (i % 2 == 0) {
      ASSERT_EQ(VX_ThreadInit(nullptr, CountRun, &shared, nullptr), VX_SUCCESS);
    } else {
      VX_THREAD* t = nullptr;
      ASSERT_EQ(VX_ThreadInit(&t, CountRun, &shared, nullptr), VX_SUCCESS);
      ASSERT_EQ(VX_ThreadDetach(&t), VX_SUCCESS);
      EXPECT_EQ(t, nullptr);
    }
  }
  // The 40 increments may land in any order. WaitFor only fails if they never all arrive.
  ASSERT_TRUE(WaitFor([&] { return shared.runs.load() == kThreads; }));
  EXPECT_EQ(shared.runtime_kind.load(), kThreads);
  EXPECT_EQ(VX_ThreadIsRuntime(), 0) << "the test thread was not started by the runtime";
  VX_Sleep(20);  // let the last ones finish their exit path before the leak check
}

int ReportPointer(void* argument) {
  static_assert(sizeof(intptr_t) >= sizeof(int));
  // Keeps the low 31 bits of the pointer, so the value fits a non-negative int and can be compared
  // with the same mask applied to the caller's address. A null pointer gives 0.
  return argument == nullptr ? 0 : static_cast<int>(reinterpret_cast<intptr_t>(argument) & 0x7fffffff);
}

TEST(Thread, CopyOfZeroBytesPassesThePointerUnchanged) {
  char buffer[4] = {};
  VX_THREAD* t = nullptr;
  // With a size of 0 nothing is copied, and the thread must receive the buffer's own address.
  ASSERT_EQ(VX_ThreadInitCopy(&t, ReportPointer, buffer, 0, nullptr), VX_SUCCESS);
  int result = 0;
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, static_cast<int>(reinterpret_cast<intptr_t>(buffer) & 0x7fffffff));
  ASSERT_EQ(VX_ThreadInitCopy(&t, ReportPointer, nullptr, 0, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 0);
  // A null source with a nonzero size is refused.
  EXPECT_EQ(VX_ThreadInitCopy(&t, ReportPointer, nullptr, 8, nullptr), VX_EINVAL);
}

struct Job {
  uint32_t id;
  char text[60];
};

std::mutex g_seen_lock;
std::vector<std::string> g_seen;

// Sleeps before reading, so the creator has already overwritten its single buffer with the next
// job. A thread holding the creator's pointer instead of a copy would read a later job or the 0xEE
// fill.
int ReadJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  VX_Sleep(1);  // the creator has rewritten its buffer by now
  std::lock_guard<std::mutex> g(g_seen_lock);
  g_seen.push_back(std::to_string(job->id) + ":" + job->text);
  return static_cast<int>(job->id);
}

TEST(Thread, CopiedArgumentSurvivesTheCallerReusingItsBuffer) {
  constexpr int kThreads = 16;
  g_seen.clear();
  // One buffer is reused for all 16 jobs. Each VX_ThreadInitCopy must have copied sizeof(Job)
  // bytes before it returns.
  Job buffer{};
  std::vector<VX_THREAD*> threads(kThreads, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    buffer.id = static_cast<uint32_t>(i);
    std::snprintf(buffer.text, sizeof(buffer.text), "job-%d", i);
    ASSERT_EQ(VX_ThreadInitCopy(&threads[i], ReadJob, &buffer, sizeof(buffer), nullptr), VX_SUCCESS);
  }
  // Fills the buffer with 0xEE after the last start, so any thread still reading the caller's
  // memory would see these bytes instead of its job.
  std::memset(&buffer, 0xEE, sizeof(buffer));
  for (int i = 0; i < kThreads; ++i) {
    int result = -1;
    ASSERT_EQ(VX_ThreadJoin(&threads[i], &result), VX_SUCCESS);
    EXPECT_EQ(result, i);
  }
  // A set of 16 distinct "i:job-i" entries shows that each thread read its own copy. Duplicates
  // would make the set smaller.
  std::set<std::string> seen(g_seen.begin(), g_seen.end());
  ASSERT_EQ(seen.size(), size_t{kThreads});
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen.count(std::to_string(i) + ":job-" + std::to_string(i)), 1u);
}

// ---------------------------------------------------------------------------
// Exit handlers

std::mutex g_order_lock;
std::string g_order;

// Appends the handler's string under a lock, building a trace of the order in which handlers ran.
void Note(void* data) {
  std::lock_guard<std::mutex> g(g_order_lock);
  g_order += static_cast<const char*>(data);
}

// Registers one more handler while exit handlers are already running. The expected order shows it
// runs right after this handler and before the handlers registered earlier.
void NoteAndRegisterMore(void* data) {
  Note(data);
  VX_ThreadAtExit(Note, const_cast<char*>("z"), 0);
}

int RegisterHandlers(void*) {
  // Results are OR-ed, so any failure shows in the join result. Bit 0x100 marks that a nonzero
  // third argument was not refused with VX_EINVAL, and bit 0x200 that a null function was not.
  int rc = VX_ThreadAtExit(Note, const_cast<char*>("a"), 0);
  rc |= VX_ThreadAtExit(NoteAndRegisterMore, const_cast<char*>("b"), 0);
  rc |= VX_ThreadAtExit(Note, const_cast<char*>("c"), 0);
  if (VX_ThreadAtExit(Note, const_cast<char*>("x"), 1) != VX_EINVAL) rc |= 0x100;
  if (VX_ThreadAtExit(nullptr, nullptr, 0) != VX_EINVAL) rc |= 0x200;
  // Marks the end of the start function, so the trace shows that the handlers ran after it.
  Note(const_cast<char*>("-"));
  return rc;
}

TEST(Thread, ExitHandlersRunLastInFirstOutBeforeJoinReturns) {
  g_order.clear();
  VX_THREAD* t = nullptr;
  ASSERT_EQ(VX_ThreadInit(&t, RegisterHandlers, nullptr, nullptr), VX_SUCCESS);
  int result = -1;
  // Join must not return before every exit handler has run, so g_order is complete when it is read
  // below.
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 0);
  // The start function's own text, then c b a; b's new handler runs next.
  EXPECT_EQ(g_order, "-cbza");
}

TEST(Thread, ExitHandlersOnlyInRuntimeThreads) {
  // The test's own thread was not started by the runtime, so it gets VX_EOPNOTSUPP, and so does a
  // plain std::thread.
  EXPECT_EQ(VX_ThreadAtExit(Note, nullptr, 0), VX_EOPNOTSUPP);
  int other = -1;
  std::thread([&] { other = VX_ThreadAtExit(Note, nullptr, 0); }).join();
  EXPECT_EQ(other, VX_EOPNOTSUPP);
}

// ---------------------------------------------------------------------------
// Attributes, modes and hooks

int SignalSem(void* argument) {
  VX_SemPost(static_cast<VX_SEM*>(argument));
  return 0;
}

TEST(Thread, FireAndForgetModeRules) {
  // Fire-and-forget mode gives the caller no handle. Passing a handle place is refused, and the
  // place is still cleared; the 0x1 sentinel shows this.
  VX_THREAD_ATTR attr{0, nullptr, VX_THREAD_MODE_FIRE_AND_FORGET};
  VX_SEM sem;
  ASSERT_EQ(VX_SemInit(&sem, 0, 100), VX_SUCCESS);
  VX_THREAD* t = reinterpret_cast<VX_THREAD*>(0x1);
  EXPECT_EQ(VX_ThreadInit(&t, SignalSem, &sem, &attr), VX_EINVAL);
  EXPECT_EQ(t, nullptr);
  // In this mode a copy of sizeof(sem) bytes is refused, while the zero-byte form at the next
  // calls is accepted.
  EXPECT_EQ(VX_ThreadInitCopy(nullptr, SignalSem, &sem, sizeof(sem), &attr), VX_EINVAL);
  ASSERT_EQ(VX_ThreadInit(nullptr, SignalSem, &sem, &attr), VX_SUCCESS);
  ASSERT_EQ(VX_ThreadInitCopy(nullptr, SignalSem, &sem, 0, &attr), VX_SUCCESS);
  // Each of the two started threads posts once. The 30 s bound only fails on a hang.
  EXPECT_EQ(VX_SemWait(&sem, 30000), VX_SUCCESS);
  EXPECT_EQ(VX_SemWait(&sem, 30000), VX_SUCCESS);
  // 7 is not an accepted mode value.
  VX_THREAD_ATTR bad{0, nullptr, 7};
  EXPECT_EQ(VX_ThreadInit(nullptr, SignalSem, &sem, &bad), VX_EINVAL);
  VX_Sleep(20);  // the fire-and-forget threads end on their own
  EXPECT_EQ(VX_SemDestroy(&sem), VX_SUCCESS);
}

TEST(Thread, DefaultAttributesApplyWhenNoneArePassed) {
  VX_THREAD_ATTR attr{};
  // The built-in default is a stack size of 0 in runtime mode.
  ASSERT_EQ(VX_ThreadAttrGetDefault(&attr), VX_SUCCESS);
  EXPECT_EQ(attr.stack_size, 0u);
  EXPECT_EQ(attr.mode, VX_THREAD_MODE_RUNTIME);

  VX_THREAD_ATTR ff{0, nullptr, VX_THREAD_MODE_FIRE_AND_FORGET};
  // The default applies to later calls that pass no attributes. A start with a handle place is
  // then refused, as for any fire-and-forget start.
  ASSERT_EQ(VX_ThreadAttrSetDefault(&ff), VX_SUCCESS);
  VX_THREAD* t = nullptr;
  EXPECT_EQ(VX_ThreadInit(&t, ReturnArgument, nullptr, nullptr), VX_EINVAL) << "the default is fire-and-forget now";
  VX_THREAD_ATTR big{256 * 1024, nullptr, VX_THREAD_MODE_RUNTIME};
  // Returns to runtime mode with a 256 KiB stack. The join result 7 shows that threads still start
  // under it.
  ASSERT_EQ(VX_ThreadAttrSetDefault(&big), VX_SUCCESS);
  ASSERT_EQ(VX_ThreadAttrGetDefault(&attr), VX_SUCCESS);
  EXPECT_EQ(attr.stack_size, size_t{256 * 1024});
  ASSERT_EQ(VX_ThreadInit(&t, ReturnArgument, reinterpret_cast<void*>(intptr_t{7}), nullptr), VX_SUCCESS);
  int result = 0;
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 7);
  // A mode value of 1 is refused as a default.
  VX_THREAD_ATTR bad{0, nullptr, 1};
  EXPECT_EQ(VX_ThreadAttrSetDefault(&bad), VX_EINVAL);
  // Null restores the built-in default (stack size 0 again), so later tests start from it.
  ASSERT_EQ(VX_ThreadAttrSetDefault(nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_ThreadAttrGetDefault(&attr), VX_SUCCESS);
  EXPECT_EQ(attr.stack_size, 0u);
  EXPECT_EQ(VX_ThreadAttrGetDefault(nullptr), VX_EINVAL);
}

TEST(Thread, SmallStackSizesAreRoundedUpToWhatTheSystemAccepts) {
  // 100 bytes is a very small request, and the test expects the start to succeed anyway.
  VX_THREAD_ATTR tiny{100, nullptr, VX_THREAD_MODE_RUNTIME};
  VX_THREAD* t = nullptr;
  ASSERT_EQ(VX_ThreadInit(&t, ReturnArgument, reinterpret_cast<void*>(intptr_t{5}), &tiny), VX_SUCCESS);
  int result = 0;
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 5);
}

TEST(Thread, FailedStartIsTracedAsBeginthreadex) {
  // The capture handler is installed once for the process. Clearing it first keeps only this
  // test's records.
  TraceCapture& capture = TraceCapture::Get();
  capture.Clear();
  // No address space holds a stack this size.
  VX_THREAD_ATTR huge{size_t{1} << 62, nullptr, VX_THREAD_MODE_RUNTIME};
  VX_THREAD* t = reinterpret_cast<VX_THREAD*>(0x1);
  int rc = VX_ThreadInit(&t, ReturnArgument, nullptr, &huge);
  EXPECT_NE(rc, VX_SUCCESS);
  EXPECT_EQ(t, nullptr);
  // Expects exactly one record for "_beginthreadex", from VX_ThreadInit in module "vxpr/process".
  // Mapping its error through VX_ErrorFromSystem must give the code the call returned.
  auto records = capture.Named("_beginthreadex");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].module, "vxpr/process");
  EXPECT_EQ(records[0].function, "VX_ThreadInit");
  EXPECT_EQ(VX_ErrorFromSystem(records[0].error), rc);
}

struct TestHook {
  // base comes first so the hook callbacks can cast the VX_THREAD_HOOK pointer back to TestHook.
  VX_THREAD_HOOK base;
  int start_result;
  std::atomic<int> starts{0};
  std::atomic<int> runs{0};
  std::atomic<int> kind_seen{-1};
};

// Counts calls and returns start_result. VX_EPERM makes VX_ThreadInit return that code with no
// thread started, while VX_CONTINUE lets the runtime start the thread through the hook.
int HookStart(VX_THREAD_HOOK* self, VX_THREAD**, VX_THREAD_FUNC, void*, const VX_THREAD_ATTR*) {
  auto* hook = reinterpret_cast<TestHook*>(self);
  hook->starts++;
  return hook->start_result;
}

// Wraps the start function. It records the per-thread data kind seen inside the thread (-2 when
// there is none) and adds 1000 to the result, so the join shows the hook ran: argument 3 gives
// 1003.
int HookRun(VX_THREAD_HOOK* self, VX_THREAD_FUNC function, void* argument) {
  auto* hook = reinterpret_cast<TestHook*>(self);
  hook->runs++;
  VX_THREAD_DATA* data = VX_ThreadDataGet(false);
  hook->kind_seen = data ? data->kind : -2;
  return function(argument) + 1000;
}

const VX_THREAD_HOOK_OPS kHookOps = {HookStart, HookRun};

TEST(Thread, StartHookMayTakeOverOrLetTheRuntimeStartThroughIt) {
  TestHook takes_over{{&kHookOps}, VX_EPERM};
  VX_THREAD_ATTR attr{0, &takes_over.base, VX_THREAD_MODE_RUNTIME};
  VX_THREAD* t = nullptr;
  EXPECT_EQ(VX_ThreadInit(&t, ReturnArgument, nullptr, &attr), VX_EPERM);
  EXPECT_EQ(takes_over.starts.load(), 1);
  EXPECT_EQ(takes_over.runs.load(), 0);

  TestHook passes{{&kHookOps}, VX_CONTINUE};
  attr.hook = &passes.base;
  ASSERT_EQ(VX_ThreadInit(&t, ReturnArgument, reinterpret_cast<void*>(intptr_t{3}), &attr), VX_SUCCESS);
  int result = 0;
  ASSERT_EQ(VX_ThreadJoin(&t, &result), VX_SUCCESS);
  EXPECT_EQ(result, 1003);
  EXPECT_EQ(passes.runs.load(), 1);
  EXPECT_EQ(passes.kind_seen.load(), VX_THREAD_HOOKED);
}

// ---------------------------------------------------------------------------
// Current thread, main thread, sleep

TEST(Thread, CurrentIdsDifferAndMainRegistersOnce) {
  // An id is stable within a thread and differs between threads.
  uint32_t mine = VX_ThreadCurrentId();
  EXPECT_EQ(mine, VX_ThreadCurrentId());
  uint32_t other = 0;
  std::thread([&] { other = VX_ThreadCurrentId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);

  // Once per process (a repeated run of this test finds it done).
  static bool registered = false;
  // The static flag outlives a repeated run of the test, so the expected result follows whether
  // registration already happened.
  EXPECT_EQ(VX_ThreadRegisterMain(), registered ? VX_EALREADY : VX_SUCCESS);
  registered = true;
  // After registering, the thread has data of kind VX_THREAD_MAIN, yet VX_ThreadIsRuntime still
  // reports 0.
  ASSERT_NE(VX_ThreadDataGet(false), nullptr);
  EXPECT_EQ(VX_ThreadDataGet(false)->kind, VX_THREAD_MAIN);
  EXPECT_EQ(VX_ThreadIsRuntime(), 0);
  EXPECT_EQ(VX_ThreadRegisterMain(), VX_EALREADY);
  // Zero and negative sleeps both succeed.
  EXPECT_EQ(VX_Sleep(0), VX_SUCCESS);
  EXPECT_EQ(VX_Sleep(-3), VX_SUCCESS);
}

// ---------------------------------------------------------------------------
// Thread-local slots

TEST(Tls, EachThreadSeesItsOwnValue) {
  VX_TLS slot;
  ASSERT_EQ(VX_TlsAlloc(&slot), VX_SUCCESS);
  int mine = 1, theirs = 2;
  ASSERT_EQ(VX_TlsSet(slot, &mine), VX_SUCCESS);
  // The non-null sentinel shows that VX_TlsGet really wrote null in the new thread.
  void* seen_there = reinterpret_cast<void*>(0x1);
  void* set_there = nullptr;
  std::thread([&] {
    VX_TlsGet(slot, &seen_there);
    VX_TlsSet(slot, &theirs);
    VX_TlsGet(slot, &set_there);
  }).join();
  // A new thread starts with null in the slot, and its own set leaves the main thread's value
  // untouched.
  EXPECT_EQ(seen_there, nullptr);
  EXPECT_EQ(set_there, &theirs);
  void* value = nullptr;
  ASSERT_EQ(VX_TlsGet(slot, &value), VX_SUCCESS);
  EXPECT_EQ(value, &mine);
  EXPECT_EQ(VX_TlsGet(slot, nullptr), VX_EINVAL);
  EXPECT_EQ(VX_TlsFree(slot), VX_SUCCESS);
  EXPECT_EQ(VX_TlsAlloc(nullptr), VX_EINVAL);
}

// ---------------------------------------------------------------------------
// Call-once

VX_ONCE g_self_once = 0;
int g_self_inner = -1;
int g_self_runs = 0;

// Calls VX_Once on its own control word from inside the function it is running once. The inner
// call must return VX_EDEADLK instead of waiting on itself.
void CallsItself() {
  g_self_runs++;
  g_self_inner = VX_Once(CallsItself, &g_self_once);
}

TEST(Once, CallFromInsideItselfIsADeadlockThenFinished) {
  g_self_once = 0;
  g_self_runs = 0;
  EXPECT_EQ(VX_Once(CallsItself, &g_self_once), VX_SUCCESS);
  EXPECT_EQ(g_self_inner, VX_EDEADLK);
  EXPECT_EQ(g_self_runs, 1);
  // Once the function has finished, further calls return VX_FINISHED and do not run it again.
  EXPECT_EQ(VX_Once(CallsItself, &g_self_once), VX_FINISHED);
  EXPECT_EQ(g_self_runs, 1);
}

VX_ONCE g_outer_once = 0, g_inner_once = 0;
int g_inner_result = -1;
void Inner() {}
// A call on a separate control word succeeds while the outer once-function is still in progress.
void OuterRunsInner() { g_inner_result = VX_Once(Inner, &g_inner_once); }

TEST(Once, AnotherOnceFunctionMayRunInsideOne) {
  g_outer_once = g_inner_once = 0;
  EXPECT_EQ(VX_Once(OuterRunsInner, &g_outer_once), VX_SUCCESS);
  EXPECT_EQ(g_inner_result, VX_SUCCESS);
  EXPECT_EQ(VX_Once(Inner, &g_inner_once), VX_FINISHED);
}

VX_ONCE g_race_once = 0;
std::atomic<int> g_race_runs{0};
int g_race_value = 0;  // written by the once-function, read by every caller after

// The 20 ms sleep makes the other callers arrive while the function is still running, so they must
// wait for it.
void SlowInit() {
  g_race_runs++;
  VX_Sleep(20);
  g_race_value = 77;
}

TEST(Once, RacingCallersRunItOnceAndAllSeeItDone) {
  constexpr int kThreads = 8;
  g_race_once = 0;
  g_race_runs = 0;
  g_race_value = 0;
  std::atomic<int> ran{0}, finished{0}, saw_value{0};
  // StartLine releases all eight threads together, so their calls overlap.
  vxtest::StartLine line;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      line.Wait();
      int rc = VX_Once(SlowInit, &g_race_once);
      if (rc == VX_SUCCESS) ran++;
      if (rc == VX_FINISHED) finished++;
      // Every caller must see 77, including those that got VX_FINISHED, because VX_Once returns
      // only after the function has finished.
      if (g_race_value == 77) saw_value++;
    });
  }
  line.Go();
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_race_runs.load(), 1);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(finished.load(), kThreads - 1);
  EXPECT_EQ(saw_value.load(), kThreads);
  // A control word never set to 0 is refused with VX_EINVAL, and so is a null function.
  VX_ONCE garbage = 9;
  EXPECT_EQ(VX_Once(SlowInit, &garbage), VX_EINVAL);
  EXPECT_EQ(VX_Once(nullptr, &garbage), VX_EINVAL);
}

}  // namespace
