// Consistency errors: a request or record that breaks the rules it must
// keep is noted in the audit trail, never answered.
#ifndef BASICO_ERRO_CONSIST_H
#define BASICO_ERRO_CONSIST_H

// Audit text of kind 17 "Erro Consistencia: %s\n".
void erro_consist(const char* texto);

#endif
