/*
 * Tests the frame engine through a scripted transport and a one-length-byte framing. Script holds
 * the queued read chunks, the written bytes and failure switches. The callbacks reach it through
 * the pair's first pointer. The fixture configures a context with these callbacks and readies it
 * before each test and resets it after. The tests cover frames joined or split across reads,
 * truncation against GWP_READ_GROW, skipped and garbage frames, failed reads and writes, a
 * wrapper, and the state and magic checks.
 */
#include "gwp/gwp.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxpr/vx_errno.h"

namespace {

// A scripted transport and a small framing: one length byte, then the
// message; length 0 is a frame without a message, 0xFF is garbage.
struct Script {
  // A chunk larger than the offered space is split, and the rest is pushed back for the next read.
  std::deque<std::string> chunks;  // what successive transport reads return
  int reads = 0;
  std::string written;
  int fail_writes = 0;             // writes that fail before any succeeds
  // When nonzero, every read fails with this code before touching any chunk.
  int read_error = 0;
};

Script* S(GWP_PAIR* p) { return static_cast<Script*>(p->first); }

int Read(ContextoGwp*, GWP_PAIR* p, uint8_t* space, size_t size, size_t* got) {
  Script* s = S(p);
  ++s->reads;
  if (s->read_error) return s->read_error;
  // An exhausted script yields VX_EAGAIN. Fill returns it as an error, so GWP_ReadMessage hands it
  // to the caller.
  if (s->chunks.empty()) return VX_EAGAIN;
  std::string c = s->chunks.front();
  s->chunks.pop_front();
  if (c.size() > size) {
    s->chunks.push_front(c.substr(size));
    c.resize(size);
  }
  memcpy(space, c.data(), c.size());
  *got = c.size();
  return 0;
}

int Write(ContextoGwp*, GWP_PAIR* p, const uint8_t* bytes, size_t count, size_t* consumed) {
  Script* s = S(p);
  if (s->fail_writes > 0) {
    --s->fail_writes;
    return VX_ECONNRESET;
  }
  // Writes one frame per call, like a datagram transport.
  size_t n = 1 + bytes[0];
  s->written.append(reinterpret_cast<const char*>(bytes), n);
  *consumed = n;
  return 0;
}

int Detect(ContextoGwp*, GWP_PAIR*, const uint8_t* in, size_t len, GWP_FRAME* f) {
  if (len == 0) return VX_EAGAIN;
  // The engine drops the one discarded byte and then returns VX_EBADMSG, since the error is not
  // VX_EAGAIN.
  if (in[0] == 0xFF) {
    f->discard = 1;
    return VX_EBADMSG;
  }
  f->framesize = 1 + in[0];
  return 0;
}

int Decode(ContextoGwp*, GWP_PAIR* p, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m) {
  // framesize is at least 1, because Detect always reports 1 plus the length byte.
  size_t n = framesize - 1;
  memcpy(m->buf, frame + 1, n < m->capacity ? n : m->capacity);
  m->length = n;
  // A zero-length frame is marked absent, so GWP_ReadMessage consumes it and keeps looking.
  m->present = n > 0;
  return 0;
}

int Encode(ContextoGwp*, GWP_PAIR*, const uint8_t* msg, size_t len, vx_membuf* out) {
  // Refusing makes GWP_WriteMessage drop whatever this call appended, including a length byte
  // already written.
  if (len > 200) return GWP_EBIGGER;
  uint8_t n = uint8_t(len);
  int rc = vx_membuf_append(out, &n, 1);
  return rc ? rc : vx_membuf_append(out, msg, len);
}

int Upper(ContextoGwp*, GWP_PAIR*, const uint8_t* msg, size_t len, vx_membuf* out) {
  std::string s(reinterpret_cast<const char*>(msg), len);
  for (char& c : s) c = char(toupper(c));
  return vx_membuf_append(out, s.data(), s.size());
}

// The size is stored in one char, which is correct only for messages up to 255 bytes.
std::string Frame(const std::string& m) { return std::string(1, char(m.size())) + m; }

class Gwp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GWP_Configure(&ctx, GWP_MODE_FRAMED, 0), 0);
    GWP_SetRead(&ctx, Read);
    GWP_SetWrite(&ctx, Write);
    GWP_SetDetect(&ctx, Detect);
    GWP_SetDecode(&ctx, Decode);
    GWP_SetEncode(&ctx, Encode);
    ASSERT_EQ(GWP_Ready(&ctx), 0);
  }
  void TearDown() override { GWP_Reset(&ctx); }
  std::string ReadOne(int* rc, size_t cap = 256, uint32_t flags = 0) {
    std::vector<char> buf(cap);
    size_t len = 0;
    *rc = GWP_ReadMessage(&ctx, &pair, &len, buf.data(), cap, flags);
    // len is the full message length and may exceed cap on truncation.
    return std::string(buf.data(), len < cap ? len : cap);
  }
  ContextoGwp ctx{};
  Script script;
  GWP_PAIR pair{&script, 0};
};

TEST_F(Gwp, TwoFramesInOneReadComeOutOfTwoCalls) {
  script.chunks = {Frame("alpha") + Frame("beta")};
  int rc;
  EXPECT_EQ(ReadOne(&rc), "alpha");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadOne(&rc), "beta");
  EXPECT_EQ(rc, 0);
  // The second call finds "beta" already buffered, so no second read happens.
  EXPECT_EQ(script.reads, 1);
  EXPECT_EQ(ctx.frames_received, 2u);
}

TEST_F(Gwp, FrameSplitOverThreeReadsIsReturnedOnce) {
  std::string f = Frame("0123456789");
  script.chunks = {f.substr(0, 1), f.substr(1, 4), f.substr(5)};
  int rc;
  EXPECT_EQ(ReadOne(&rc), "0123456789");
  EXPECT_EQ(rc, 0);
  // The first read gives only the length byte, so framesize is 11. The inner fill loop then reads
  // until 11 bytes are buffered.
  EXPECT_EQ(script.reads, 3);
  EXPECT_EQ(GWP_InputLength(&ctx), 0u);
}

TEST_F(Gwp, LongMessageTruncatesOrAsksForLargerBuffer) {
  std::string hundred(100, 'x');
  for (int i = 0; i < 100; ++i) hundred[i] = char('a' + i % 26);
  script.chunks = {Frame(hundred) + Frame(hundred)};
  size_t len = 0;
  char buf[100];
  // Without the grow flag the frame is consumed. The first 60 bytes are copied and len still
  // reports 100.
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 60, 0), GWP_ETRUNCATED);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(std::string(buf, 60), hundred.substr(0, 60));

  // With the grow flag the second frame stays buffered, so the retry with capacity 100 reads it
  // without another transport read.
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 60, GWP_READ_GROW), GWP_EBIGGER);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 100, GWP_READ_GROW), 0);
  EXPECT_EQ(std::string(buf, len), hundred);
  EXPECT_EQ(script.reads, 1);
}

TEST_F(Gwp, EmptyFramesAreSkippedAndGarbageIsDroppedWithTheError) {
  script.chunks = {Frame("") + "\xFF" + Frame("ok")};
  int rc;
  // The empty frame is skipped silently, and the error comes from the 0xFF byte behind it.
  ReadOne(&rc);
  EXPECT_EQ(rc, VX_EBADMSG);
  // The bad byte is gone: the next read finds the next frame, no new input.
  EXPECT_EQ(ReadOne(&rc), "ok");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(script.reads, 1);
}

TEST_F(Gwp, ReadErrorIsReturnedAndPartialInputKept) {
  std::string f = Frame("abcdef");
  script.chunks = {f.substr(0, 3)};
  int rc;
  ReadOne(&rc);
  // The three bytes stay buffered: Detect asks for 7, and the empty script ends the fill with
  // VX_EAGAIN.
  EXPECT_EQ(rc, VX_EAGAIN);
  script.read_error = VX_EINTR;
  ReadOne(&rc);
  EXPECT_EQ(rc, VX_EINTR);
  script.read_error = 0;
  script.chunks = {f.substr(3)};
  EXPECT_EQ(ReadOne(&rc), "abcdef");
  EXPECT_EQ(rc, 0);
}

TEST_F(Gwp, WriteFailureKeepsFramesForTheNextMessage) {
  size_t len = 0;
  script.fail_writes = 1;
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, "one", 3), VX_ECONNRESET);
  // The 4-byte frame for "one" stays in the output buffer. The next write builds its frame aside,
  // appends it and flushes both.
  EXPECT_EQ(GWP_OutputLength(&ctx), 4u);
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, "two", 3), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(script.written, Frame("one") + Frame("two"));
  EXPECT_EQ(ctx.frames_sent, 2u);

  // An encoder failure leaves nothing behind.
  std::string big(300, 'z');
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, big.data(), big.size()), GWP_EBIGGER);
  // The failed message leaves no bytes, and the earlier frames were already flushed.
  EXPECT_EQ(GWP_OutputLength(&ctx), 0u);
}

TEST_F(Gwp, WrapperShapesTheMessageBeforeEncoding) {
  GWP_Reset(&ctx);
  // Tracing is switched on to exercise TraceFrame. Detect and Decode stay at their defaults here.
  ASSERT_EQ(GWP_Configure(&ctx, GWP_MODE_FRAMED, GWP_OPT_TRACE_FRAMES), 0);
  GWP_SetRead(&ctx, Read);
  GWP_SetWrite(&ctx, Write);
  GWP_SetEncode(&ctx, Encode);
  GWP_SetWrap(&ctx, Upper);
  ASSERT_EQ(GWP_Ready(&ctx), 0);
  size_t len = 0;
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, "abc", 3), 0);
  EXPECT_EQ(script.written, Frame("ABC"));
}

TEST(GwpContext, StateAndMagicAreChecked) {
  ContextoGwp ctx{};
  size_t len;
  char buf[4];
  GWP_PAIR pair{nullptr, 0};
  // Never configured: no magic.
  EXPECT_EQ(GWP_Ready(&ctx), VX_EINVAL);
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 4, 0), VX_EINVAL);
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, "a", 1), VX_EINVAL);
  EXPECT_EQ(GWP_SetRead(&ctx, Read), VX_EINVAL);
  EXPECT_EQ(GWP_Reset(&ctx), VX_EINVAL);

  EXPECT_EQ(GWP_Configure(&ctx, 7, 0), VX_EINVAL);
  ASSERT_EQ(GWP_Configure(&ctx, GWP_MODE_FRAMED, 0), 0);
  // A configured context is no longer in the NONE state, so reconfiguring it is refused.
  EXPECT_EQ(GWP_Configure(&ctx, GWP_MODE_FRAMED, 0), VX_EINVAL);  // in use
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 4, 0), VX_EINVAL);  // not ready
  EXPECT_EQ(GWP_Ready(&ctx), VX_EINVAL);  // no transport yet
  GWP_SetRead(&ctx, Read);
  EXPECT_EQ(GWP_Ready(&ctx), VX_EINVAL);
  GWP_SetWrite(&ctx, Write);
  EXPECT_EQ(GWP_Ready(&ctx), 0);

  // A changed magic byte makes every entry point treat the context as invalid.
  ctx.magic[0] = 'X';
  EXPECT_EQ(GWP_ReadMessage(&ctx, &pair, &len, buf, 4, 0), VX_EINVAL);
  EXPECT_EQ(GWP_WriteMessage(&ctx, &pair, &len, "a", 1), VX_EINVAL);
  EXPECT_EQ(GWP_DiscardOutput(&ctx), VX_EINVAL);
  EXPECT_EQ(GWP_Reset(&ctx), VX_EINVAL);
  ctx.magic[0] = '@';
  EXPECT_EQ(GWP_Reset(&ctx), 0);
}

}  // namespace
