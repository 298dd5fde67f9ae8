// Message queues: whole messages between processes on one machine. A queue
// has one reading process, which creates it, and any number of writing
// processes, which open it by name. Each queue runs a frame engine (gwp)
// over a datagram channel with one of two framings (msgqueue_framing.h).
//
// Names use '/' as separator ("Zuvan/queues/pdvwr.7b") and may not hold
// < > " : | ? *; the platform name "\\.\mailslot\" + name (every '/' as '\')
// may be at most 64 characters.
//
// A queue object has no lock: one thread reads a reader queue (or, with
// the reading turn below, one thread at a time), and the writers of a
// writer queue are serialised by their caller. Only VX_MsgQueueWake and
// VX_MsgQueueWaitTurn may be called from other threads.
#ifndef BIBLZUVAN_MSGQUEUE_H
#define BIBLZUVAN_MSGQUEUE_H

#include <cstddef>
#include <cstdint>

#include "biblzuvan/msgqueue_framing.h"

struct FilaMsg;

// Control values of VX_MsgQueueWriteControl.
enum : int {
  VX_MSGQUEUE_PRESENCE_REQUEST = 4096,  // kind 252
  VX_MSGQUEUE_PRESENCE_ANSWER = 8192,   // kind 253
};

inline constexpr size_t VX_MSGQUEUE_NAME_MAX = 64;

// Creates the queue as its reader. VX_EEXIST while another reader holds it.
int VX_MsgQueueCreate(FilaMsg** queue, const char* name, uint32_t mode);

// Opens an existing queue as a writer; VX_ENOENT while its reader has not
// created it.
int VX_MsgQueueOpen(FilaMsg** queue, const char* name, uint32_t mode);

int VX_MsgQueueClose(FilaMsg* queue);

// Waits for one message. VX_NEGREQUEST (length 0) for a presence request;
// presence answers are skipped. A message longer than size delivers size
// bytes, *length = size and VX_EMSGSIZE. VX_EINTR when the wake-up event
// ended the wait.
int VX_MsgQueueRead(FilaMsg* queue, void* buffer, size_t size, size_t* length);

// Sends one message (at most MQ_MAX_MESSAGE bytes).
int VX_MsgQueueWrite(FilaMsg* queue, const void* message, size_t length);

// Sends an empty control message: VX_MSGQUEUE_PRESENCE_REQUEST or _ANSWER.
// VX_ENOSYS on a legacy queue.
int VX_MsgQueueWriteControl(FilaMsg* queue, int control);

// Sets a reader queue's wake-up event: the current or next read answers
// VX_EINTR. For stopping a reading thread from another thread.
int VX_MsgQueueWake(FilaMsg* queue);

// The reading turn of a reader queue shared by a pool of threads: any
// number wait at once, one is woken per datagram arriving (or per wake-up),
// and the turn is held by one thread at a time, which reads with
// VX_MsgQueueRead and then gives it back. VX_SUCCESS: the caller holds the
// turn; VX_ETIMEDOUT: nothing came in timeout_ms (-1: no limit).
int VX_MsgQueueWaitTurn(FilaMsg* queue, int timeout_ms);

// Gives the turn back; a message already buffered in the queue object
// wakes the next waiter although its datagram has been taken.
int VX_MsgQueueReleaseTurn(FilaMsg* queue);

// Largest datagram the queue sends now (16384, halved after refusals).
size_t VX_MsgQueuePieceLimit(const FilaMsg* queue);

#endif
