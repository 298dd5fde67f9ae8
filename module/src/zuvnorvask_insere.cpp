// The insertion of a transaction into the day's log.
#include "norvask/zuvnorvask_insere.h"

#include "basico/nbibllog.h"

int insere_trn(RegistroTrn* reg, const ExtensaoTrn* ext) {
  return VX_LogInsereCacheV(nullptr, reg->empresa, nullptr, reg, ext, nullptr, 0, LOG_DEST_NSU_Z, reg->nsu,
                            LOG_DEST_MMDD_Z, reg->data, LOG_DEST_HHMMSS_Z, reg->hora, 0);
}
