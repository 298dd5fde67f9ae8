// The audit trail's periodic flush: a thread of its own, started once, that
// writes out buffered audit records once they are due, so that a module
// idle after a burst of records still has them on disk within about 10 s.
// It holds nothing but the audit writer's own lock, briefly, and lives as
// long as the process (the process ends with _exit, never joining it).
#include <atomic>

#include "basico/monitor.h"
#include "vxpr/vx_thread.h"

namespace {

constexpr int kPassoMs = 500;

std::atomic<bool> g_iniciada{false};

int Descarga(void*) {
  for (;;) {
    VX_Sleep(kPassoMs);
    VX_AuditDescarregaVencida();
  }
  return 0;
}

}  // namespace

int VX_AuditDescargaPeriodicaInicia() {
  if (g_iniciada.exchange(true)) return VX_SUCCESS;
  const int rc = VX_ThreadInit(nullptr, Descarga, nullptr, nullptr);
  if (rc != VX_SUCCESS) g_iniciada.store(false);
  return rc;
}
