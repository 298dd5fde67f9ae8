// Chunked bodies from a hostile server, fed in pieces whose sizes come from
// the input's first byte; the output may never pass the limit.
#include <cstddef>
#include <cstdint>

#include "libwebsvc/httpparse.h"

namespace {
struct Count {
  uint64_t total = 0;
};
int Sink(void* ctx, const uint8_t*, size_t n) {
  static_cast<Count*>(ctx)->total += n;
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = (data[0] % 16) + 1;
  ++data;
  --size;
  const uint64_t limit = 4096;
  HttpChunkDecoder d;
  HttpChunkInit(&d, limit);
  Count c;
  size_t pos = 0;
  while (pos < size) {
    size_t n = size - pos < step ? size - pos : step;
    size_t used = 0;
    int rc = HttpChunkFeed(&d, data + pos, n, &used, Sink, &c);
    if (used > n) __builtin_trap();
    if (rc != 0) break;
    pos += n;
  }
  if (c.total + 1 > limit) __builtin_trap();
  return 0;
}
