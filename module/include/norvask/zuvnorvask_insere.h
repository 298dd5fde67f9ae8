// The insertion of a transaction into the day's transaction log.
#ifndef NORVASK_ZUVNORVASK_INSERE_H
#define NORVASK_ZUVNORVASK_INSERE_H

#include "norvask/zuvnorvask_registros.h"

// Inserts a transaction into the day's log on the default handle: the log
// gives the record its NSU, its date "MMDD" (the key a later rewrite needs)
// and its time. VX_SUCCESS or the log's error.
int insere_trn(RegistroTrn* reg, const ExtensaoTrn* ext);

#endif
