// GWP: the frame engine. It turns a transport of bytes or datagrams into a
// channel of whole messages. The engine owns the buffers and the loops; the
// transport plugs in callbacks that read, write, detect a frame, decode a
// frame into a message and encode a message into frames.
//
// Life of a context: GWP_Configure (state 1), the GWP_Set* callbacks,
// GWP_Ready (state 2), any number of GWP_ReadMessage / GWP_WriteMessage, then
// GWP_Reset, which frees the buffers and leaves state 0. A context is not
// shared between threads: one reader and one writer at a time, and the
// callbacks run on the caller's thread.
#ifndef GWP_GWP_H
#define GWP_GWP_H

#include <cstddef>
#include <cstdint>

#include "vxpr/vx_membuf.h"
#include "vxpr/vx_trace.h"

// Codes of the engine beyond the runtime's enumeration.
enum : int {
  GWP_ETRUNCATED = 1402,   // message longer than the caller's buffer, delivered cut
  GWP_EBIGGER = 1403,      // a larger buffer is needed (grow flag), or the message
                           // cannot be framed within the transport's limits
};

enum GWP_STATE : int { GWP_STATE_NONE = 0, GWP_STATE_CONFIGURED = 1, GWP_STATE_READY = 2 };
enum GWP_MODE : int { GWP_MODE_FRAMED = 1 };

enum : uint32_t {
  GWP_OPT_TRACE_FRAMES = 0x1,  // trace every frame (direction and size, never the bytes)
};

enum : uint32_t {
  GWP_READ_GROW = 0x1,  // answer GWP_EBIGGER instead of truncating; keep the frame
};

// The caller's word pair, handed to every callback of a read or write. The
// message-queue transport keeps its object in the first word and the control
// kind of a message, in either direction, in the second.
struct GWP_PAIR {
  void* first;
  intptr_t second;
};

// What the frame detector reports.
struct GWP_FRAME {
  size_t framesize;  // complete frame: its bytes from the start of the input
  size_t hint;       // more input needed: room the next transport read needs
  size_t discard;    // bytes at the start of the input the engine drops first
                     // (garbage, an oversized message being skipped); the
                     // detector's own positions already account for them
};

// The caller's message buffer as the decoder sees it.
struct GWP_MESSAGE {
  uint8_t* buf;
  size_t capacity;
  size_t length;   // the message's full length; bytes past capacity are not copied
  int present;     // set for a message that exists even with length 0
};

struct ContextoGwp;

// Transport read: put up to size bytes at space, report how many in *got.
// VX_EAGAIN when nothing arrived yet.
typedef int (*GWP_ReadFn)(ContextoGwp* ctx, GWP_PAIR* pair, uint8_t* space, size_t size, size_t* got);
// Transport write: write a prefix of bytes[0, count) and report in *consumed
// how many bytes of the output buffer that used up.
typedef int (*GWP_WriteFn)(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* bytes, size_t count,
                           size_t* consumed);
// Frame detector: 0 with f->framesize for a complete frame; VX_EAGAIN with
// f->hint when more input is needed; VX_EBADMSG (or another code) for input
// that is not a frame, with f->discard covering the bad bytes.
typedef int (*GWP_DetectFn)(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* in, size_t len, GWP_FRAME* f);
// Frame decoder: put the frame's message into m (copying at most capacity
// bytes); a frame that carries no message leaves length 0 and present 0.
typedef int (*GWP_DecodeFn)(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* frame, size_t framesize,
                            GWP_MESSAGE* m);
// Frame encoder and message wrapper: append to out.
typedef int (*GWP_EncodeFn)(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out);
typedef int (*GWP_WrapFn)(ContextoGwp* ctx, GWP_PAIR* pair, const uint8_t* msg, size_t len, vx_membuf* out);

struct ContextoGwp {
  char magic[4];  // "@GWP"
  int state;      // GWP_STATE
  int mode;       // GWP_MODE
  uint32_t options;
  GWP_ReadFn read;
  GWP_WriteFn write;
  GWP_DetectFn detect;
  GWP_DecodeFn decode;
  GWP_EncodeFn encode;
  GWP_WrapFn wrap;
  vx_membuf in;       // read from the transport, not yet consumed
  vx_membuf out;      // encoded, not yet written
  vx_membuf work;     // the wrapped message
  vx_membuf work_out; // frames encoded while out still holds earlier bytes
  uint64_t frames_received;
  uint64_t frames_sent;
};

// Sets up a fresh (or reset) context in the given mode: state 1, the engine's
// own frame callbacks (the whole input is one frame; the message travels
// unchanged). VX_EINVAL for an unknown mode or a context that is in use.
int GWP_Configure(ContextoGwp* ctx, int mode, uint32_t options);

int GWP_SetRead(ContextoGwp* ctx, GWP_ReadFn fn);
int GWP_SetWrite(ContextoGwp* ctx, GWP_WriteFn fn);
int GWP_SetDetect(ContextoGwp* ctx, GWP_DetectFn fn);
int GWP_SetDecode(ContextoGwp* ctx, GWP_DecodeFn fn);
int GWP_SetEncode(ContextoGwp* ctx, GWP_EncodeFn fn);
int GWP_SetWrap(ContextoGwp* ctx, GWP_WrapFn fn);

// State 1 -> 2. VX_EINVAL while the transport read or write is missing.
int GWP_Ready(ContextoGwp* ctx);

// Reads one message into buf. 0 with *len; GWP_ETRUNCATED with *len the full
// length and capacity bytes delivered; GWP_EBIGGER (with GWP_READ_GROW) with
// *len the length needed, the frame staying buffered; or a callback's error.
int GWP_ReadMessage(ContextoGwp* ctx, GWP_PAIR* pair, size_t* len, void* buf, size_t capacity,
                    uint32_t flags);

// Encodes msg and writes every pending frame. *len is the message length on
// success. After a transport failure the unwritten frames stay buffered and
// go out before the next message's.
int GWP_WriteMessage(ContextoGwp* ctx, GWP_PAIR* pair, size_t* len, const void* msg, size_t msglen);

// Drops the unwritten frames (a transport that re-frames a message after a
// write failure uses it).
int GWP_DiscardOutput(ContextoGwp* ctx);

// Drops the buffered input (a transport whose channel lost part of a frame).
int GWP_DiscardInput(ContextoGwp* ctx);

// Bytes buffered in the input and output.
size_t GWP_InputLength(const ContextoGwp* ctx);
size_t GWP_OutputLength(const ContextoGwp* ctx);

// Frees the buffers (wiped) and clears the context to state 0.
int GWP_Reset(ContextoGwp* ctx);

// Trace records of the engine (level 50). Frames are traced by size only:
// they carry card data, which never goes to a trace.
inline constexpr const char GWP_TraceMessage_ReadCallback[] = "GWP_TraceMessage_ReadCallback";
inline constexpr const char GWP_TraceMessage_Frame[] = "GWP_TraceMessage_Frame";
inline constexpr int GWP_TRACE_LEVEL = 50;

struct GWP_TRACE_READCALLBACK_T {
  VX_TRACEMSG_TYPE head;   // type name GWP_TraceMessage_ReadCallback
  int error;
  size_t buffered;
  size_t wanted;
};

struct GWP_TRACE_FRAME_T {
  VX_TRACEMSG_TYPE head;   // type name GWP_TraceMessage_Frame
  int direction;           // 0 received, 1 sent
  size_t size;
};

#endif
