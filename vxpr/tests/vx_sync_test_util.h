// Helpers for the thread and lock tests: a trace capture that keeps the
// system-call records reported by the runtime, and bounded waits.
#ifndef VXPR_TESTS_VX_SYNC_TEST_UTIL_H
#define VXPR_TESTS_VX_SYNC_TEST_UTIL_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxpr/vx_trace.h"

namespace vxtest {

struct LibcRecord {
  std::string module;
  std::string function;
  std::string failed;
  int error;
  int line;
};

// Collects every VX_TRACEMSG_LIBC record dispatched while it is installed.
// Registered once for the program (the registry is meant to change only
// while no other thread reports) and cleared by each user.
class TraceCapture {
 public:
  static TraceCapture& Get() {
    static TraceCapture* capture = [] {
      auto* c = new TraceCapture;
      VX_TraceHandlerSet(&c->handler_.base, "h3-capture", VX_TRACE_SET);
      return c;
    }();
    return *capture;
  }

  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    records_.clear();
  }

  std::vector<LibcRecord> Records() {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
  }

  // Records whose failing call is `failed`.
  std::vector<LibcRecord> Named(const std::string& failed) {
    std::vector<LibcRecord> out;
    for (auto& r : Records())
      if (r.failed == failed) out.push_back(r);
    return out;
  }

 private:
  struct Handler {
    VX_TRACE_HANDLER base;
    TraceCapture* owner;
  };

  static int OnRecord(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
    auto* owner = reinterpret_cast<Handler*>(self)->owner;
    if (record->type == nullptr || std::string(record->type->type_name) != VX_TRACEMSG_LIBC) return VX_SUCCESS;
    auto* libc = reinterpret_cast<const VX_TRACEMSG_LIBC_T*>(record->type);
    std::lock_guard<std::mutex> g(owner->lock_);
    owner->records_.push_back({record->module, record->function, libc->failed ? libc->failed : "",
                               libc->error, record->line});
    return VX_SUCCESS;
  }

  Handler handler_{{OnRecord}, this};
  std::mutex lock_;
  std::vector<LibcRecord> records_;
};

// Polls until done() or about 30 s passed; true when done. Only a hang (a
// real fault) makes a caller fail, never a slow machine.
inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 30000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Lets a group of threads start their work at the same moment.
class StartLine {
 public:
  void Wait() const {
    while (!go_.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  void Go() { go_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> go_{false};
};

}  // namespace vxtest

#endif
