// The base library's trace handler: turns trace records into audit records
// and operator alerts. Every module thread reports through the functions
// below; none of them ever fails its caller.
#ifndef BASICO_MONITOR_H
#define BASICO_MONITOR_H

#include <cstddef>
#include <cstdint>

#include "basico/audit_registro.h"
#include "vxpr/vx_trace.h"

inline constexpr const char TRACE_GRAVAAUDIT[] = "TRACE_GRAVAAUDIT";
inline constexpr const char TRACE_ESCREVEMENSAGEM[] = "TRACE_ESCREVEMENSAGEM";

// Type part of an audit record (head.frame is the caller's source frame).
struct TRACE_GRAVAAUDIT_T {
  VX_TRACEMSG_TYPE head;
  uint8_t kind;
  const void* data;
  size_t length;
  const AuditMascara* masks;
  size_t mask_count;
};

// Type part of an alert.
struct TRACE_ESCREVEMENSAGEM_T {
  VX_TRACEMSG_TYPE head;
  const char* text;
};

// Identity of this process, used to name audit files and sign alerts. A
// module declares its own name ("Norvask") with its network number before
// the start-up, which then sets only the network number from its record.
void VX_BasicoIdentidadeDefine(int rede, const char* nome_modulo);
void VX_BasicoRedeDefine(int rede);
int VX_BasicoRede();
const char* VX_BasicoNomeModulo();

// True when the environment variable ZUTRACE is "ON": the handler then
// also writes what it reports to the console.
bool console_ativo();

// Installs the handler under the empty name (replacing the runtime's
// default handler). Returns a runtime code.
int VX_BasicoTraceInstala();

// Audit record of a kind with the caller's mask list.
void VX_AuditGrava(uint8_t kind, const void* data, size_t length, const AuditMascara* masks,
                   size_t mask_count, const char* module, const char* function, const char* file,
                   int line);
// Audit text; length SIZE_MAX means up to the NUL.
void VX_AuditTexto(uint8_t kind, const char* text, size_t length, const char* module,
                   const char* function, const char* file, int line);
// printf-style audit text, formatted up to 512 characters.
void VX_AuditTextoF(uint8_t kind, const char* module, const char* function, const char* file,
                    int line, const char* format, ...) __attribute__((format(printf, 6, 7)));
// Operator alert (a message file for the switch's console).
void VX_Alerta(const char* module, const char* function, const char* file, int line, const char* text);
// Audit text of kind 16, then the alert.
void VX_AlertaAudit(const char* module, const char* function, const char* file, int line,
                    const char* text);

// Writes everything the audit trail holds to disk; for ends of the process.
void VX_AuditDescarrega();

// Writes out records that wait in the audit trail's buffer when the last
// flush is at least 10 s old (or the clock went back). True when it
// flushed. Called periodically, it bounds how long a record written before
// an idle time stays in memory.
bool VX_AuditDescarregaVencida();

// Starts, once per process, a thread that calls VX_AuditDescarregaVencida
// every half second for the life of the process. A runtime code.
int VX_AuditDescargaPeriodicaInicia();

// Audit records written since the start, and records lost because the
// trail could not be written (a trail switched off loses none). Any thread.
void VX_AuditContadores(uint64_t* gravados, uint64_t* falhas);

// Hooks for tests: the handler's view of "now" (seconds since the epoch).
void VX_AuditRelogioTeste(long (*agora)());

#endif
