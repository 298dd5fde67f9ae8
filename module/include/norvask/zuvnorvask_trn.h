// The financial requests of a terminal (class 1, codes other than 1 to 4):
// validation, the log record, the host exchange and the answers when the
// exchange cannot be made.
#ifndef NORVASK_ZUVNORVASK_TRN_H
#define NORVASK_ZUVNORVASK_TRN_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_empresa.h"

// msg holds recebidos bytes (at least the header). *abriu tells whether the
// company's host opening ran in this step.
void trata_trn_pdv(EmpresaRede* e, const uint8_t* msg, size_t recebidos, bool* abriu);

#endif
