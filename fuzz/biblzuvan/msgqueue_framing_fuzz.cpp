// Queue framing against arbitrary datagrams. The input is a mode byte, a
// piece-limit byte, then datagrams, each a 2-byte little-endian length and
// its bytes. Every message the engine delivers must satisfy the framing's
// promises, and framing it again must give back the same message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "biblzuvan/msgqueue_framing.h"
#include "gwp/gwp.h"
#include "vxpr/vx_errno.h"

namespace {

struct Feed {
  const uint8_t* p;
  size_t left;
  std::vector<std::vector<uint8_t>> queued;  // datagrams of a re-encoded message
};

Feed* g_feed;

int FeedRead(ContextoGwp*, GWP_PAIR* pair, uint8_t* space, size_t size, size_t* got) {
  Feed* f = g_feed;
  std::vector<uint8_t> d;
  if (!f->queued.empty()) {
    d = std::move(f->queued.front());
    f->queued.erase(f->queued.begin());
  } else {
    if (f->left < 2) return VX_EINTR;  // end of input ends the read
    size_t n = f->p[0] | size_t(f->p[1]) << 8;
    f->p += 2;
    f->left -= 2;
    if (n > f->left) n = f->left;
    d.assign(f->p, f->p + n);
    f->p += n;
    f->left -= n;
    // What the channel does with an oversized datagram.
    if (d.size() > MQ_MAX_DATAGRAM) return VX_EMSGSIZE;
  }
  if (size < 4 + d.size()) abort();
  MQ_PutLength(space, uint32_t(d.size()));
  if (!d.empty()) memcpy(space + 4, d.data(), d.size());
  *got = 4 + d.size();
  return 0;
}

std::vector<uint8_t>* g_sent;

int CollectWrite(ContextoGwp*, GWP_PAIR*, const uint8_t* bytes, size_t count, size_t* consumed) {
  size_t n = MQ_GetLength(bytes);
  if (4 + n > count) abort();
  g_sent->insert(g_sent->end(), bytes, bytes + 4 + n);
  *consumed = 4 + n;
  return 0;
}

void Setup(ContextoGwp* g, bool kind) {
  GWP_Configure(g, GWP_MODE_FRAMED, 0);
  GWP_SetRead(g, FeedRead);
  GWP_SetWrite(g, CollectWrite);
  GWP_SetDetect(g, kind ? MQ_KindDetect : MQ_LegacyDetect);
  GWP_SetDecode(g, kind ? MQ_KindDecode : MQ_LegacyDecode);
  GWP_SetEncode(g, kind ? MQ_KindEncode : MQ_LegacyEncode);
  GWP_Ready(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint32_t kModes[] = {VX_MSGQUEUE_MODE_KIND, VX_MSGQUEUE_MODE_LEGACY_READ | VX_MSGQUEUE_SPLIT,
                                    VX_MSGQUEUE_DATAGRAM};
  const uint32_t mode = kModes[data[0] % 3];
  const bool kind = MQ_IsKindFraming(mode);
  const size_t capacity = (data[0] & 0x80) ? 70000 : 300;
  // Piece limits from 128 to 16384, as halving leaves them.
  const size_t piece = size_t(MQ_MAX_DATAGRAM) >> (data[1] % 8);
  Feed feed{data + 2, size - 2, {}};
  g_feed = &feed;

  MQ_FRAMING fr;
  MQ_FramingInit(&fr, mode, nullptr);
  ContextoGwp g{};
  Setup(&g, kind);
  MQ_FRAMING fr2;
  MQ_FramingInit(&fr2, mode, nullptr);
  fr2.piecelimit = piece;
  ContextoGwp enc{};
  Setup(&enc, kind);

  std::vector<uint8_t> buf(capacity), again(capacity);
  for (int guard = 0; guard < 100000; ++guard) {
    GWP_PAIR pair{&fr, 0};
    size_t len = 0;
    int rc = GWP_ReadMessage(&g, &pair, &len, buf.data(), buf.size(), 0);
    if (rc == VX_EINTR) break;
    if (rc == VX_EBADMSG || rc == VX_EMSGSIZE) continue;
    if (rc == GWP_ETRUNCATED) {
      if (len <= capacity) abort();
      continue;
    }
    if (rc != 0) abort();
    if (len > capacity || len > MQ_MAX_MESSAGE) abort();
    if (pair.second == MQ_KIND_PRESENCE_REQUEST && len != 0) abort();
    if (pair.second == MQ_KIND_PRESENCE_ANSWER) abort();  // never delivered

    // Frame the message again, then read it back through the same framing.
    std::vector<uint8_t> sent;
    g_sent = &sent;
    GWP_PAIR wpair{&fr2, pair.second ? pair.second : MQ_KIND_LAST};
    size_t wlen = 0;
    rc = GWP_WriteMessage(&enc, &wpair, &wlen, buf.data(), len);
    if (rc == GWP_EBIGGER && !kind) continue;  // a writer without the split bit
    if (rc) abort();
    Feed* outer = g_feed;
    Feed inner{nullptr, 0, {}};
    for (size_t pos = 0; pos < sent.size();) {
      size_t n = MQ_GetLength(&sent[pos]);
      if (n > piece) abort();
      inner.queued.emplace_back(sent.begin() + pos + 4, sent.begin() + pos + 4 + n);
      pos += 4 + n;
    }
    // A legacy piece with FF FF heads a single-datagram message too; only a
    // reader that joins pieces gets the original back in every case.
    const bool joins = kind || (mode & VX_MSGQUEUE_CONTINUE);
    if (!joins) continue;
    // Legacy framing cannot tell a message that begins FF FF from a piece.
    if (!kind && len >= 2 && buf[0] == 0xFF && buf[1] == 0xFF) continue;
    g_feed = &inner;
    MQ_FRAMING fr3;
    MQ_FramingInit(&fr3, mode, nullptr);
    ContextoGwp dec{};
    Setup(&dec, kind);
    GWP_PAIR rpair{&fr3, 0};
    size_t rlen = 0;
    rc = GWP_ReadMessage(&dec, &rpair, &rlen, again.data(), again.size(), 0);
    // An empty legacy message is no message at all: nothing comes back.
    bool empty_legacy = !kind && len == 0;
    if (empty_legacy ? rc != VX_EINTR : (rc != 0 || rlen != len || memcmp(again.data(), buf.data(), len) != 0))
      abort();
    GWP_Reset(&dec);
    g_feed = outer;
  }
  GWP_Reset(&g);
  GWP_Reset(&enc);
  return 0;
}
