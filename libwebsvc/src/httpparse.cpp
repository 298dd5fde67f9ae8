// Response head parser and chunked decoder.
#include "libwebsvc/httpparse.h"

#include <cstring>

namespace {

// Eighteen decimal digits reach at most 999,999,999,999,999,999, which is below 2^63, so the digit
// loop in ApplyHeader needs no overflow check; fifteen hex digits likewise keep a chunk size below
// 2^60.
constexpr int kMaxLengthDigits = 18;   // < 2^63, so the value cannot wrap
constexpr int kMaxChunkDigits = 15;    // < 2^60

// Folds ASCII letters only; every other byte compares as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The whole trimmed value must match, length included, so a value such as "chunked, x" or
// "keep-alive, y" does not count as a match.
bool EqualNoCase(const char* a, size_t alen, const char* b) {
  size_t blen = std::strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A CR counts as a blank, so Trim also strips a CR that is left at the end of a folded header.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void Trim(const char*& p, size_t& n) {
  while (n > 0 && Blank(*p)) { ++p; --n; }
  while (n > 0 && Blank(p[n - 1])) --n;
}

// The -1 for a non-hex byte is what ends the size digits in HttpChunkFeed.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One logical header (continuation lines folded in with a blank).
int ApplyHeader(const char* line, size_t n, HttpResponseHead* out, bool* saw_connection) {
  // Only the first colon splits the line, so a value may itself contain colons; a line with no
  // colon changes nothing.
  const char* colon = static_cast<const char*>(std::memchr(line, ':', n));
  if (colon == nullptr) return HTTP_PARSE_OK;   // not a header: ignored
  const char* name = line;
  size_t name_len = static_cast<size_t>(colon - line);
  Trim(name, name_len);
  const char* value = colon + 1;
  size_t value_len = n - static_cast<size_t>(value - line);
  Trim(value, value_len);
  if (EqualNoCase(name, name_len, "Transfer-Encoding")) {
    if (EqualNoCase(value, value_len, "chunked")) out->chunked = true;
  } else if (EqualNoCase(name, name_len, "Content-Length")) {
    // Rejects an empty value, more than 18 digits, and any non-digit such as a sign or a comma;
    // "0042" gives 42.
    if (value_len == 0 || value_len > kMaxLengthDigits) return HTTP_PARSE_BAD;
    uint64_t v = 0;
    for (size_t i = 0; i < value_len; ++i) {
      if (value[i] < '0' || value[i] > '9') return HTTP_PARSE_BAD;
      v = v * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    // Two different lengths leave the body's end unknown.
    if (out->has_length && out->content_length != v) return HTTP_PARSE_BAD;
    out->has_length = true;
    out->content_length = v;
  } else if (EqualNoCase(name, name_len, "Connection")) {
    *saw_connection = true;
    // Any value other than "keep-alive" (for example "close") sets keep_alive to false, and a
    // later Connection header overrides an earlier one.
    out->keep_alive = EqualNoCase(value, value_len, "keep-alive");
  }
  return HTTP_PARSE_OK;
}

// States of the chunk decoder: size digits, rest of the size line, chunk data, the CR and LF after
// the data, trailer lines, and finished.
enum State { kSize, kSizeRest, kData, kDataCR, kDataLF, kTrailer, kDone };

}  // namespace

// True once the decoder reached kDone, or while it is in the trailer with at least two trailer
// bytes counted.
bool HttpChunkBodyDone(const HttpChunkDecoder* d) {
  return d->state == kDone || (d->state == kTrailer && d->trailer >= 2);
}

// Returns the offset just past the blank line that ends a head, accepting either LF LF or LF CR
// LF. For "HTTP/1.1 200 OK\r\n\r\n" the '\n' at 16 is followed by CR and LF at 17 and 18, giving
// 19. It returns 0 while no end has arrived yet.
size_t HttpFindHeadEnd(const char* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] != '\n') continue;
    if (i + 1 < len && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return 0;
}

int HttpParseResponseHead(const char* head, size_t len, HttpResponseHead* out) {
  *out = HttpResponseHead{};
  // Twelve bytes is the shortest status line ("HTTP/1.x" plus a blank and three digits). The head
  // must end in '\n', as a head cut at HttpFindHeadEnd does.
  if (len < 12 || head[len - 1] != '\n') return HTTP_PARSE_BAD;
  static const char kPrefix[] = "http/1.";
  for (int i = 0; i < 7; ++i) {
    if (Lower(head[i]) != kPrefix[i]) return HTTP_PARSE_BAD;
  }
  if (head[7] != '0' && head[7] != '1') return HTTP_PARSE_BAD;
  out->minor_version = head[7] - '0';
  size_t p = 8;
  if (head[p] != ' ' && head[p] != '\t') return HTTP_PARSE_BAD;
  while (p < len && (head[p] == ' ' || head[p] == '\t')) ++p;
  int status = 0;
  int digits = 0;
  // Reading stops after four digits, so a four-digit status such as "2000" fails the three-digit
  // check below instead of being cut down to 200.
  while (p < len && head[p] >= '0' && head[p] <= '9' && digits < 4) {
    status = status * 10 + (head[p] - '0');
    ++p;
    ++digits;
  }
  if (digits != 3 || status < 100 || status > 599) return HTTP_PARSE_BAD;
  // The status must be followed by a blank or the line end; the reason phrase after it is skipped
  // unread.
  if (p < len && head[p] != ' ' && head[p] != '\t' && head[p] != '\r' && head[p] != '\n') {
    return HTTP_PARSE_BAD;
  }
  out->status = status;
  const char* eol = static_cast<const char*>(std::memchr(head + p, '\n', len - p));
  if (eol == nullptr) return HTTP_PARSE_BAD;
  size_t pos = static_cast<size_t>(eol - head) + 1;

  // Fold continuation lines into their header, then apply it.
  char logical[4096];
  size_t logical_len = 0;
  bool have = false;
  bool saw_connection = false;
  while (pos < len) {
    const char* nl = static_cast<const char*>(std::memchr(head + pos, '\n', len - pos));
    if (nl == nullptr) return HTTP_PARSE_BAD;
    size_t line_len = static_cast<size_t>(nl - (head + pos));
    const char* line = head + pos;
    pos += line_len + 1;
    if (line_len > 0 && line[line_len - 1] == '\r') --line_len;
    bool continuation = line_len > 0 && (line[0] == ' ' || line[0] == '\t');
    // A continuation line with no header before it is not folded; it is handled as a header line
    // of its own.
    if (continuation && have) {
      if (logical_len + 1 + line_len > sizeof logical) return HTTP_PARSE_BAD;
      logical[logical_len++] = ' ';
      std::memcpy(logical + logical_len, line, line_len);
      logical_len += line_len;
      continue;
    }
    // The header collected so far is applied only when the next non-continuation line shows that
    // it is complete.
    if (have) {
      int rc = ApplyHeader(logical, logical_len, out, &saw_connection);
      if (rc != HTTP_PARSE_OK) return rc;
      have = false;
    }
    if (line_len == 0) break;    // the empty line ends the head
    if (line_len > sizeof logical) return HTTP_PARSE_BAD;
    std::memcpy(logical, line, line_len);
    logical_len = line_len;
    have = true;
  }
  if (have) {
    int rc = ApplyHeader(logical, logical_len, out, &saw_connection);
    if (rc != HTTP_PARSE_OK) return rc;
  }
  // An HTTP/1.0 server closes after its answer unless it says otherwise.
  if (!saw_connection) out->keep_alive = out->minor_version == 1;
  return HTTP_PARSE_OK;
}

// limit bounds the total of all chunk data that the decoder will accept.
void HttpChunkInit(HttpChunkDecoder* d, uint64_t limit) {
  *d = HttpChunkDecoder{};
  d->state = kSize;
  d->limit = limit;
}

// Returns 0 when more input is needed, 1 when the body and its trailer are complete, or a negative
// error. *consumed tells how much of in was used, so any bytes after the body stay with the
// caller. Data reaches sink in pieces, without copying; a nonzero return from sink stops decoding
// with HTTP_PARSE_NOMEM.
int HttpChunkFeed(HttpChunkDecoder* d, const uint8_t* in, size_t n, size_t* consumed,
                  HttpChunkSink sink, void* ctx) {
  size_t i = 0;
  int result = 0;
  while (i < n && result == 0) {
    uint8_t c = in[i];
    switch (d->state) {
      // The first non-hex byte is not consumed here; it is read again in kSizeRest.
      case kSize: {
        int h = HexValue(c);
        if (h >= 0) {
          if (++d->digits > kMaxChunkDigits) { result = HTTP_PARSE_BAD; break; }
          d->size = d->size * 16 + static_cast<uint64_t>(h);
          ++i;
          break;
        }
        // A size line with no digit at all, such as one that starts with ';', is malformed.
        if (d->digits == 0) { result = HTTP_PARSE_BAD; break; }
        d->state = kSizeRest;
        break;
      }
      case kSizeRest:   // chunk extensions and the line end are ignored
        ++i;
        if (c != '\n') break;
        // The body must stay strictly below limit. With limit 100, total 60 and a size of 40, the
        // sum 60+40+1=101 is over the limit, so the chunk is refused. Checking size alone first
        // keeps the sum from wrapping.
        if (d->size > d->limit || d->total + d->size + 1 > d->limit) {
          result = HTTP_PARSE_TOOBIG;
          break;
        }
        // A zero size marks the last chunk; the trailer that follows is read as lines until an
        // empty one.
        if (d->size == 0) {
          d->state = kTrailer;
          d->line_empty = true;
          d->trailer = 0;
        } else {
          d->state = kData;
        }
        break;
      case kData: {
        // Passes as many bytes as are present, up to what is left of the chunk, so a chunk may
        // arrive over several feeds.
        size_t take = n - i;
        if (take > d->size) take = static_cast<size_t>(d->size);
        if (sink(ctx, in + i, take) != 0) { result = HTTP_PARSE_NOMEM; break; }
        i += take;
        d->size -= take;
        d->total += take;
        if (d->size == 0) d->state = kDataCR;
        break;
      }
      // A bare LF after the data is accepted as well as CR LF.
      case kDataCR:
        ++i;
        if (c == '\r') d->state = kDataLF;
        else if (c == '\n') { d->state = kSize; d->digits = 0; d->size = 0; }
        else result = HTTP_PARSE_BAD;
        break;
      case kDataLF:
        ++i;
        if (c != '\n') { result = HTTP_PARSE_BAD; break; }
        d->state = kSize;
        d->digits = 0;
        d->size = 0;
        break;
      // Each trailer byte is counted. line_empty stays true until a byte other than CR arrives on
      // the current line, so for "0\r\n\r\n" the second LF ends the body. Reaching kHttpMaxHead
      // bytes stops reading and also reports the body as done.
      case kTrailer:    // trailer lines up to the empty one, within the head limit
        if (d->trailer >= kHttpMaxHead) {
          d->state = kDone;
          result = 1;
          break;
        }
        ++i;
        ++d->trailer;
        if (c == '\n') {
          if (d->line_empty) { d->state = kDone; result = 1; }
          d->line_empty = true;
        } else if (c != '\r') {
          d->line_empty = false;
        }
        break;
      // Once finished, further calls consume nothing and return 1.
      default:
        result = 1;
        break;
    }
  }
  // Reports completion even when called with no input after the body had already ended.
  if (result == 0 && d->state == kDone) result = 1;
  *consumed = i;
  return result;
}
