// Consistency errors, noted in the audit trail.
#include "basico/erro_consist.h"

#include "basico/audit_registro.h"
#include "basico/monitor.h"

void erro_consist(const char* texto) {
  VX_AuditTextoF(AUDIT_CONSIST, "BASICO", "erro_consist", "basico\\rot_aux", __LINE__, "Erro Consistencia: %s\n",
                 texto ? texto : "");
}
