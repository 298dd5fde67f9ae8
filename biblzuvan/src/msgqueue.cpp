// Message-queue objects: the frame engine over the datagram channel. The
// transport callbacks below move one datagram per call between the engine's
// buffers (where it sits behind its 4-byte length) and the channel.
#include "biblzuvan/msgqueue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgqueue_internal.h"
#include "msgqueue_verifica.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModule[] = "biblzuvan/msgqueue";
constexpr const char kSource[] = "biblzuvan\\src\\msgqueue";
constexpr const char kPlatformPrefix[] = "\\\\.\\mailslot\\";
constexpr size_t kLen = 4;

FilaMsg* Owner(GWP_PAIR* pair) {
  return static_cast<FilaMsg*>(static_cast<MQ_FRAMING*>(pair->first)->owner);
}

// Read one datagram behind room for its length.
int QueueRead(ContextoGwp*, GWP_PAIR* pair, uint8_t* space, size_t size, size_t* got) {
  FilaMsg* q = Owner(pair);
  MQ_CHECK(size >= 4, "buffersize >= 4");
  // One byte more than the maximum tells an oversized datagram apart.
  MQ_CHECK(size - kLen >= q->framing.maxrecv + 1, "buffersize - 4 >= maxrecv + 1");
  size_t n = 0;
  int rc = MS_Read(q->reader, space + kLen, q->framing.maxrecv + 1, &n, -1);
  switch (rc) {
    case 0:
      if (n > q->framing.maxrecv) {
        q->channel_dropped = 1;
        return VX_ENOBUFS;
      }
      MQ_PutLength(space, uint32_t(n));
      *got = kLen + n;
      return VX_SUCCESS;
    case EINTR:
      return VX_EINTR;
    case EMSGSIZE:
      q->channel_dropped = 1;
      return VX_EMSGSIZE;  // consumed by the channel
    default:
      return VX_SYSFAIL(kModule, "VX_MsgQueueRead", "MS_Read", rc);
  }
}

// Send the piece at the front of the output as one datagram.
int QueueWrite(ContextoGwp*, GWP_PAIR* pair, const uint8_t* bytes, size_t count, size_t* consumed) {
  FilaMsg* q = Owner(pair);
  MQ_CHECK(count >= 4, "buffersize >= 4");
  const size_t tosend = MQ_GetLength(bytes);
  MQ_CHECK(count - 4 >= tosend, "buffersize - 4 >= tosend");
  size_t written = 0;
  int rc = MS_Write(q->writer, bytes + kLen, tosend, &written);
  if (rc == EMSGSIZE) return VX_EMSGSIZE;  // the caller may retry with smaller pieces
  if (rc) return VX_SYSFAIL(kModule, "VX_MsgQueueWrite", "MS_Write", rc);
  if (written < tosend) return VX_ECONNRESET;
  *consumed = kLen + tosend;
  return VX_SUCCESS;
}

int PlatformName(const char* name, char* out) {
  if (!name || !*name) return VX_EINVAL;
  size_t n = sizeof kPlatformPrefix - 1;
  memcpy(out, kPlatformPrefix, n);
  for (const char* p = name; *p; ++p) {
    if (strchr("<>\":|?*", *p)) return VX_EINVAL;
    if (n >= VX_MSGQUEUE_NAME_MAX) return VX_EINVAL;
    out[n++] = *p == '/' ? '\\' : *p;
  }
  out[n] = '\0';
  return VX_SUCCESS;
}

// The common set-up of both roles: object, name and engine.
int Setup(FilaMsg** out, const char* name, uint32_t mode, int role) {
  if (!out) return VX_EINVAL;
  *out = nullptr;
  if (!(mode & VX_MSGQUEUE_DATAGRAM)) return VX_EINVAL;
  char platform[VX_MSGQUEUE_NAME_MAX + 1];
  int rc = PlatformName(name, platform);
  if (rc) return rc;
  auto* q = static_cast<FilaMsg*>(VX_Malloc(sizeof(FilaMsg)));
  if (!q) return VX_ENOMEM;
  memcpy(q->name, platform, sizeof platform);
  q->role = role;
  q->mode = mode;
  MQ_FramingInit(&q->framing, mode, q);
  const bool kind = MQ_IsKindFraming(mode);
  ContextoGwp* g = &q->gwp;
  rc = GWP_Configure(g, GWP_MODE_FRAMED, 0);
  if (!rc) rc = GWP_SetRead(g, QueueRead);
  if (!rc) rc = GWP_SetWrite(g, QueueWrite);
  if (!rc) rc = GWP_SetDetect(g, kind ? MQ_KindDetect : MQ_LegacyDetect);
  if (!rc) rc = GWP_SetDecode(g, kind ? MQ_KindDecode : MQ_LegacyDecode);
  if (!rc) rc = GWP_SetEncode(g, kind ? MQ_KindEncode : MQ_LegacyEncode);
  if (!rc) rc = GWP_Ready(g);
  if (rc) {
    GWP_Reset(g);
    VX_Free(q);
    return rc;
  }
  *out = q;
  return VX_SUCCESS;
}

void Release(FilaMsg* q) {
  GWP_Reset(&q->gwp);
  VX_Free(q);
}

int SendMessage(FilaMsg* q, const void* msg, size_t len, int kind) {
  if (len > MQ_MAX_MESSAGE) return q->last_write_error = VX_EMSGSIZE;
  for (;;) {
    GWP_PAIR pair{&q->framing, kind};
    size_t done = 0;
    int rc = GWP_WriteMessage(&q->gwp, &pair, &done, msg, len);
    if (rc == VX_EMSGSIZE) {
      // Frames the channel refused at this size can never go out as they
      // are: drop them, and frame the message again in smaller pieces.
      GWP_DiscardOutput(&q->gwp);
      if (q->framing.piecelimit >= 2 * MQ_MIN_PIECE) {
        q->framing.piecelimit /= 2;
        continue;
      }
    }
    if (rc) q->last_write_error = rc;
    return rc;
  }
}

}  // namespace

int VX_MsgQueueCreate(FilaMsg** queue, const char* name, uint32_t mode) {
  VX_FRAME(kModule, "VX_MsgQueueCreate", kSource);
  FilaMsg* q = nullptr;
  int rc = Setup(&q, name, mode, MQ_ROLE_READER);
  if (rc) return rc;
  rc = MS_CreateReader(q->name, MQ_MAX_DATAGRAM, &q->reader);
  if (rc) {
    rc = VX_SYSFAIL(kModule, "VX_MsgQueueCreate", "MS_CreateReader", rc);
    Release(q);
    return rc;
  }
  *queue = q;
  return VX_SUCCESS;
}

int VX_MsgQueueOpen(FilaMsg** queue, const char* name, uint32_t mode) {
  VX_FRAME(kModule, "VX_MsgQueueOpen", kSource);
  FilaMsg* q = nullptr;
  int rc = Setup(&q, name, mode, MQ_ROLE_WRITER);
  if (rc) return rc;
  rc = MS_OpenWriter(q->name, &q->writer);
  if (rc) {
    // A queue whose reader is not there yet is routine (the caller retries).
    rc = rc == ENOENT ? int(VX_ENOENT) : VX_SYSFAIL(kModule, "VX_MsgQueueOpen", "MS_OpenWriter", rc);
    Release(q);
    return rc;
  }
  *queue = q;
  return VX_SUCCESS;
}

int VX_MsgQueueClose(FilaMsg* queue) {
  VX_FRAME(kModule, "VX_MsgQueueClose", kSource);
  if (!queue) return VX_EINVAL;
  if (queue->reader) MS_CloseReader(queue->reader);
  if (queue->writer) MS_CloseWriter(queue->writer);
  Release(queue);
  return VX_SUCCESS;
}

int VX_MsgQueueRead(FilaMsg* queue, void* buffer, size_t size, size_t* length) {
  VX_FRAME(kModule, "VX_MsgQueueRead", kSource);
  if (!queue || !length || (!buffer && size)) return VX_EINVAL;
  *length = 0;
  if (queue->role != MQ_ROLE_READER) return VX_EOPNOTSUPP;
  GWP_PAIR pair{&queue->framing, 0};
  size_t n = 0;
  queue->channel_dropped = 0;
  int rc = GWP_ReadMessage(&queue->gwp, &pair, &n, buffer, size, 0);
  if ((rc == VX_EMSGSIZE || rc == VX_ENOBUFS) && queue->channel_dropped) {
    // A datagram was lost with the oversized one. When pieces of a message
    // were buffered, the lost one belonged to it: what was buffered must not
    // be joined to later pieces, and the pieces still to come are dropped.
    // The engine reads only when everything buffered is that one message.
    const bool inside = GWP_InputLength(&queue->gwp) > 0;
    GWP_DiscardInput(&queue->gwp);
    const size_t piecelimit = queue->framing.piecelimit;
    MQ_FramingInit(&queue->framing, queue->mode, queue);
    queue->framing.piecelimit = piecelimit;
    queue->framing.lost = inside ? 1 : 0;
  }
  if ((rc == VX_SUCCESS || rc == GWP_ETRUNCATED) && pair.second == MQ_KIND_PRESENCE_REQUEST) return VX_NEGREQUEST;
  if (rc == GWP_ETRUNCATED) {
    *length = size;
    rc = VX_EMSGSIZE;
  } else if (rc == VX_SUCCESS) {
    *length = n;
  }
  if (rc) queue->last_read_error = rc;
  return rc;
}

int VX_MsgQueueWrite(FilaMsg* queue, const void* message, size_t length) {
  VX_FRAME(kModule, "VX_MsgQueueWrite", kSource);
  if (!queue || (!message && length)) return VX_EINVAL;
  if (queue->role != MQ_ROLE_WRITER) return VX_EOPNOTSUPP;
  return SendMessage(queue, message, length, MQ_KIND_LAST);
}

int VX_MsgQueueWriteControl(FilaMsg* queue, int control) {
  VX_FRAME(kModule, "VX_MsgQueueWriteControl", kSource);
  if (!queue) return VX_EINVAL;
  if (queue->role != MQ_ROLE_WRITER) return VX_EOPNOTSUPP;
  if (!MQ_IsKindFraming(queue->mode)) return VX_ENOSYS;
  int kind;
  if (control == VX_MSGQUEUE_PRESENCE_REQUEST)
    kind = MQ_KIND_PRESENCE_REQUEST;
  else if (control == VX_MSGQUEUE_PRESENCE_ANSWER)
    kind = MQ_KIND_PRESENCE_ANSWER;
  else
    return VX_EINVAL;
  return SendMessage(queue, nullptr, 0, kind);
}

int VX_MsgQueueWaitTurn(FilaMsg* queue, int timeout_ms) {
  if (!queue) return VX_EINVAL;
  if (queue->role != MQ_ROLE_READER) return VX_EOPNOTSUPP;
  const int rc = MS_WaitTurn(queue->reader, timeout_ms);
  if (rc == ETIMEDOUT) return VX_ETIMEDOUT;
  return rc ? VX_SYSFAIL(kModule, "VX_MsgQueueWaitTurn", "MS_WaitTurn", rc) : int(VX_SUCCESS);
}

int VX_MsgQueueReleaseTurn(FilaMsg* queue) {
  if (!queue) return VX_EINVAL;
  if (queue->role != MQ_ROLE_READER) return VX_EOPNOTSUPP;
  // Only the holder calls this, so the engine's input is its own to look at.
  const bool buffered = GWP_InputLength(&queue->gwp) > 0;
  const int rc = MS_ReleaseTurn(queue->reader, buffered);
  return rc ? VX_SYSFAIL(kModule, "VX_MsgQueueReleaseTurn", "MS_ReleaseTurn", rc) : int(VX_SUCCESS);
}

int VX_MsgQueueWake(FilaMsg* queue) {
  if (!queue) return VX_EINVAL;
  if (queue->role != MQ_ROLE_READER) return VX_EOPNOTSUPP;
  int rc = MS_Wake(queue->reader);
  return rc ? VX_SYSFAIL(kModule, "VX_MsgQueueWake", "MS_Wake", rc) : int(VX_SUCCESS);
}

size_t VX_MsgQueuePieceLimit(const FilaMsg* queue) { return queue ? queue->framing.piecelimit : 0; }
