// Searches over one day of the transaction log: forwards or backwards, for
// one company or for every company configured in the switch. A search keeps
// its current file open (without lock) between calls.
#ifndef BASICO_BUSCA_H
#define BASICO_BUSCA_H

#include "basico/nbibllog.h"

// empresa null: every company ("????????.cnf" in config/), records not
// filtered by company. nsu_inicio null: from the end (backwards) or from
// the first record (forwards); else forwards from that NSU, returning it
// first unless pula_inicio.
int VX_LogIniciaBusca(LogHandle* handle, BuscaLog** busca, const char* empresa,
                      const char* subchave, const char* mmdd, const char* nsu_inicio, int para_tras,
                      int pula_inicio);
// Next matching record; VX_FINISHED at the end.
int VX_LogLeBusca(LogHandle* handle, BuscaLog* busca, void* principal, void* extensao);
// Rewrites the search's current record (with locks, as VX_LogGravaCache).
int VX_LogGravaBusca(LogHandle* handle, BuscaLog* busca, void* principal, const void* extensao,
                     uint32_t flags);
int VX_LogFinalizaBusca(LogHandle* handle, BuscaLog* busca);
// NSU (6 digits and NUL) of the search's current record.
const char* VX_LogBuscaNsu(const BuscaLog* busca);

// Module wrappers on the default handle: 0 a record, 2 the end, 1 any other error.
int VX_LogIniciaBuscaPadrao(BuscaLog** busca, const char* empresa, const char* mmdd, int para_tras);
int VX_LogLeBuscaPadrao(BuscaLog* busca, void* principal, void* extensao);
int VX_LogGravaBuscaPadrao(BuscaLog* busca, void* principal, const void* extensao);
int VX_LogFinalizaBuscaPadrao(BuscaLog* busca);

#endif
