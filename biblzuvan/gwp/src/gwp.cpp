// The frame engine's loops. Input bytes are read in transport-sized chunks
// into one growing buffer and consumed in place; a frame's bytes are copied
// once, into the caller's message buffer. Every buffer is wiped as it is
// consumed (vx_membuf does that), because frames carry card data.
#include "gwp/gwp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxpr/vx_errno.h"

namespace {

constexpr const char kModule[] = "biblzuvan/gwp";
constexpr const char kSource[] = "biblzuvan\\gwp\\src\\gwp";
constexpr char kMagic[4] = {'@', 'G', 'W', 'P'};

// A callback that breaks its contract (reports more bytes than it was
// given) has corrupted the buffers' arithmetic; nothing after that can be
// trusted.
[[noreturn]] void ContractFailed(const char* what, int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", what, kSource, line);
  fflush(stderr);
  abort();
}
#define GWP_CHECK(cond) \
  do {                  \
    if (!(cond)) ContractFailed(#cond, __LINE__); \
  } while (0)

bool Valid(const ContextoGwp* ctx) { return ctx && memcmp(ctx->magic, kMagic, sizeof kMagic) == 0; }

// The engine's own frame callbacks: the whole input is one frame and the
// message travels unchanged.
int DefaultDetect(ContextoGwp*, GWP_PAIR*, const uint8_t*, size_t len, GWP_FRAME* f) {
  if (len == 0) return VX_EAGAIN;
  f->framesize = len;
  return VX_SUCCESS;
}

int DefaultDecode(ContextoGwp*, GWP_PAIR*, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m) {
  size_t n = framesize < m->capacity ? framesize : m->capacity;
  if (n) memcpy(m->buf, frame, n);
  m->length = framesize;
  m->present = 1;
  return VX_SUCCESS;
}

int DefaultCopy(ContextoGwp*, GWP_PAIR*, const uint8_t* msg, size_t len, vx_membuf* out) {
  return vx_membuf_append(out, msg, len);
}

void Clear(vx_membuf* b) { vx_membuf_drop_tail(b, vx_membuf_length(b)); }

void TraceFrame(ContextoGwp* ctx, int direction, size_t size) {
  if (!(ctx->options & GWP_OPT_TRACE_FRAMES)) return;
  GWP_TRACE_FRAME_T t{};
  t.head.type_name = GWP_TraceMessage_Frame;
  t.head.frame = VX_TraceFrameCurrent();
  t.direction = direction;
  t.size = size;
  VX_TRACEMSG rec;
  VX_TraceRecordInit(&rec, &t.head, kModule, direction ? "GWP_WriteMessage" : "GWP_ReadMessage", kSource,
                     __LINE__, GWP_TRACE_LEVEL);
  VX_TraceDispatch(&rec);
}

void TraceReadError(int error, size_t buffered, size_t wanted) {
  GWP_TRACE_READCALLBACK_T t{};
  t.head.type_name = GWP_TraceMessage_ReadCallback;
  t.head.frame = VX_TraceFrameCurrent();
  t.error = error;
  t.buffered = buffered;
  t.wanted = wanted;
  VX_TRACEMSG rec;
  VX_TraceRecordInit(&rec, &t.head, kModule, "GWP_ReadMessage", kSource, __LINE__, GWP_TRACE_LEVEL);
  VX_TraceDispatch(&rec);
}

// Smallest free space offered to a transport read: a byte stream is read in
// chunks, not byte by byte.
constexpr size_t kMinChunk = 4096;

// One transport read into the input buffer's free space, which holds at
// least `want` bytes.
int Fill(ContextoGwp* ctx, GWP_PAIR* pair, size_t want) {
  if (want < kMinChunk) want = kMinChunk;
  int rc = vx_membuf_reserve(&ctx->in, 0, want);
  if (rc) return rc;
  size_t room = vx_membuf_room(&ctx->in);
  size_t got = 0;
  rc = ctx->read(ctx, pair, vx_membuf_free_ptr(&ctx->in), room, &got);
  if (rc) {
    TraceReadError(rc, vx_membuf_length(&ctx->in), want);
    return rc;
  }
  GWP_CHECK(got <= room);
  if (got == 0) return VX_EAGAIN;  // nothing arrived: the caller tries again later
  return vx_membuf_commit(&ctx->in, got);
}

int Drop(ContextoGwp* ctx, size_t n) {
  GWP_CHECK(n <= vx_membuf_length(&ctx->in));
  return vx_membuf_consume(&ctx->in, n);
}

int Flush(ContextoGwp* ctx, GWP_PAIR* pair) {
  while (size_t pending = vx_membuf_length(&ctx->out)) {
    size_t consumed = 0;
    int rc = ctx->write(ctx, pair, vx_membuf_ptr(&ctx->out), pending, &consumed);
    if (rc) return rc;
    GWP_CHECK(consumed <= pending);
    if (consumed == 0) return VX_EIO;  // no progress: do not spin
    vx_membuf_consume(&ctx->out, consumed);
  }
  return VX_SUCCESS;
}

}  // namespace

int GWP_Configure(ContextoGwp* ctx, int mode, uint32_t options) {
  VX_FRAME(kModule, "GWP_Configure", kSource);
  if (!ctx) return VX_EINVAL;
  if (Valid(ctx) && ctx->state != GWP_STATE_NONE) return VX_EINVAL;
  if (mode != GWP_MODE_FRAMED) return VX_EINVAL;
  memset(ctx, 0, sizeof *ctx);
  memcpy(ctx->magic, kMagic, sizeof kMagic);
  ctx->mode = mode;
  ctx->options = options;
  ctx->detect = DefaultDetect;
  ctx->decode = DefaultDecode;
  ctx->encode = DefaultCopy;
  ctx->wrap = DefaultCopy;
  vx_membuf_init(&ctx->in);
  vx_membuf_init(&ctx->out);
  vx_membuf_init(&ctx->work);
  vx_membuf_init(&ctx->work_out);
  ctx->state = GWP_STATE_CONFIGURED;
  return VX_SUCCESS;
}

#define GWP_SETTER(Name, Type, field, fallback)                         \
  int Name(ContextoGwp* ctx, Type fn) {                                 \
    if (!Valid(ctx) || ctx->state != GWP_STATE_CONFIGURED) return VX_EINVAL; \
    ctx->field = fn ? fn : (fallback);                                  \
    return VX_SUCCESS;                                                  \
  }
GWP_SETTER(GWP_SetRead, GWP_ReadFn, read, nullptr)
GWP_SETTER(GWP_SetWrite, GWP_WriteFn, write, nullptr)
GWP_SETTER(GWP_SetDetect, GWP_DetectFn, detect, DefaultDetect)
GWP_SETTER(GWP_SetDecode, GWP_DecodeFn, decode, DefaultDecode)
GWP_SETTER(GWP_SetEncode, GWP_EncodeFn, encode, DefaultCopy)
GWP_SETTER(GWP_SetWrap, GWP_WrapFn, wrap, DefaultCopy)
#undef GWP_SETTER

int GWP_Ready(ContextoGwp* ctx) {
  if (!Valid(ctx) || ctx->state != GWP_STATE_CONFIGURED) return VX_EINVAL;
  if (!ctx->read || !ctx->write) return VX_EINVAL;
  ctx->state = GWP_STATE_READY;
  return VX_SUCCESS;
}

int GWP_ReadMessage(ContextoGwp* ctx, GWP_PAIR* pair, size_t* len, void* buf, size_t capacity,
                    uint32_t flags) {
  VX_FRAME(kModule, "GWP_ReadMessage", kSource);
  if (!Valid(ctx) || ctx->state != GWP_STATE_READY || !len || (!buf && capacity)) return VX_EINVAL;
  *len = 0;
  for (;;) {
    GWP_FRAME f{};
    size_t have = vx_membuf_length(&ctx->in);
    int rc = ctx->detect(ctx, pair, vx_membuf_ptr(&ctx->in), have, &f);
    if (f.discard) Drop(ctx, f.discard);
    if (rc == VX_EAGAIN) {
      if (f.discard) continue;  // frames may be waiting behind what was dropped
      rc = Fill(ctx, pair, f.hint);
      if (rc) return rc;
      continue;
    }
    if (rc) return rc;
    if (f.framesize == 0) return VX_EINVAL;  // an empty frame would never be consumed
    while (vx_membuf_length(&ctx->in) < f.framesize) {
      rc = Fill(ctx, pair, f.framesize - vx_membuf_length(&ctx->in));
      if (rc) return rc;
    }
    TraceFrame(ctx, 0, f.framesize);

    GWP_MESSAGE m{static_cast<uint8_t*>(buf), capacity, 0, 0};
    rc = ctx->decode(ctx, pair, vx_membuf_ptr(&ctx->in), f.framesize, &m);
    if (rc == VX_SUCCESS && m.length > capacity && (flags & GWP_READ_GROW)) {
      *len = m.length;
      return GWP_EBIGGER;  // the frame stays for a read with a larger buffer
    }
    Drop(ctx, f.framesize);
    ++ctx->frames_received;
    if (rc) return rc;
    if (!m.present && m.length == 0) continue;  // a frame without a message
    *len = m.length;
    return m.length > capacity ? int(GWP_ETRUNCATED) : int(VX_SUCCESS);
  }
}

int GWP_WriteMessage(ContextoGwp* ctx, GWP_PAIR* pair, size_t* len, const void* msg, size_t msglen) {
  VX_FRAME(kModule, "GWP_WriteMessage", kSource);
  if (!Valid(ctx) || ctx->state != GWP_STATE_READY || !len || (!msg && msglen)) return VX_EINVAL;
  *len = 0;
  // Frames go straight into the output buffer unless earlier frames still
  // wait there; then they are built aside and appended behind them.
  vx_membuf* target = vx_membuf_length(&ctx->out) ? &ctx->work_out : &ctx->out;
  const size_t mark = vx_membuf_length(target);

  const uint8_t* m = static_cast<const uint8_t*>(msg);
  size_t mlen = msglen;
  int rc = VX_SUCCESS;
  if (ctx->wrap != DefaultCopy) {
    Clear(&ctx->work);
    rc = ctx->wrap(ctx, pair, m, mlen, &ctx->work);
    m = vx_membuf_ptr(&ctx->work);
    mlen = vx_membuf_length(&ctx->work);
  }
  if (rc == VX_SUCCESS) rc = ctx->encode(ctx, pair, m, mlen, target);
  Clear(&ctx->work);
  if (rc) {
    vx_membuf_drop_tail(target, vx_membuf_length(target) - mark);
    return rc;
  }
  const size_t framed = vx_membuf_length(target) - mark;
  if (target == &ctx->work_out) {
    rc = vx_membuf_append(&ctx->out, vx_membuf_ptr(&ctx->work_out), framed);
    Clear(&ctx->work_out);
    if (rc) return rc;
  }
  TraceFrame(ctx, 1, framed);
  ++ctx->frames_sent;

  rc = Flush(ctx, pair);
  if (rc) return rc;
  *len = msglen;
  return VX_SUCCESS;
}

int GWP_DiscardOutput(ContextoGwp* ctx) {
  if (!Valid(ctx)) return VX_EINVAL;
  Clear(&ctx->out);
  return VX_SUCCESS;
}

int GWP_DiscardInput(ContextoGwp* ctx) {
  if (!Valid(ctx)) return VX_EINVAL;
  Clear(&ctx->in);
  return VX_SUCCESS;
}

size_t GWP_InputLength(const ContextoGwp* ctx) { return Valid(ctx) ? vx_membuf_length(&ctx->in) : 0; }
size_t GWP_OutputLength(const ContextoGwp* ctx) { return Valid(ctx) ? vx_membuf_length(&ctx->out) : 0; }

int GWP_Reset(ContextoGwp* ctx) {
  VX_FRAME(kModule, "GWP_Reset", kSource);
  if (!Valid(ctx)) return VX_EINVAL;
  vx_membuf_free(&ctx->in);
  vx_membuf_free(&ctx->out);
  vx_membuf_free(&ctx->work);
  vx_membuf_free(&ctx->work_out);
  memset(ctx, 0, sizeof *ctx);
  return VX_SUCCESS;
}
