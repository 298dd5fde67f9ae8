// The web-service library's trace: every record goes to the caller's write
// callback (the library never writes files itself), filtered by the caller's
// level callback or level check.
#ifndef LIBWEBSVC_WEBSVC_TRACE_H
#define LIBWEBSVC_WEBSVC_TRACE_H

#include <cstddef>

// Receives every record that passes the level filter.
typedef void (*WebSvcTraceWriteFn)(int level, const char* tag, int length, const char* text);
// The current level: records above it are dropped.
typedef int (*WebSvcTraceLevelFn)();
// Replaces the level comparison: nonzero lets a record of this level pass.
typedef int (*WebSvcTraceCheckFn)(int level);

// Formatted records are cut to this many characters.
inline constexpr size_t kWebSvcTraceLine = 254;

void WebSvcTraceSetCallbacks(WebSvcTraceWriteFn write, WebSvcTraceLevelFn level);
void WebSvcSetLevelCheck(WebSvcTraceCheckFn check);

namespace websvc {
// True when a record of this level would reach the write callback.
bool TraceOn(int level);
// A formatted record, cut at kWebSvcTraceLine characters.
void Trace(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Bytes as they are, in one record (bodies, heads).
void TraceRaw(int level, const char* tag, const char* data, size_t length);
}  // namespace websvc

#endif
