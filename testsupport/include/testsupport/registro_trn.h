// Transaction records for the module's tests.
#ifndef TESTSUPPORT_REGISTRO_TRN_H
#define TESTSUPPORT_REGISTRO_TRN_H

#include <cstdint>

#include "norvask/zuvnorvask_registros.h"

namespace testsupport {

// A financial record of the tests' terminal ("TERM0001", channel "042",
// sequence 7) and company ("EMPR0001", establishment "123456789012345"):
// NSU "000123", processing code "002000", entry mode "021", amount
// "000000001500", network 263, status 1 (in progress). A test sets what it
// is about on top.
RegistroTrn RegistroTrnTeste(uint8_t tipo = TIPO_VENDA);

}  // namespace testsupport

#endif
