// The module's metrics over HTTP: config/norvask.ini [Metricas] Endereco,
// read once at start-up. Empty or absent (the default): no listener. An
// address that is not "IPV4:PORT" or "[IPV6]:PORT", or one that cannot be
// bound, is an operator alert and the module goes on without metrics; the
// counting goes on all the same (it costs nothing worth saving).
#ifndef NORVASK_ZUVNORVASK_METRICAS_SERVIDOR_H
#define NORVASK_ZUVNORVASK_METRICAS_SERVIDOR_H

inline constexpr const char METRICAS_SECAO[] = "Metricas";
inline constexpr const char METRICAS_CHAVE[] = "Endereco";

// Start-up: binds the module's sources (companies, workers, reversals
// pending, the audit trail's counts) and the process start time, then
// listens when an address is set. ini: NORVASK_INI when null. True when a
// listener runs.
bool metricas_inicia(const char* ini = nullptr);

#endif
