// The terminal's undo of its last transaction (class 2).
#ifndef NORVASK_ZUVNORVASK_DESFAZIMENTO_H
#define NORVASK_ZUVNORVASK_DESFAZIMENTO_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_empresa.h"

// The worker step of class 2 for the company entry e (null: the company is
// not registered, nothing is answered). The search of today's and
// yesterday's log and the reversal run under the transaction's lock
// (zuvnorvask_confirma.h), so an undo and a confirmation of one transaction
// never both act on it.
void trata_desfazimento(EmpresaRede* e, const uint8_t* msg, size_t recebidos);

#endif
