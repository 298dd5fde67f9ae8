// The insertion of a transaction into the day's log.
#include "norvask/zuvnorvask_insere.h"

#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_recupera.h"
#include "vxpr/vx_errno.h"

int insere_trn(RegistroTrn* reg, const ExtensaoTrn* ext) {
  const int rc = VX_LogInsereCacheV(nullptr, reg->empresa, nullptr, reg, ext, nullptr, 0, LOG_DEST_NSU_Z, reg->nsu,
                                    LOG_DEST_MMDD_Z, reg->data, LOG_DEST_HHMMSS_Z, reg->hora, 0);
  // This worker owns the record until its step ends: recovery must never
  // take it meanwhile.
  if (rc == VX_SUCCESS)
    recupera_nota_insercao(reg->empresa, reg->data, reg->nsu);
  return rc;
}
