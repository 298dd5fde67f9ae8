// The reversal store's earlier file format, read once at start-up and
// carried into the database (zuvnorvask_reenvio_arquivo.h).
//
// File: a 16-byte head ("ZUVREENV", version 1 and the network number, 16-bit
// little-endian each, 4 zero bytes), then records one after the other:
//
//   offset  width  content
//   0       2      "ZR"
//   2       1      kind: 'P' pending reversal, 'T' attempts, 'C' concluded
//   3       1      zero
//   4       4      payload length n (32-bit little-endian)
//   8       n      payload
//   8 + n   8      first 8 bytes of the SHA-256 digest of bytes 0 .. 8 + n
//
//   'P': id (8), time stored (8, seconds since the epoch), company (8),
//        MMDD (4) and NSU (6) of the record's log key, the transaction
//        record (214 bytes, card field zeroed)
//   'T': id (8), attempts made so far (4), time (8)
//   'C': id (8), outcome (1: accepted, 2: expired), time (8)
//   Integers little-endian.
//
// A record counts only when it is whole and its digest matches. Bytes that
// are no whole record are never silently skipped: each such stretch is
// reported, naming the reversal when a 'P' record's fields can still be
// read from it, so that the operator can reverse it by hand.
#ifndef NORVASK_ZUVNORVASK_REENVIO_IMPORTA_H
#define NORVASK_ZUVNORVASK_REENVIO_IMPORTA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_reenvio_pendente.h"

// A stretch of the file that is no whole record. When it begins like a 'P'
// record whose key fields are printable text, they are given (nomeado).
struct TrechoDanificado {
  size_t inicio = 0;
  size_t tamanho = 0;
  bool nomeado = false;
  char empresa[9] = {};
  char mmdd[5] = {};
  char nsu[7] = {};
  char valor[13] = {};
};

struct FormatoAntigo {
  std::vector<ReversaoPendente> pendentes;   // in the file's order
  std::vector<TrechoDanificado> danificados;
};

// Reads a whole file's bytes. False when the bytes hold a head that is not
// this network's store (nothing is read then); a file shorter than the head
// holds no record. Never reads outside the bytes given.
bool le_formato_antigo(const uint8_t* bytes, size_t n, int rede, FormatoAntigo* out);

// The head and the records of the format, for tests and seed files that
// make stores of it.
std::string formato_antigo_cabecalho(int rede);
std::string formato_antigo_registro_p(const ReversaoPendente& p);
std::string formato_antigo_registro_t(uint64_t id, uint32_t total, int64_t agora);
std::string formato_antigo_registro_c(uint64_t id, uint8_t resultado, int64_t agora);

#endif
