/*
 * Tests for the trace registry and dispatch. VX_TraceHandlerSet installs handlers under names, and
 * its flags choose add, set, remove, clear or reset, and where a new entry goes. VX_TraceDispatch
 * calls the handlers in order and stops at VX_FINISHED. Reporters such as VX_TraceLibc build a
 * record that carries the calling thread's frame chain, pushed by VX_FRAME or VX_TraceFramePush,
 * and then dispatch it. Per-thread data holds the frames and the guard against nested dispatch. It
 * comes either from a small pool of spares or from a block attached to the thread. Each fixture
 * test clears the registry first and resets it afterwards.
 */
#include "vxpr/vx_trace.h"
#include "vxpr/vx_threaddata.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A handler that logs its id and answers a fixed result.
struct Recorder {
  // base must stay the first member, because RecordFn casts the VX_TRACE_HANDLER pointer back to
  // Recorder.
  VX_TRACE_HANDLER base;
  char id;
  int result;
  std::string* log;
};

// Appends the handler's id to the shared log and returns its fixed result, so one dispatch
// produces the ids in call order.
int RecordFn(const VX_TRACEMSG*, VX_TRACE_HANDLER* self) {
  auto* r = reinterpret_cast<Recorder*>(self);
  r->log->push_back(r->id);
  return r->result;
}

VX_TRACEMSG MakeRecord(const VX_TRACEMSG_TYPE* type) {
  VX_TRACEMSG record;
  VX_TraceRecordInit(&record, type, "test/trace", "Test", __FILE__, __LINE__, VX_TRACE_LEVEL_ERROR);
  return record;
}

// Value-initializing the type zeroes every field except the type name, so the record has no failed
// call and no error.
int DispatchPlain() {
  VX_TRACEMSG_LIBC_T type{};
  type.head.type_name = VX_TRACEMSG_LIBC;
  VX_TRACEMSG record = MakeRecord(&type.head);
  return VX_TraceDispatch(&record);
}

class TraceRegistry : public ::testing::Test {
 protected:
  // CLEAR empties the registry, removing even the default handler, so each test starts from
  // nothing. RESET in TearDown puts the default back.
  void SetUp() override { ASSERT_EQ(VX_TraceHandlerSet(nullptr, "", VX_TRACE_CLEAR), VX_SUCCESS); }
  void TearDown() override { VX_TraceHandlerSet(nullptr, "", VX_TRACE_RESET); }

  // The fixture owns the recorders, so they stay alive for as long as the registry may call them
  // during the test.
  Recorder* Make(char id, int result = VX_SUCCESS) {
    recorders_.push_back(std::make_unique<Recorder>(Recorder{{RecordFn}, id, result, &log_}));
    return recorders_.back().get();
  }
  // Dispatches one record and returns the ids of the handlers called, in order.
  std::string Order(int* result = nullptr) {
    log_.clear();
    const int rc = DispatchPlain();
    if (result != nullptr) *result = rc;
    return log_;
  }

  std::string log_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
};

TEST_F(TraceRegistry, DefaultAndEmptyRegistry) {
  int rc = -1;
  EXPECT_EQ(Order(&rc), "");
  EXPECT_EQ(rc, VX_FINISHED) << "no handler at all";
  ASSERT_EQ(VX_TraceHandlerSet(nullptr, "", VX_TRACE_RESET), VX_SUCCESS);
  EXPECT_EQ(DispatchPlain(), VX_SUCCESS) << "the default handler accepts and answers 0";
  // The default handler sits under the empty name: set replaces it in place.
  ASSERT_EQ(VX_TraceHandlerSet(&Make('b')->base, "", VX_TRACE_SET), VX_SUCCESS);
  // ADD places x after b, and b sits in the default handler's slot, so the order is "bx".
  ASSERT_EQ(VX_TraceHandlerSet(&Make('x')->base, "x", VX_TRACE_ADD), VX_SUCCESS);
  EXPECT_EQ(Order(), "bx");
  // RESET drops both handlers and restores the default. The default records nothing but answers
  // VX_SUCCESS.
  ASSERT_EQ(VX_TraceHandlerSet(nullptr, "", VX_TRACE_RESET), VX_SUCCESS);
  EXPECT_EQ(Order(&rc), "");
  EXPECT_EQ(rc, VX_SUCCESS);
}

TEST_F(TraceRegistry, FlagRules) {
  Recorder* a = Make('a');
  Recorder* a2 = Make('A');
  Recorder* b = Make('b');
  Recorder* c = Make('c');
  Recorder* d = Make('d');
  Recorder* e = Make('e');
  // VX_TRACE_NAME_MAX characters with a terminator does not fit, so the name is too long.
  const std::string too_long(VX_TRACE_NAME_MAX, 'n');
  struct Step {
    VX_TRACE_HANDLER* handler;
    const char* name;
    uint32_t flags;
    int rc;
    const char* order;  // handler ids after the step
  } steps[] = {
      {&a->base, "a", VX_TRACE_ADD, VX_SUCCESS, "a"},
      {&b->base, "b", VX_TRACE_ADD | 0x10, VX_SUCCESS, "ba"},    // bits 4-5 = 1: front
      {&c->base, "c", VX_TRACE_ADD | 0x20, VX_SUCCESS, "bac"},   // 2: end
      {&d->base, "d", VX_TRACE_ADD | 0x30, VX_SUCCESS, "dbac"},  // 3: front
      {&a2->base, "a", VX_TRACE_ADD, VX_EEXIST, "dbac"},
      {&a2->base, "a", VX_TRACE_SET | 0x10, VX_SUCCESS, "dbAc"},  // replace keeps the place
      {&e->base, "e", 0, VX_SUCCESS, "dbAce"},                     // 0 acts as 3: adds at the end
      {&e->base, "E", VX_TRACE_REMOVE, VX_ENOENT, "dbAce"},       // names compared exactly
      {&e->base, "e ", VX_TRACE_REMOVE, VX_ENOENT, "dbAce"},
      {&e->base, "b", VX_TRACE_REMOVE, VX_SUCCESS, "dAce"},
      {nullptr, "d", VX_TRACE_ADD, VX_SUCCESS, "Ace"},            // null handler removes
      {nullptr, "d", VX_TRACE_SET, VX_ENOENT, "Ace"},
      {&b->base, "b", 1, VX_EINVAL, "Ace"},
      {&b->base, "b", 4, VX_EINVAL, "Ace"},
      {&b->base, "b", 0x3000 | VX_TRACE_ADD, VX_EINVAL, "Ace"},
      {&b->base, nullptr, VX_TRACE_ADD | 0x10, VX_SUCCESS, "bAce"},  // null name is ""
      {&d->base, "", VX_TRACE_ADD, VX_EEXIST, "bAce"},
      {&d->base, too_long.c_str(), VX_TRACE_ADD, VX_ENAMETOOLONG, "bAce"},
      {nullptr, "", VX_TRACE_CLEAR, VX_SUCCESS, ""},
  };
  // The steps depend on the state left by the steps before them. Each step checks both the return
  // code and the order that follows, so a refused call must leave the registry unchanged.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("name '") + (s.name ? s.name : "(null)") + "' flags " + std::to_string(s.flags));
    EXPECT_EQ(VX_TraceHandlerSet(s.handler, s.name, s.flags), s.rc);
    EXPECT_EQ(Order(), s.order);
  }
}

TEST_F(TraceRegistry, SixteenEntriesAtMost) {
  Recorder* r = Make('r');
  for (int i = 0; i < VX_TRACE_HANDLERS_MAX; ++i)
    ASSERT_EQ(VX_TraceHandlerSet(&r->base, ("h" + std::to_string(i)).c_str(), VX_TRACE_ADD), VX_SUCCESS);
  // All 16 entries are taken. Both ADD and SET under a new name need a free slot, so both get
  // VX_ENOMEM.
  EXPECT_EQ(VX_TraceHandlerSet(&r->base, "h16", VX_TRACE_ADD), VX_ENOMEM);
  EXPECT_EQ(VX_TraceHandlerSet(&r->base, "h16", VX_TRACE_SET | 0x10), VX_ENOMEM);
  EXPECT_EQ(VX_TraceHandlerSet(&Make('s')->base, "h15", VX_TRACE_SET), VX_SUCCESS) << "replacing needs no room";
  // h15 was the last entry and now holds 's', giving 15 r's then s.
  EXPECT_EQ(Order(), std::string(15, 'r') + "s");
  EXPECT_EQ(VX_TraceHandlerSet(nullptr, "h0", VX_TRACE_REMOVE), VX_SUCCESS);
  // Removing h0 frees a slot, and h16 goes to the front. The order is one r for h16, 14 r's for h1
  // to h14, then s, which is again 15 r's and s.
  EXPECT_EQ(VX_TraceHandlerSet(&r->base, "h16", VX_TRACE_ADD | 0x10), VX_SUCCESS);
  EXPECT_EQ(Order(), std::string(15, 'r') + "s");
}

TEST_F(TraceRegistry, DispatchStopsAtFinishedAndReturnsTheLastResult) {
  struct Case {
    int results[3];
    const char* order;
    int rc;
  } cases[] = {
      {{VX_SUCCESS, VX_SUCCESS, VX_SUCCESS}, "abc", VX_SUCCESS},
      {{5, 7, 9}, "abc", 9},
      {{VX_SUCCESS, VX_FINISHED, 9}, "ab", VX_FINISHED},
      {{VX_FINISHED, 5, 9}, "a", VX_FINISHED},
      {{VX_CONTINUE, VX_CONTINUE, VX_EINVAL}, "abc", VX_EINVAL},
  };
  for (const Case& c : cases) {
    // Every case rebuilds a, b and c in an empty registry.
    VX_TraceHandlerSet(nullptr, "", VX_TRACE_CLEAR);
    for (int i = 0; i < 3; ++i) {
      const char id = static_cast<char>('a' + i);
      ASSERT_EQ(VX_TraceHandlerSet(&Make(id, c.results[i])->base, std::string(1, id).c_str(), VX_TRACE_ADD), 0);
    }
    int rc = -1;
    // With results 5, 7 and 9, all three handlers run and the last result, 9, is returned.
    // VX_FINISHED from b stops before c runs. VX_CONTINUE lets the next handler run, just as
    // success does.
    EXPECT_EQ(Order(&rc), c.order);
    EXPECT_EQ(rc, c.rc) << c.order;
  }
}

// A handler that reports through the runtime while handling a record: the
// nested dispatch must answer VX_FINISHED at once and call nobody.
int ReentrantFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self);
struct Reentrant {
  VX_TRACE_HANDLER base{ReentrantFn};
  int calls = 0;
  int nested_result = -1;
  int reporter_result = -1;
};

// While the outer dispatch is still active, the handler dispatches the same record again and
// reports a new libc failure.
int ReentrantFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  auto* r = reinterpret_cast<Reentrant*>(self);
  ++r->calls;
  r->nested_result = VX_TraceDispatch(record);
  r->reporter_result = VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test/trace", "Nested", "close", EBADF, __FILE__, __LINE__);
  return VX_SUCCESS;
}

TEST_F(TraceRegistry, NestedDispatchFromAHandlerIsCutShort) {
  Reentrant r;
  ASSERT_EQ(VX_TraceHandlerSet(&r.base, "", VX_TRACE_SET), VX_SUCCESS);
  // VX_TraceLibc returns the error number it was given, here ENOENT.
  EXPECT_EQ(VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test/trace", "Outer", "open", ENOENT, __FILE__, __LINE__), ENOENT);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.nested_result, VX_FINISHED);
  EXPECT_EQ(r.reporter_result, EBADF) << "a reporter returns its error whatever the dispatch did";
  // The guard is cleared afterwards: the next report is delivered again.
  EXPECT_EQ(VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test/trace", "Outer", "open", ENOENT, __FILE__, __LINE__), ENOENT);
  EXPECT_EQ(r.calls, 2);
}

// ---------------------------------------------------------------------------
// Records and frames

int CaptureFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self);
struct Capture {
  VX_TRACE_HANDLER base{CaptureFn};
  int result = VX_FINISHED;
  int calls = 0;
  std::string tag, module, function, file, type_name, failed, frame_function, frame_chain;
  int line = 0, level = 0;
  long long error = 0;
};

// Handlers reach their object from the function pointer at its start.
static_assert(std::is_standard_layout_v<Recorder> && std::is_standard_layout_v<Reentrant> &&
              std::is_standard_layout_v<Capture>);

// Copies the fields into strings, since the record's own pointers last only for the call. It walks
// the frame chain from the top through below, adding "function/tag;" for each frame.
int CaptureFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  auto* c = reinterpret_cast<Capture*>(self);
  ++c->calls;
  c->tag = record->tag;
  c->module = record->module;
  c->function = record->function;
  c->file = record->file;
  c->line = record->line;
  c->level = record->level;
  c->type_name = record->type->type_name;
  c->frame_function = record->type->frame ? record->type->frame->function : "(none)";
  c->frame_chain.clear();
  for (const VX_TRACEMSG_SRC* f = record->type->frame; f != nullptr; f = f->below)
    c->frame_chain += std::string(f->function) + "/" + f->tag + ";";
  const std::string type = c->type_name;
  // The type name decides which derived struct the failed call and the error are read from.
  if (type == VX_TRACEMSG_LIBC) {
    auto* t = reinterpret_cast<const VX_TRACEMSG_LIBC_T*>(record->type);
    c->failed = t->failed;
    c->error = t->error;
  } else if (type == VX_TRACEMSG_WIN32) {
    auto* t = reinterpret_cast<const VX_TRACEMSG_WIN32_T*>(record->type);
    c->failed = t->failed;
    c->error = t->error;
  } else if (type == VX_TRACEMSG_WINSOCK) {
    auto* t = reinterpret_cast<const VX_TRACEMSG_WINSOCK_T*>(record->type);
    c->failed = t->failed;
    c->error = t->error;
  }
  // result defaults to VX_FINISHED, and the test checks that this does not change what the
  // reporter returns.
  return c->result;
}

int Inner(Capture* capture, int which) {
  // VX_FRAME pushes a frame for this scope. Case 2 passes a null function, which the record
  // carries as "". The default case uses VX_SYSFAIL, which the table expects to return
  // VX_ERROR_GENERIC.
  VX_FRAME("test/inner", "InnerOp", "vxpr\\tests\\inner");
  switch (which) {
    case 0: return VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test/inner", "InnerOp", "open", ENOENT, "inner.cpp", 11);
    case 1: return VX_TraceWin32(VX_TRACE_LEVEL_ERROR, "test/inner", "InnerOp", "CreateFileA", 32, "inner.cpp", 12);
    case 2: return VX_TraceWinsock(VX_TRACE_LEVEL_ERROR, "test/inner", nullptr, "connect", ECONNREFUSED, "inner.cpp", 13);
    default: return VX_SYSFAIL("test/inner", "InnerOp", "read", 4000);
  }
}

int Outer(Capture* capture, int which) {
  // The Outer frame sits below the Inner frame, so the chain reads InnerOp first and then OuterOp.
  VX_FRAME("test/outer", "OuterOp", "vxpr\\tests\\outer");
  return Inner(capture, which);
}

TEST_F(TraceRegistry, ReportersBuildTheRecordWithTheFrameChain) {
  Capture capture;
  ASSERT_EQ(VX_TraceHandlerSet(&capture.base, "", VX_TRACE_SET), VX_SUCCESS);
  struct Case {
    int which;
    int rc;
    const char* type_name;
    const char* failed;
    long long error;
    const char* function;
    int line;
  } cases[] = {
      {0, ENOENT, "VX_TRACEMSG_LIBC", "open", ENOENT, "InnerOp", 11},
      {1, 32, "VX_TRACEMSG_WIN32", "CreateFileA", 32, "InnerOp", 12},
      {2, ECONNREFUSED, "VX_TRACEMSG_WINSOCK", "connect", ECONNREFUSED, "", 13},
      {3, VX_ERROR_GENERIC, "VX_TRACEMSG_LIBC", "read", 4000, "InnerOp", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    capture.calls = 0;
    EXPECT_EQ(Outer(&capture, c.which), c.rc) << "the handler's VX_FINISHED does not change the result";
    ASSERT_EQ(capture.calls, 1);
    EXPECT_EQ(capture.tag, "VX_TRACEMSG");
    EXPECT_EQ(capture.type_name, c.type_name);
    EXPECT_EQ(capture.module, "test/inner");
    EXPECT_EQ(capture.function, c.function);
    EXPECT_EQ(capture.failed, c.failed);
    EXPECT_EQ(capture.error, c.error);
    EXPECT_EQ(capture.level, 30);
    // VX_SYSFAIL takes no line argument, so case 3 has 0 in the table and its line is not checked.
    if (c.line != 0) {
      EXPECT_EQ(capture.line, c.line);
    }
    EXPECT_EQ(capture.frame_chain, "InnerOp/VX_TRACEMSG_SRC;OuterOp/VX_TRACEMSG_SRC;");
  }
  EXPECT_EQ(VX_TraceFrameCurrent(), nullptr) << "every frame popped on return";
}

TEST(TraceFrames, ChainPushPopAndOutOfOrderPop) {
  ASSERT_EQ(VX_TraceFrameCurrent(), nullptr);
  VX_TRACEMSG_SRC a, b, c;
  // Frames live in caller-owned structs, linked through below to the frame pushed before them.
  ASSERT_EQ(VX_TraceFramePush(&a, "m", "A", "f", 1), VX_SUCCESS);
  ASSERT_EQ(VX_TraceFramePush(&b, "m", "B", "f", 2), VX_SUCCESS);
  ASSERT_EQ(VX_TraceFramePush(&c, nullptr, nullptr, nullptr, 3), VX_SUCCESS);
  EXPECT_EQ(VX_TraceFrameCurrent(), &c);
  // Null strings become "" in the frame.
  EXPECT_STREQ(c.function, "");
  EXPECT_EQ(c.below, &b);
  EXPECT_EQ(b.below, &a);
  EXPECT_EQ(a.below, nullptr);
  EXPECT_EQ(b.line, 2);
  VX_TraceFramePop(&c);
  // Popping the top frame sets its popped field to 1 and makes b the top.
  EXPECT_EQ(c.popped, 1);
  EXPECT_EQ(VX_TraceFrameCurrent(), &b);
  VX_TraceFramePop(&c);  // twice: no effect
  EXPECT_EQ(VX_TraceFrameCurrent(), &b);
  // Popping the outer frame while b was left behind drops both.
  VX_TraceFramePop(&a);
  EXPECT_EQ(VX_TraceFrameCurrent(), nullptr);
  VX_TraceFramePop(&b);  // no longer in the chain: nothing to undo
  EXPECT_EQ(VX_TraceFrameCurrent(), nullptr);
}

// Records are built and dispatched on each reporting thread: under load from
// several threads every record carries its own thread's frame.
int CountFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self);
struct Counter {
  VX_TRACE_HANDLER base{CountFn};
  std::atomic<int> delivered{0};
  std::atomic<int> wrong_frame{0};
};

int CountFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  auto* c = reinterpret_cast<Counter*>(self);
  const auto* t = reinterpret_cast<const VX_TRACEMSG_LIBC_T*>(record->type);
  // Each worker sets its frame's line to its own error code, 100 + i. A record whose frame line
  // differs from its error therefore carries another thread's frame.
  if (t->head.frame == nullptr || t->head.frame->line != t->error) c->wrong_frame.fetch_add(1);
  c->delivered.fetch_add(1);
  return VX_SUCCESS;
}

TEST_F(TraceRegistry, ConcurrentReportsKeepTheirOwnFrames) {
  Counter counter;
  ASSERT_EQ(VX_TraceHandlerSet(&counter.base, "", VX_TRACE_SET), VX_SUCCESS);
  constexpr int kThreads = 4, kReports = 500;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i] {
      for (int n = 0; n < kReports; ++n) {
        // TraceFrame pushes a frame for one loop pass and pops it when the pass ends.
        vx::TraceFrame frame("test/load", "Worker", "f", 100 + i);
        VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test/load", "Worker", "write", 100 + i, __FILE__, __LINE__);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.delivered.load(), kThreads * kReports);
  EXPECT_EQ(counter.wrong_frame.load(), 0);
}

// ---------------------------------------------------------------------------
// Per-thread data

// Starts count threads that each take per-thread data and hold it until
// released, so that the pool of spares stays taken.
class Holders {
 public:
  // The constructor returns only after all count threads hold their data, so the spares are taken
  // from then on.
  explicit Holders(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        VX_THREAD_DATA* data = VX_ThreadDataGet(true);
        std::unique_lock<std::mutex> lock(mu_);
        got_.push_back(data);
        cv_.notify_all();
        // Each thread keeps its data until Release, because a thread's spare goes back to the pool
        // when the thread ends.
        cv_.wait(lock, [this] { return released_; });
      });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return static_cast<int>(got_.size()) == count; });
  }
  ~Holders() { Release(); }
  // The flag is set under the lock before notifying, so no waiter misses it. The joinable check
  // lets the destructor run safely after an explicit Release.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::vector<VX_THREAD_DATA*> got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<VX_THREAD_DATA*> got_;
  std::vector<std::thread> threads_;
};

TEST_F(TraceRegistry, NinthForeignThreadGoesWithoutButStillDispatches) {
  // The test thread was not started by the runtime, so it takes a spare as a foreign thread.
  VX_THREAD_DATA* main_data = VX_ThreadDataGet(true);
  ASSERT_NE(main_data, nullptr);
  EXPECT_EQ(main_data->spare, VX_THREAD_DATA_SPARE);
  EXPECT_EQ(main_data->kind, VX_THREAD_FOREIGN);

  Reentrant reentrant;
  ASSERT_EQ(VX_TraceHandlerSet(&reentrant.base, "", VX_TRACE_SET), VX_SUCCESS);

  Holders holders(VX_THREAD_DATA_SPARES - 1);  // with the main thread: all 8 spares taken
  for (VX_THREAD_DATA* d : holders.got()) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->spare, VX_THREAD_DATA_SPARE);
  }

  struct Seen {
    // The sentinel values of 1 show whether the ninth thread really wrote null.
    VX_THREAD_DATA* data = reinterpret_cast<VX_THREAD_DATA*>(1);
    int push = -1;
    const VX_TRACEMSG_SRC* current_after_push = reinterpret_cast<const VX_TRACEMSG_SRC*>(1);
    int report = -1;
    VX_THREAD_DATA* data_after_dispatch = reinterpret_cast<VX_THREAD_DATA*>(1);
    VX_THREAD_DATA* attached = nullptr;
    int attached_kind = -1, attached_spare = -1, push_after_attach = -1;
  } seen;
  std::thread ninth([&] {
    seen.data = VX_ThreadDataGet(true);
    VX_TRACEMSG_SRC frame;
    // With no per-thread data the push is refused, so the chain stays empty.
    seen.push = VX_TraceFramePush(&frame, "test", "Ninth", "f", 1);
    seen.current_after_push = VX_TraceFrameCurrent();
    VX_TraceFramePop(&frame);  // skipped: the push did not happen
    // The report must still reach the handler once, with a block borrowed for the dispatch that
    // guards the nested call. The block is given back afterwards.
    seen.report = VX_TraceLibc(VX_TRACE_LEVEL_ERROR, "test", "Ninth", "open", EACCES, __FILE__, __LINE__);
    seen.data_after_dispatch = VX_ThreadDataGet(false);
    // A runtime thread gets a block of its own, whatever the pool holds.
    seen.attached = VX_ThreadDataAttach(VX_THREAD_RUNTIME);
    // The block attached here is the thread's own (VX_THREAD_DATA_OWN), so frame pushes work
    // again.
    if (seen.attached != nullptr) {
      seen.attached_kind = seen.attached->kind;
      seen.attached_spare = seen.attached->spare;
      VX_TRACEMSG_SRC f2;
      seen.push_after_attach = VX_TraceFramePush(&f2, "test", "Ninth", "f", 2);
      VX_TraceFramePop(&f2);
      VX_ThreadDataRelease();
    }
  });
  ninth.join();

  EXPECT_EQ(seen.data, nullptr) << "a ninth foreign thread gets no per-thread data";
  EXPECT_EQ(seen.push, VX_EOPNOTSUPP);
  EXPECT_EQ(seen.current_after_push, nullptr);
  EXPECT_EQ(seen.report, EACCES);
  EXPECT_EQ(reentrant.calls, 1) << "dispatch reaches the handler once";
  EXPECT_EQ(reentrant.nested_result, VX_FINISHED) << "the borrowed block guards the nested dispatch";
  EXPECT_EQ(seen.data_after_dispatch, nullptr) << "the borrowed block is given back";
  ASSERT_NE(seen.attached, nullptr);
  EXPECT_EQ(seen.attached_kind, VX_THREAD_RUNTIME);
  EXPECT_EQ(seen.attached_spare, VX_THREAD_DATA_OWN);
  EXPECT_EQ(seen.push_after_attach, VX_SUCCESS);

  // Spares go back to the pool when their threads end.
  holders.Release();
  VX_THREAD_DATA* later = reinterpret_cast<VX_THREAD_DATA*>(1);
  // After the holders end, a new foreign thread finds a free spare.
  std::thread([&] { later = VX_ThreadDataGet(true); }).join();
  EXPECT_NE(later, nullptr);
}

TEST(ThreadData, AttachTakesOverASpareAndFreesIt) {
  // A thread that took a spare (say it reported before being attached) moves
  // its frames to its own block and the spare returns to the pool.
  VX_THREAD_DATA* spare = nullptr;
  VX_THREAD_DATA* own = nullptr;
  const VX_TRACEMSG_SRC* top_after = nullptr;
  VX_TRACEMSG_SRC* frame_address = nullptr;
  bool own_data_after_release = true;
  std::thread([&] {
    VX_TRACEMSG_SRC frame;
    frame_address = &frame;
    // The push makes this foreign thread take a spare, which is read back on the next line.
    VX_TraceFramePush(&frame, "m", "Before", "f", 1);
    spare = VX_ThreadDataGet(false);
    // Attaching moves the frame chain to the new block, so the top frame keeps its address and the
    // spare goes back to the pool.
    own = VX_ThreadDataAttach(VX_THREAD_HOOKED);
    top_after = VX_TraceFrameCurrent();
    VX_TraceFramePop(&frame);
    VX_ThreadDataRelease();
    // After release the thread has no data left, and VX_ThreadDataGet(false) does not create any.
    own_data_after_release = VX_ThreadDataGet(false) != nullptr;
  }).join();
  ASSERT_NE(spare, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, spare);
  EXPECT_EQ(top_after, frame_address);
  EXPECT_FALSE(own_data_after_release);
}

}  // namespace
