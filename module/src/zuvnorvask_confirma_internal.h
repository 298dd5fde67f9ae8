// What the confirmation steps share with the undo request: the program's
// own pieces in place of an apoio's null members, and the read and rewrite
// of a transaction's record under its key. Internal to the module.
#ifndef NORVASK_SRC_ZUVNORVASK_CONFIRMA_INTERNAL_H
#define NORVASK_SRC_ZUVNORVASK_CONFIRMA_INTERNAL_H

#include <cstdint>

#include "basico/interpdv.h"
#include "norvask/zuvnorvask_confirma.h"

namespace confirma {

// The apoio with every null member replaced by the program's own.
struct Apoio {
  const InfoHttp* info;
  EnviaPdvFn envia;
  bool (*empresa_registrada)(const char empresa[8]);
  int (*host_confirma)(const InfoHttp*, RegistroTrn*);
  int (*host_desfaz)(const InfoHttp*, RegistroTrn*);

  explicit Apoio(const ApoioConfirmacao* a);

  // The reversal of the record kept under (mmdd, nsu), whose status the
  // caller has set: the record is rewritten with it before the first post
  // (write-ahead), then posted. A given exchange is posted as it is; the
  // program's own goes through the store of unacknowledged reversals, which
  // keeps it until the host takes it (and is written before the record).
  // A failed write-ahead is traced with erro_regrava; the posts still
  // happen.
  int desfaz(RegistroTrn* reg, const char* mmdd, const char* nsu) const;
};

inline const MensagemPdv* Msg(const uint8_t* m) { return reinterpret_cast<const MensagemPdv*>(m); }

// Reads the record under the key and checks that it belongs to this
// company and network: the log's slot is found by the NSU alone, so a
// reference with another company's NSU must not reach that transaction.
bool LeRegistro(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg);

// Rewrites the record under the key it was inserted with.
int Regrava(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg);

// Rewrites the record under (company of reg, mmdd, nsu) before a
// reversal's first post; a failure is traced ("Erro regrava antes do
// desfazimento"). The log's code.
int GravaAntesDosPosts(RegistroTrn* reg, const char* mmdd, const char* nsu);

// The company code of the request as a NUL-terminated text.
void EmpresaDe(const uint8_t* msg, char empresa[9]);

}  // namespace confirma

#endif
