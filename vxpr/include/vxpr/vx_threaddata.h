// Per-thread data of the runtime: one block per thread, reached through one
// thread-local slot. Threads the runtime starts get theirs at start; other
// threads (the main thread included) take one of 8 spare blocks on first
// need, and a ninth such thread gets none.
#ifndef VXPR_VX_THREADDATA_H
#define VXPR_VX_THREADDATA_H

#include "vxpr/vx_trace.h"

enum VX_THREAD_KIND : int {
  VX_THREAD_FOREIGN = 0,
  VX_THREAD_MAIN = 1,      // the registered main thread
  VX_THREAD_RUNTIME = 2,   // started by VX_ThreadInit
  VX_THREAD_HOOKED = 3,    // started by VX_ThreadInit through a start hook
};

struct VX_THREAD_EXIT;     // exit handler list node, owned by the thread layer

// How a block came to its thread (VX_THREAD_DATA::spare).
enum : int {
  VX_THREAD_DATA_OWN = 0,       // allocated for a runtime thread, freed at its end
  VX_THREAD_DATA_SPARE = 1,     // one of the 8 spares, returned at thread end
  VX_THREAD_DATA_BORROWED = 2,  // on the borrower's stack for one dispatch
};

inline constexpr int VX_THREAD_DATA_SPARES = 8;

struct VX_THREAD_DATA {
  int kind;                      // VX_THREAD_KIND
  VX_THREAD_EXIT* exit_handlers; // run last-in first-out when a runtime thread ends
  VX_TRACEMSG_SRC* frame_top;    // innermost source frame
  int dispatching;               // set while this thread runs VX_TraceDispatch
  int spare;                     // VX_THREAD_DATA_OWN, _SPARE or _BORROWED
};

// The calling thread's block, taking a spare one when create is true and the
// thread has none; null when none can be had.
VX_THREAD_DATA* VX_ThreadDataGet(bool create);

// Gives a runtime thread its own block (called by the thread layer at the
// start of a thread it started); returns null on allocation failure.
VX_THREAD_DATA* VX_ThreadDataAttach(int kind);

// Releases the calling thread's block (own or spare) at thread end. Blocks
// still held when a thread ends are released by the runtime anyway, so a
// foreign thread's spare goes back to the pool without any call.
void VX_ThreadDataRelease();

// For the trace dispatcher only: lends block (on the caller's stack, spare
// field VX_THREAD_DATA_BORROWED) to a thread that has no block, until
// VX_ThreadDataReturn. False when the thread already has one or the slot
// cannot be set.
bool VX_ThreadDataBorrow(VX_THREAD_DATA* block);
void VX_ThreadDataReturn(VX_THREAD_DATA* block);

#endif
