// Datagram queues with the semantics of a mailslot: one reading process
// creates a queue by name, any number of writers open it by name, one write is
// one datagram, and a datagram is read whole or not at all.
//
// A queue is an AF_UNIX SOCK_DGRAM socket bound to a file in the queue
// directory: $ZUVAN_QUEUE_DIR, or /tmp/zuvan-queues when unset (created with
// mode 0700 when missing). A reader accepts only a directory that is no
// link, belongs to its user and grants nothing to group or others (EPERM). A name may carry the "\\.\mailslot\" prefix; the rest is folded to
// ASCII lower case (mailslot names ignore case), '/' and '\' are the same
// separator, and the whole name becomes one flat file name: bytes outside
// [a-z0-9._-] and a leading '.' are written as %xx (so "Zuvan/queues/pdvwr.7b"
// is the file "zuvan%5cqueues%5cpdvwr.7b").
//
// Buffering. A mailslot keeps every datagram until its reader takes it, while
// a Linux datagram socket queues only a few. Each reader therefore owns a
// draining thread that moves datagrams from the socket into an in-process
// queue once the reading thread has stayed away from the queue (no read begun,
// none waiting) for a short grace period (2 ms); a reader that keeps coming
// back takes datagrams from the socket itself, so it costs no extra thread
// hop and writers wait for a place at most that long. When even the in-process queue is full (64 MiB),
// writers wait for room with a time-out instead of losing the datagram.
//
// Every function returns 0 or a Linux errno number.
#ifndef MAILSLOT_MAILSLOT_H
#define MAILSLOT_MAILSLOT_H

#include <cstddef>

inline constexpr size_t MS_MAX_DATAGRAM = 16384;
inline constexpr int MS_DEFAULT_WRITE_TIMEOUT_MS = 10000;

struct MS_READER;
struct MS_WRITER;

// The queue directory in use ($ZUVAN_QUEUE_DIR or the default).
const char* MS_QueueDir();

// The socket path for a name (what MS_CreateReader binds). ENAMETOOLONG when
// the path does not fit a socket address, EINVAL for an empty name.
int MS_PathFor(const char* name, char* path, size_t path_size);

// Creates the queue. EPERM when the queue directory is not the user's own
// and closed to others; EEXIST when a live reader holds the name already; a
// file left by a reader that died is replaced. Datagrams longer than
// max_datagram (at most MS_MAX_DATAGRAM) are refused to the reader.
int MS_CreateReader(const char* name, size_t max_datagram, MS_READER** out);

// Takes the next datagram into buf. Waits up to timeout_ms (-1: no limit).
//   0          a datagram of *len bytes is in buf
//   EINTR      the wake-up event is set; reading it resets it
//   EMSGSIZE   the datagram was longer than the maximum or than capacity; it
//              is consumed and *len holds its real size
//   ETIMEDOUT  nothing arrived in time
// Only one thread may read a queue.
int MS_Read(MS_READER* r, void* buf, size_t capacity, size_t* len, int timeout_ms);

// Sets the wake-up event (manual reset): the current or next MS_Read answers
// EINTR. Any thread may call it.
int MS_Wake(MS_READER* r);

// The reading turn, for a pool of threads of which any may read next. Any
// number of threads may wait for it at once; the kernel wakes one of them
// per datagram arriving (or per wake-up, or per datagram the draining
// thread took), and the turn goes to at most one thread at a time. Its
// holder reads with MS_Read (which may still wait, as any reader does) and
// gives the turn back; an idle thread thus sleeps once per message, where
// a reader that hands its place on would wake another thread.
//   0          the caller holds the turn: something may be ready to read,
//              or the wake-up event is set
//   ETIMEDOUT  nothing came in timeout_ms (-1: no limit)
int MS_WaitTurn(MS_READER* r, int timeout_ms);

// Gives the turn back. more: the holder still has input of its own to be
// read (a message buffered above this layer), so a waiting thread is woken
// for it even though the socket may be empty.
int MS_ReleaseTurn(MS_READER* r, bool more);

// Stops the draining thread, drops undelivered datagrams (wiped) and removes
// the name.
void MS_CloseReader(MS_READER* r);

// Opens a queue for writing. ENOENT while no reader has created the name.
int MS_OpenWriter(const char* name, MS_WRITER** out);

// Sends one datagram; *written is its size on success. EMSGSIZE above the
// writer's limit; ETIMEDOUT when the reader had no room for the whole write
// time-out; ECONNREFUSED once the reader is gone. Never raises SIGPIPE.
int MS_Write(MS_WRITER* w, const void* bytes, size_t n, size_t* written);

// Largest datagram this writer sends (default MS_MAX_DATAGRAM); models a
// mailslot that takes smaller messages.
int MS_SetWriteLimit(MS_WRITER* w, size_t limit);
int MS_SetWriteTimeout(MS_WRITER* w, int timeout_ms);

void MS_CloseWriter(MS_WRITER* w);

#endif
