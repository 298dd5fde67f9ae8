// The terminal's undo of its last transaction (class 2).
#ifndef NORVASK_ZUVNORVASK_DESFAZIMENTO_H
#define NORVASK_ZUVNORVASK_DESFAZIMENTO_H

#include <cstdint>

#include "norvask/zuvnorvask_empresa.h"

// Searches today's log of the company, then yesterday's, backwards for the
// terminal's last transaction (not an opening) and reverses it when it
// waits for confirmation and the request's sequence byte follows the
// record's. Every search it starts is ended on every path.
void trata_desfazimento(EmpresaRede* e, const uint8_t* msg);

#endif
