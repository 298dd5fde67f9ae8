// Kind and legacy framing of the message queues. The detectors walk the
// datagrams stored in the engine's input buffer (each behind its 4-byte
// length) and remember where they stopped, so that a message arriving in
// many pieces is walked once. A frame always starts at the input's first
// byte: the engine removes every frame, and every dropped span, from the
// front.
#include "biblzuvan/msgqueue_framing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgqueue_verifica.h"
#include "vxpr/vx_errno.h"

namespace {

constexpr uint8_t kMagic[3] = {0xFE, 0xFF, 0xFD};
constexpr size_t kKindHeader = 4;   // FE FF FD kind
constexpr size_t kLegacyHeader = 2; // FF FF
constexpr size_t kLen = 4;          // stored datagram length

MQ_FRAMING* F(GWP_PAIR* pair) { return static_cast<MQ_FRAMING*>(pair->first); }

void ResetWalk(MQ_FRAMING* s) {
  s->resume = 0;
  s->lastdgram = 0;
  s->prevkind = 0;
  s->assembled = 0;
  s->skipping = 0;
}

// The datagram stored at pos: 0 with its data length, or VX_EAGAIN while it
// is not all in the buffer (the transport stores whole datagrams, so this
// happens only before the first byte of it has arrived).
int NextDatagram(const MQ_FRAMING* s, const uint8_t* in, size_t len, size_t pos, size_t* dlen) {
  if (len - pos < kLen) return VX_EAGAIN;
  size_t rdsize = kLen + MQ_GetLength(in + pos);
  MQ_CHECK(rdsize <= s->maxrecv + 4, "rdsize <= q->maxrecv + 4");
  if (len - pos < rdsize) return VX_EAGAIN;
  *dlen = rdsize - kLen;
  return VX_SUCCESS;
}

int NeedMore(MQ_FRAMING* s, size_t pos, GWP_FRAME* f) {
  s->resume = pos;
  f->hint = kLen + s->maxrecv + 1;
  return VX_EAGAIN;
}

// The walk has passed a piece of a message that is already too long: drop
// everything walked so far and go on dropping until its last piece.
int DropWalked(MQ_FRAMING* s, size_t end, GWP_FRAME* f) {
  s->skipping = 1;
  s->resume = 0;
  s->lastdgram = 0;
  f->discard = end;
  return VX_EAGAIN;
}

// The rest of a message that lost a piece: dropped, without an answer, up
// to and including its last piece.
int DropLost(MQ_FRAMING* s, size_t end, bool last, GWP_FRAME* f) {
  ResetWalk(s);
  if (last) s->lost = 0;
  f->discard = end;
  return VX_EAGAIN;
}

int EndOversized(MQ_FRAMING* s, size_t end, GWP_FRAME* f) {
  ResetWalk(s);
  f->discard = end;
  return VX_EMSGSIZE;
}

bool IsFinalKind(int k) {
  return k == MQ_KIND_LAST || k == MQ_KIND_PRESENCE_REQUEST || k == MQ_KIND_PRESENCE_ANSWER;
}

int Append(vx_membuf* out, uint32_t dlen, const void* a, size_t an, const void* b, size_t bn) {
  uint8_t l[kLen];
  MQ_PutLength(l, dlen);
  int rc = vx_membuf_append(out, l, kLen);
  if (!rc && an) rc = vx_membuf_append(out, a, an);
  if (!rc && bn) rc = vx_membuf_append(out, b, bn);
  return rc;
}

void Put(GWP_MESSAGE* m, const uint8_t* bytes, size_t n) {
  if (m->length < m->capacity) {
    size_t room = m->capacity - m->length;
    memcpy(m->buf + m->length, bytes, n < room ? n : room);
  }
  m->length += n;
}

}  // namespace

void MQ_FramingInit(MQ_FRAMING* f, uint32_t mode, void* owner) {
  memset(f, 0, sizeof *f);
  f->owner = owner;
  f->mode = mode;
  f->maxrecv = MQ_MAX_DATAGRAM;
  f->piecelimit = MQ_MAX_DATAGRAM;
}

bool MQ_IsKindFraming(uint32_t mode) { return (mode & VX_MSGQUEUE_MODE_KIND) == VX_MSGQUEUE_MODE_KIND; }

int MQ_KindDetect(ContextoGwp*, GWP_PAIR* pair, const uint8_t* in, size_t len, GWP_FRAME* f) {
  MQ_FRAMING* s = F(pair);
  size_t pos = s->resume;
  for (;;) {
    size_t dlen = 0;
    if (NextDatagram(s, in, len, pos, &dlen)) return NeedMore(s, pos, f);
    const size_t end = pos + kLen + dlen;
    const uint8_t* d = in + pos + kLen;
    int k = (dlen >= kKindHeader && memcmp(d, kMagic, sizeof kMagic) == 0) ? d[3] : -1;
    if (s->lost) return DropLost(s, end, IsFinalKind(k), f);
    bool more = k == MQ_KIND_MORE && (s->prevkind == 0 || s->prevkind == MQ_KIND_MORE);
    bool final = IsFinalKind(k);
    if (!more && !final) {
      // Not one of ours: it goes, with the pieces that led to it; inside a
      // message, so do the pieces still to come.
      const bool inside = s->prevkind == MQ_KIND_MORE;
      ResetWalk(s);
      s->lost = inside;
      f->discard = end;
      return VX_EBADMSG;
    }
    s->assembled += dlen - kKindHeader;
    s->lastdgram = pos;
    if (final) {
      if (s->skipping || s->assembled > MQ_MAX_MESSAGE) return EndOversized(s, end, f);
      ResetWalk(s);
      f->framesize = end;
      return VX_SUCCESS;
    }
    s->prevkind = MQ_KIND_MORE;
    if (s->skipping || s->assembled > MQ_MAX_MESSAGE) return DropWalked(s, end, f);
    pos = end;
  }
}

int MQ_KindDecode(ContextoGwp*, GWP_PAIR* pair, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m) {
  MQ_CHECK(framesize >= 4, "f->framesize >= 4");
  int kind = 0;
  for (size_t pos = 0; pos < framesize;) {
    size_t dlen = MQ_GetLength(frame + pos);
    MQ_CHECK(framesize >= pos + kLen + dlen, "buffersize >= pos + rdsize");
    const uint8_t* d = frame + pos + kLen;
    kind = d[3];
    Put(m, d + kKindHeader, dlen - kKindHeader);
    pos += kLen + dlen;
  }
  pair->second = kind;
  if (kind == MQ_KIND_PRESENCE_ANSWER) {
    m->length = 0;  // nobody's message: the read goes on to the next one
    m->present = 0;
  } else if (kind == MQ_KIND_PRESENCE_REQUEST) {
    m->length = 0;  // answered by the caller, with no data
    m->present = 1;
  } else {
    m->present = 1;
  }
  return VX_SUCCESS;
}

int MQ_KindEncode(ContextoGwp*, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out) {
  MQ_FRAMING* s = F(pair);
  MQ_CHECK(s->piecelimit > kKindHeader, "splitsize > hdrsize");
  const size_t data = s->piecelimit - kKindHeader;
  const uint8_t final = pair->second ? uint8_t(pair->second) : uint8_t(MQ_KIND_LAST);
  const size_t pieces = len == 0 ? 1 : (len + data - 1) / data;
  int rc = vx_membuf_reserve(out, 0, len + pieces * (kLen + kKindHeader));
  for (size_t i = 0, pos = 0; rc == VX_SUCCESS && i < pieces; ++i) {
    size_t n = len - pos < data ? len - pos : data;
    uint8_t head[kKindHeader] = {kMagic[0], kMagic[1], kMagic[2], i + 1 < pieces ? uint8_t(MQ_KIND_MORE) : final};
    rc = Append(out, uint32_t(kKindHeader + n), head, kKindHeader, msg + pos, n);
    pos += n;
  }
  return rc;
}

int MQ_LegacyDetect(ContextoGwp*, GWP_PAIR* pair, const uint8_t* in, size_t len, GWP_FRAME* f) {
  MQ_FRAMING* s = F(pair);
  size_t pos = s->resume;
  const bool joins = !MQ_IsKindFraming(s->mode) && (s->mode & VX_MSGQUEUE_CONTINUE);
  for (;;) {
    size_t dlen = 0;
    if (NextDatagram(s, in, len, pos, &dlen)) return NeedMore(s, pos, f);
    const size_t end = pos + kLen + dlen;
    const uint8_t* d = in + pos + kLen;
    const bool piece = joins && dlen >= kLegacyHeader && d[0] == 0xFF && d[1] == 0xFF;
    if (s->lost) return DropLost(s, end, !piece, f);
    s->lastdgram = pos;
    if (!piece) {
      if (s->skipping || s->assembled + dlen > MQ_MAX_MESSAGE) return EndOversized(s, end, f);
      ResetWalk(s);
      f->framesize = end;
      return VX_SUCCESS;
    }
    s->assembled += dlen - kLegacyHeader;
    if (s->skipping || s->assembled + kLegacyHeader > MQ_MAX_MESSAGE) return DropWalked(s, end, f);
    pos = end;
  }
}

int MQ_LegacyDecode(ContextoGwp*, GWP_PAIR* pair, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m) {
  MQ_CHECK(framesize >= 4, "f->framesize >= 4");
  pair->second = 0;
  // Find the last datagram: its first two bytes lead the message.
  size_t last = 0, count = 0;
  for (size_t pos = 0; pos < framesize; ++count) {
    size_t dlen = MQ_GetLength(frame + pos);
    MQ_CHECK(framesize >= pos + kLen + dlen, "buffersize >= pos + rdsize");
    last = pos;
    pos += kLen + dlen;
  }
  const size_t lastlen = MQ_GetLength(frame + last);
  if (count == 1) {
    if (lastlen == 0) return VX_SUCCESS;  // an empty datagram is no message
    Put(m, frame + kLen, lastlen);
    m->present = 1;
    return VX_SUCCESS;
  }
  // Pieces whose last datagram cannot hold the two leading bytes were not
  // made by a writer of this framing.
  if (lastlen < kLegacyHeader) return VX_EBADMSG;
  Put(m, frame + last + kLen, kLegacyHeader);
  for (size_t pos = 0; pos < framesize;) {
    size_t dlen = MQ_GetLength(frame + pos);
    Put(m, frame + pos + kLen + kLegacyHeader, dlen - kLegacyHeader);
    pos += kLen + dlen;
  }
  m->present = 1;
  return VX_SUCCESS;
}

int MQ_LegacyEncode(ContextoGwp*, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out) {
  MQ_FRAMING* s = F(pair);
  const size_t limit = s->piecelimit;
  if (len <= limit) return Append(out, uint32_t(len), msg, len, nullptr, 0);
  if (MQ_IsKindFraming(s->mode) || !(s->mode & VX_MSGQUEUE_SPLIT)) return GWP_EBIGGER;
  MQ_CHECK(limit > kLegacyHeader, "splitsize > hdrsize");

  const size_t before = vx_membuf_length(out);
  const size_t chunk = limit - kLegacyHeader;
  static const uint8_t kMore[kLegacyHeader] = {0xFF, 0xFF};
  int rc = vx_membuf_reserve(out, 0, len + kLen + (len / chunk + 1) * (kLen + kLegacyHeader));
  size_t pos = kLegacyHeader;
  while (rc == VX_SUCCESS && len - pos > chunk) {
    rc = Append(out, uint32_t(limit), kMore, kLegacyHeader, msg + pos, chunk);
    pos += chunk;
  }
  if (rc == VX_SUCCESS) rc = Append(out, uint32_t(kLegacyHeader + len - pos), msg, kLegacyHeader, msg + pos, len - pos);
  if (rc) return rc;
  const size_t szsize = kLen, hdrsize = kLegacyHeader, msgsize = len, splitsize = limit;
  MQ_CHECK(vx_membuf_length(out) - before ==
               szsize + msgsize + (msgsize - splitsize + (splitsize - hdrsize) - 1) / (splitsize - hdrsize) *
                                      (szsize + hdrsize),
           "GWP_BufferDataLen (out) == szsize + msgsize + DIV_ROUND_UP(msgsize-splitsize, splitsize-hdrsize) * "
           "(szsize + hdrsize)");
  return VX_SUCCESS;
}
