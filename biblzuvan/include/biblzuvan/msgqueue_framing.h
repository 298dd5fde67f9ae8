// The two framings of the message queues, as frame-engine callbacks.
//
// In the engine's buffers every datagram is preceded by its length, 4 bytes
// big-endian; those lengths never travel.
//
// Kind framing: each datagram is FE FF FD, a kind byte, then data. Kinds:
// 250 last piece of a message, 251 a piece that continues, 252 last piece of
// a presence request, 253 last piece of a presence answer.
//
// Legacy framing: a message that fits the piece limit L is one datagram. A
// longer one (writers with the split bit only) goes as pieces FF FF + the
// next L - 2 bytes from the message's third byte, then a last piece holding
// the message's first two bytes and the rest. Readers with the continuation
// bit put such pieces together; others take every datagram as a message.
//
// A message put together from pieces may hold at most MQ_MAX_MESSAGE bytes:
// the pieces of a longer one are dropped as they arrive, up to its last
// piece, and the read answers VX_EMSGSIZE. Malformed datagrams are dropped
// with the pieces before them and answer VX_EBADMSG.
//
// A message that loses a datagram after its first piece (one the channel
// could not deliver, or a malformed one) cannot be put together any more:
// the pieces that follow, up to and including the next last piece, are
// dropped without a further answer, and the next message starts with the
// datagram after that. A last piece that comes right after the loss is
// taken for the broken message's: delivering the tail of a message as a
// message of its own would be worse than losing one message.
#ifndef BIBLZUVAN_MSGQUEUE_FRAMING_H
#define BIBLZUVAN_MSGQUEUE_FRAMING_H

#include <cstddef>
#include <cstdint>

#include "gwp/gwp.h"

inline constexpr size_t MQ_MAX_DATAGRAM = 16384;
inline constexpr size_t MQ_MAX_MESSAGE = 65535;
inline constexpr size_t MQ_MIN_PIECE = 128;

enum : uint8_t {
  MQ_KIND_LAST = 250,
  MQ_KIND_MORE = 251,
  MQ_KIND_PRESENCE_REQUEST = 252,
  MQ_KIND_PRESENCE_ANSWER = 253,
};

// Queue modes (fixed when a queue is created or opened).
enum : uint32_t {
  VX_MSGQUEUE_DATAGRAM = 0x1,
  VX_MSGQUEUE_CONTINUE = 0x2,   // legacy reader: FF FF datagrams continue a message
  VX_MSGQUEUE_SPLIT = 0x4,      // legacy writer: split messages above the piece limit
  VX_MSGQUEUE_KIND = 0x40,      // with VX_MSGQUEUE_DATAGRAM: kind framing
  VX_MSGQUEUE_MODE_KIND = 0x41,
  VX_MSGQUEUE_MODE_LEGACY_READ = 0x3,
  VX_MSGQUEUE_MODE_LEGACY_WRITE = 0x5,
};

// Framing state of one queue. The engine's word pair carries a pointer to it
// in its first word and the message's kind in its second.
struct MQ_FRAMING {
  void* owner;          // the queue object, for the transport callbacks
  uint32_t mode;
  size_t maxrecv;       // largest datagram received
  size_t piecelimit;    // largest datagram sent
  // Detection state: where the walk resumes, where the last datagram began,
  // the previous kind (0 at a message's start), the message bytes seen, and
  // whether the pieces of an oversized message are being dropped.
  size_t resume;
  size_t lastdgram;
  int prevkind;
  size_t assembled;
  int skipping;
  int lost;             // a piece was lost mid-message: drop up to its last piece
};

void MQ_FramingInit(MQ_FRAMING* f, uint32_t mode, void* owner);
bool MQ_IsKindFraming(uint32_t mode);

int MQ_KindDetect(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* in, size_t len, GWP_FRAME* f);
int MQ_KindDecode(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m);
int MQ_KindEncode(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out);

int MQ_LegacyDetect(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* in, size_t len, GWP_FRAME* f);
int MQ_LegacyDecode(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* frame, size_t framesize, GWP_MESSAGE* m);
int MQ_LegacyEncode(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out);

// 4-byte big-endian datagram lengths of the engine's buffers.
inline uint32_t MQ_GetLength(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void MQ_PutLength(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

#endif
