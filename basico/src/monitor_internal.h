// Writers behind the base library's trace handler. Internal to basico.
#ifndef BASICO_MONITOR_INTERNAL_H
#define BASICO_MONITOR_INTERNAL_H

#include "basico/monitor.h"

namespace monitor {
// Appends one audit record; answers a runtime code (never fails its caller).
int GravaAudit(const VX_TRACEMSG* record, const TRACE_GRAVAAUDIT_T* audit);
// Drops one 264-byte alert file for the operator console.
int EscreveMensagem(const char* text);
// Closes the audit file and forgets its state (tests).
void AuditReinicia();
}  // namespace monitor

#endif
