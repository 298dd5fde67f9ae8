// Parsers of what an HTTP server sends back: the response head and the
// chunked body framing. Both take untrusted bytes and never read past the
// length given; sizes are parsed into 64 bits with a digit cap so that no
// announced size can wrap.
#ifndef LIBWEBSVC_HTTPPARSE_H
#define LIBWEBSVC_HTTPPARSE_H

#include <cstddef>
#include <cstdint>

// Largest response body, including the NUL the client adds.
inline constexpr uint64_t kHttpMaxBody = 0x500000;
// Largest response head, and largest trailer taken after a chunked body.
inline constexpr size_t kHttpMaxHead = 4095;

enum : int {
  HTTP_PARSE_OK = 0,
  HTTP_PARSE_BAD = 9,        // malformed head or framing
  HTTP_PARSE_TOOBIG = 13,    // the body would pass kHttpMaxBody
  HTTP_PARSE_NOMEM = 14,     // the sink could not take the bytes
};

struct HttpResponseHead {
  int status;                // 100-599
  int minor_version;         // 0 or 1
  bool chunked;              // Transfer-Encoding: chunked
  bool has_length;           // a Content-Length was given
  uint64_t content_length;
  bool keep_alive;           // the connection may carry another request
};

// Length of the head in buf up to and including its empty line (LF LF or
// LF CR LF), or 0 when the empty line has not arrived yet.
size_t HttpFindHeadEnd(const char* buf, size_t len);

// Parses a complete head (as delimited by HttpFindHeadEnd):
// HTTP_PARSE_OK or HTTP_PARSE_BAD.
int HttpParseResponseHead(const char* head, size_t len, HttpResponseHead* out);

// Incremental decoder of a chunked body. Data bytes go to the sink, which
// returns 0 or HTTP_PARSE_NOMEM.
typedef int (*HttpChunkSink)(void* ctx, const uint8_t* data, size_t n);

struct HttpChunkDecoder {
  int state;
  int digits;          // hex digits of the size line so far
  uint64_t size;       // size being parsed / bytes left of the chunk
  uint64_t total;      // data bytes delivered so far
  uint64_t limit;      // total + 1 (for the NUL) may not pass this
  bool line_empty;     // the trailer line being read has no bytes yet
  size_t trailer;      // bytes taken after the zero-size chunk's line
};

void HttpChunkInit(HttpChunkDecoder* d, uint64_t limit);

// Consumes up to n bytes; *consumed tells how many. Result: 0 more input is
// needed, 1 the body is complete (bytes after it are left unconsumed),
// HTTP_PARSE_BAD, HTTP_PARSE_TOOBIG (detected from the size line, before the
// data is taken) or HTTP_PARSE_NOMEM.
int HttpChunkFeed(HttpChunkDecoder* d, const uint8_t* in, size_t n, size_t* consumed,
                  HttpChunkSink sink, void* ctx);

// The body's data is complete: the zero-size chunk's line and the two bytes
// after it have been taken. What is left is a trailer, which the caller
// takes only from bytes already received. A trailer longer than
// kHttpMaxHead ends the feed (result 1) with its rest left unconsumed.
bool HttpChunkBodyDone(const HttpChunkDecoder* d);

#endif
