// The module's trace texts, written to the audit trail.
#include "norvask/zuvnorvask_trace.h"

#include <cstdint>

#include "basico/audit_registro.h"
#include "basico/monitor.h"

void norvask_trace(const char* funcao, const char* unidade, int linha, const char* texto) {
  VX_AuditTexto(AUDIT_TEXTO, texto, SIZE_MAX, "ZUVNORVASK", funcao, unidade, linha);
}
