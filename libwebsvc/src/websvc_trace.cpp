// Trace callbacks of the web-service library. The callbacks are set once at
// start-up, before requests run; they are read without a lock afterwards, so
// they are kept in atomics to make a late change merely racy, never torn.
#include "libwebsvc/websvc_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<WebSvcTraceWriteFn> g_write{nullptr};
std::atomic<WebSvcTraceLevelFn> g_level{nullptr};
std::atomic<WebSvcTraceCheckFn> g_check{nullptr};

constexpr int kDefaultMaxLevel = 99;

}  // namespace

void WebSvcTraceSetCallbacks(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level) {
  g_write.store(write);
  g_level.store(level);
}

void WebSvcSetLevelCheck(WebSvcTraceCheckFn check) { g_check.store(check); }

namespace websvc {

bool TraceOn(int level) {
  if (g_write.load(std::memory_order_relaxed) == nullptr) return false;
  if (WebSvcTraceCheckFn check = g_check.load(std::memory_order_relaxed)) return check(level) != 0;
  WebSvcTraceLevelFn lf = g_level.load(std::memory_order_relaxed);
  int max = lf ? lf() : kDefaultMaxLevel;
  return level <= max;
}

void Trace(int level, const char* tag, const char* format, ...) {
  if (!TraceOn(level)) return;
  char line[kWebSvcTraceLine + 1];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) > kWebSvcTraceLine) n = static_cast<int>(kWebSvcTraceLine);
  if (WebSvcTraceWriteFn w = g_write.load()) w(level, tag, n, line);
}

void TraceRaw(int level, const char* tag, const char* data, size_t length) {
  if (!TraceOn(level)) return;
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  if (WebSvcTraceWriteFn w = g_write.load()) w(level, tag, static_cast<int>(length), data ? data : "");
}

}  // namespace websvc
