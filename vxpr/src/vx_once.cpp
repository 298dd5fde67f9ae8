// Call-once. All once-functions of the process run one at a time under one
// recursive runner lock; the state words are read and written only under
// the runtime's global mutex, which is never held while a function runs (a
// once-function may itself use anything the global mutex guards).
//
// State: 0 not run, 2 running, 1 done. Only the thread that holds the runner
// lock can find a state at 2, and then it is inside that very function.
#include "vx_sync_internal.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

namespace {

constexpr const char kSource[] = "vxpr\\src\\vx_once";
enum : VX_ONCE { kNotRun = 0, kDone = 1, kRunning = 2 };

constinit VX_MUTEX g_runner;  // static kind: recursive from its first lock

VX_ONCE ReadState(const VX_ONCE* state) {
  VX_MutexLock(VX_MutexGlobal());
  VX_ONCE value = *state;
  VX_MutexUnlock(VX_MutexGlobal());
  return value;
}

}  // namespace

int VX_Once(void (*function)(void), VX_ONCE* state) {
  VX_FRAME(kModule, "VX_Once", kSource);
  if (function == nullptr || state == nullptr) return VX_EINVAL;
  VX_ONCE seen = ReadState(state);
  if (seen == kDone) return VX_FINISHED;
  if (seen != kNotRun && seen != kRunning) return VX_EINVAL;

  int rc = VX_MutexLock(&g_runner);
  if (rc != VX_SUCCESS) return rc;
  VX_MutexLock(VX_MutexGlobal());
  seen = *state;
  if (seen == kNotRun) *state = kRunning;
  VX_MutexUnlock(VX_MutexGlobal());

  if (seen == kNotRun) {
    function();
    VX_MutexLock(VX_MutexGlobal());
    *state = kDone;
    VX_MutexUnlock(VX_MutexGlobal());
    rc = VX_SUCCESS;
  } else {
    rc = seen == kDone ? VX_FINISHED : seen == kRunning ? VX_EDEADLK : VX_EINVAL;
  }
  VX_MutexUnlock(&g_runner);
  return rc;
}
