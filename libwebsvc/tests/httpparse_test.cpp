/*
 * Tests for the response-head parser, the incremental chunked-body decoder and the in-place text
 * masker, run without any network. Parse wraps HttpParseResponseHead. Decode drives one
 * HttpChunkDecoder by feeding a string in pieces of a fixed size. Decoded bytes go into a Sink
 * that appends them, and Decode adds up the consumed counts, so the same input can be checked
 * under every split. The masking test applies one rule table to URLs, form bodies and request
 * heads.
 */
#include "libwebsvc/httpparse.h"
#include "libwebsvc/httpmask.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

int Parse(const std::string& head, HttpResponseHead* h) {
  return HttpParseResponseHead(head.data(), head.size(), h);
}

TEST(HttpHead, FindsTheEmptyLine) {
  const std::string a = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
  // The result is the length of the head up to and including its empty line. Here that is the
  // offset where "body" starts, size minus 4, for CRLF and bare-LF lines alike; with no empty line
  // yet the result is 0.
  EXPECT_EQ(HttpFindHeadEnd(a.data(), a.size()), a.size() - 4);
  const std::string b = "HTTP/1.1 200 OK\nA: b\n\nbody";
  EXPECT_EQ(HttpFindHeadEnd(b.data(), b.size()), b.size() - 4);
  const std::string c = "HTTP/1.1 200 OK\r\nA: b\r\n";
  EXPECT_EQ(HttpFindHeadEnd(c.data(), c.size()), 0u);
}

// HTTP/1.1 defaults to keep-alive unless Connection says close. HTTP/1.0 needs Connection:
// Keep-Alive. Chunked and a length may both be reported, and an 18-digit length still parses.
TEST(HttpHead, Accepted) {
  struct Case {
    std::string head;
    int status;
    bool chunked, has_length;
    uint64_t length;
    bool keep;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, false, true, 12, true},
      {"http/1.1 404 Nope\r\ncontent-length:   7  \r\nConnection: close\r\n\r\n", 404, false, true, 7, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n", 200, true, true, 5, true},
      {"HTTP/1.0 200 OK\r\n\r\n", 200, false, false, 0, false},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", 200, false, false, 0, true},
      {"HTTP/1.1 503 X\nX-A: 1\n\n", 503, false, false, 0, true},
      // A continuation line belongs to the header before it.
      {"HTTP/1.1 200 OK\r\nConnection:\r\n keep-alive\r\n\r\n", 200, false, false, 0, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\n", 200, false, true,
       999999999999999999ull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    HttpResponseHead h{};
    ASSERT_EQ(Parse(c.head, &h), HTTP_PARSE_OK);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.chunked, c.chunked);
    EXPECT_EQ(h.has_length, c.has_length);
    EXPECT_EQ(h.content_length, c.length);
    EXPECT_EQ(h.keep_alive, c.keep);
  }
}

// A 19-digit Content-Length is refused, while the 18-digit one above is accepted. Two
// Content-Length lines with different values are refused too.
TEST(HttpHead, Rejected) {
  const char* cases[] = {
      "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 99 Low\r\n\r\n",
      "HTTP/1.1 600 High\r\n\r\n",
      "HTTP/1.1 2000 Long\r\n\r\n",
      "HTTP/1.1 20x\r\n\r\n",
      "XTTP/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNo-LF",
  };
  for (const char* c : cases) {
    HttpResponseHead h{};
    EXPECT_EQ(Parse(c, &h), HTTP_PARSE_BAD) << c;
  }
}

struct Sink {
  std::string data;
  // Each decoded piece is appended as it arrives, so data delivered before an error stays visible
  // to the test.
  static int Put(void* ctx, const uint8_t* p, size_t n) {
    static_cast<Sink*>(ctx)->data.append(reinterpret_cast<const char*>(p), n);
    return 0;
  }
};

// Feeds the text in pieces of `step` bytes; returns the final state.
int Decode(const std::string& text, size_t step, Sink* sink, size_t* total_used,
           uint64_t limit = kHttpMaxBody) {
  // The limit bounds the whole decoded body, not each chunk.
  HttpChunkDecoder d;
  HttpChunkInit(&d, limit);
  size_t pos = 0;
  *total_used = 0;
  while (pos < text.size()) {
    size_t n = std::min(step, text.size() - pos);
    size_t used = 0;
    int rc = HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(text.data() + pos), n, &used,
                           Sink::Put, sink);
    *total_used += used;
    // A nonzero return stops the feed: 1 for a finished body, otherwise an error code. If the text
    // runs out first, Decode returns 0.
    if (rc != 0) return rc;
    pos += n;
  }
  return 0;
}

TEST(HttpChunked, DecodesInAnyPieces) {
  // The chunk sizes are hex (A is 10 bytes for " world 123"), and ";name=v" is a chunk extension
  // that is skipped. "NEXT" follows the body and must be left over.
  const std::string body = "7\r\nhello, \r\n7;name=v\r\nchunked\r\nA\r\n world 123\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  for (size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    Sink s;
    size_t used = 0;
    EXPECT_EQ(Decode(body, step, &s, &used), 1) << step;
    EXPECT_EQ(s.data, "hello, chunked world 123");
    EXPECT_EQ(used, body.size() - 4) << "bytes after the body stay unconsumed";
  }
}

// The data is complete with the zero-size line and the two bytes after it;
// a trailer past the head limit ends the feed with its rest unconsumed.
TEST(HttpChunked, BodyDoneAndTrailerLimit) {
  HttpChunkDecoder d;
  HttpChunkInit(&d, kHttpMaxBody);
  Sink s;
  size_t used = 0;
  const std::string start = "4\r\nbody\r\n0\r\n";
  ASSERT_EQ(HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(start.data()), start.size(), &used, Sink::Put, &s), 0);
  // After "0\r\n" the decoder still waits for the line end that closes the trailers.
  EXPECT_FALSE(HttpChunkBodyDone(&d)) << "the two bytes after the zero-size line are still due";
  const std::string x = "X";
  ASSERT_EQ(HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(x.data()), 1, &used, Sink::Put, &s), 0);
  EXPECT_FALSE(HttpChunkBodyDone(&d));
  const std::string trailer = "-T: 1\r\n" + std::string(kHttpMaxHead, 'a');
  // "X" plus this piece form a trailer header line ("X-T: 1"), followed by filler with no line
  // end. The feed stops once the trailer reaches kHttpMaxHead bytes: the X already taken plus
  // kHttpMaxHead - 1 here.
  EXPECT_EQ(HttpChunkFeed(&d, reinterpret_cast<const uint8_t*>(trailer.data()), trailer.size(), &used, Sink::Put, &s), 1);
  EXPECT_TRUE(HttpChunkBodyDone(&d));
  EXPECT_EQ(used, kHttpMaxHead - 1) << "the trailer is taken up to the head limit only";
  EXPECT_EQ(s.data, "body");
}

TEST(HttpChunked, MalformedAndTooLarge) {
  struct Case {
    std::string text;
    int rc;
    std::string data = "";
  } cases[] = {
      {"zz\r\n", HTTP_PARSE_BAD},
      {"\r\n", HTTP_PARSE_BAD},
      {"3\r\nabcX\r\n", HTTP_PARSE_BAD, "abc"},     // data not followed by its line end
      {"1000000000000000\r\n", HTTP_PARSE_BAD},      // 16 hex digits: past the cap
      {"FFFFFFFFFFFFFFF\r\n", HTTP_PARSE_TOOBIG},    // announced, not reserved
      {"500000\r\n", HTTP_PARSE_TOOBIG},             // 5 MiB + the NUL
      {"4FFFFF\r\n", 0},                              // exactly fits with its NUL
  };
  for (const auto& c : cases) {
    Sink s;
    size_t used = 0;
    // One piece of 1000 bytes takes each case whole. "4FFFFF" gives 0 only because the text ends
    // after the size line.
    EXPECT_EQ(Decode(c.text, 1000, &s, &used), c.rc) << c.text;
    EXPECT_EQ(s.data, c.data);
  }
  // The total of several chunks counts, not each chunk alone.
  Sink s;
  size_t used = 0;
  // With limit 10, the first 5 bytes plus the NUL fit. The second chunk would make 5 + 5 + 1 = 11,
  // so it is refused before any of it is delivered.
  EXPECT_EQ(Decode("5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n", 4, &s, &used, 10), HTTP_PARSE_TOOBIG);
  EXPECT_EQ(s.data, "abcde");
}

TEST(HttpMask, UrlFormAndHeaders) {
  // Each rule is a field name and how many leading characters stay visible. pin with 0 masks every
  // character.
  MaskRule rules[kMaxMaskRules] = {{"cartao", 2}, {"Authorization", 6}, {"pin", 0}};
  struct Case {
    std::string in, out;
    bool headers;
  } cases[] = {
      {"https://h/x?a=1&cartao=5555666677778888&b=2", "https://h/x?a=1&cartao=55**************&b=2", false},
      {"buffer=x&cartao=4111111111111111", "buffer=x&cartao=41**************", false},
      // Header values count from the character after the colon and run to
      // the line feed: the blank is one of the visible six, the CR is masked.
      {"POST /p?cartao=12345 HTTP/1.1\r\nAuthorization: Basic abcdefghij\r\nX: y\r\n",
       "POST /p?cartao=12*** HTTP/1.1\r\nAuthorization: Basic************\nX: y\r\n", true},
      {"Authorization:abcdefgh", "Authorization:abcdef**", true},
      {"pin=1234&cartao=1&cartao=99999", "pin=****&cartao=1&cartao=99***", false},
      {"Authorization: abc", "Authorization: abc", false},   // header rules only on heads
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    // Header rules apply only when the last argument is true. URL and form fields are masked
    // either way, so cartao inside the request line is masked too. Every occurrence is masked, and
    // a value no longer than its visible count, such as cartao=1, is left as is.
    HttpMaskText(t.data(), t.size(), rules, c.headers);
    EXPECT_EQ(t, c.out);
  }
}

}  // namespace
