// One reversal waiting for the host's acknowledgement, as the store keeps
// it (zuvnorvask_reenvio_arquivo.h) and its earlier file format held it
// (zuvnorvask_reenvio_importa.h).
#ifndef NORVASK_ZUVNORVASK_REENVIO_PENDENTE_H
#define NORVASK_ZUVNORVASK_REENVIO_PENDENTE_H

#include <cstdint>

#include "norvask/zuvnorvask_registros.h"

struct ReversaoPendente {
  uint64_t id = 0;
  int64_t guardado = 0;      // when it was stored, seconds since the epoch
  char empresa[9] = {};      // log key: company, insertion MMDD, NSU
  char mmdd[5] = {};
  char nsu[7] = {};
  RegistroTrn reg{};         // what the reversal is built from; card field zero
  uint32_t tentativas = 0;   // posts made so far
  int64_t ultima = 0;        // time of the last post (0: none yet)
  bool duravel = false;      // the database holds it as memory does
};

// Outcomes of a concluded reversal.
enum : uint8_t {
  REENVIO_ACEITO = 1,
  REENVIO_EXPIRADO = 2,
};

#endif
