// Response heads from a hostile server.
#include <cstddef>
#include <cstdint>

#include "libwebsvc/httpparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t end = HttpFindHeadEnd(text, size);
  HttpResponseHead h;
  // An end of zero makes the parser take the whole input as the head.
  int rc = HttpParseResponseHead(text, end ? end : size, &h);
  // Any head the parser accepts must carry a status from 100 to 599.
  if (rc == HTTP_PARSE_OK && (h.status < 100 || h.status > 599)) __builtin_trap();
  return 0;
}
