// The terminal's undo request.
#include "norvask/zuvnorvask_desfazimento.h"

#include "norvask/zuvnorvask_confirma.h"

void trata_desfazimento(EmpresaRede* e, const uint8_t* msg, size_t recebidos) {
  // The main loop registered the company before starting this worker; an
  // entry is always there, but a company that is not stays unanswered.
  if (e == nullptr) return;
  DesfazUltimaTransacao(msg, recebidos, nullptr);
}
