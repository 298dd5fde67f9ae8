// Thread-local slots over pthread keys.
#include <pthread.h>

#include "vx_sync_internal.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_trace.h"

using namespace vx::sync;

namespace {
constexpr const char kSource[] = "vxpr\\src\\vx_tls";
}  // namespace

// Creates a key with no destructor, so a value still in the slot when a thread exits is not
// released through the key. A null slot pointer is rejected before any system call, and a failing
// pthread call is reported through VX_SYSFAIL.
int VX_TlsAlloc(VX_TLS* slot) {
  VX_FRAME(kModule, "VX_TlsAlloc", kSource);
  if (slot == nullptr) return VX_EINVAL;
  int e = pthread_key_create(slot, nullptr);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_TlsAlloc", "pthread_key_create", e));
  return VX_SUCCESS;
}

int VX_TlsFree(VX_TLS slot) {
  VX_FRAME(kModule, "VX_TlsFree", kSource);
  int e = pthread_key_delete(slot);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_TlsFree", "pthread_key_delete", e));
  return VX_SUCCESS;
}

// Pushes no trace frame and reports nothing; a slot never set in the calling thread reads back as
// null.
int VX_TlsGet(VX_TLS slot, void** value) {
  if (value == nullptr) return VX_EINVAL;
  *value = pthread_getspecific(slot);
  return VX_SUCCESS;
}

// Unlike VX_TlsGet, a failure here is reported through VX_SYSFAIL.
int VX_TlsSet(VX_TLS slot, void* value) {
  int e = pthread_setspecific(slot, value);
  if (e != 0) return NonZero(VX_SYSFAIL(kModule, "VX_TlsSet", "pthread_setspecific", e));
  return VX_SUCCESS;
}
