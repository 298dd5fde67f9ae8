// Transaction records of the module's tests.
#include "testsupport/registro_trn.h"

#include <cstring>

namespace testsupport {

RegistroTrn RegistroTrnTeste(uint8_t tipo) {
  // Zero-initialised, so every field not set below, and the tail of each text field, is zero.
  RegistroTrn r{};
  // strcpy also writes the terminator, so each field must hold its text plus one byte.
  std::strcpy(r.terminal, "TERM0001");
  // canal gets exactly 3 bytes and no terminator of its own.
  std::memcpy(r.canal, "042", 3);
  r.sequencia = 7;
  std::strcpy(r.empresa, "EMPR0001");
  std::strcpy(r.estab, "123456789012345");
  std::strcpy(r.nsu, "000123");
  r.tipo = tipo;
  r.status = TRN_EM_ANDAMENTO;
  std::strcpy(r.cod_proc, "002000");
  std::strcpy(r.modo_entrada, "021");
  std::strcpy(r.valor, "000000001500");
  poe16(r.rede, NORVASK_REDE);
  return r;
}

}  // namespace testsupport
