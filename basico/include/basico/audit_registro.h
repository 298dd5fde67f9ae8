// Building one audit record as stored in the audit file:
//   [0..1]  length of the rest (total - 2), 16-bit little-endian
//   [2..9]  local time "HH:MM:SS"
//   [10]    audit kind
//   [11..]  data with its masks applied and, for kind 0, " " + source suffix
// The data part would be enciphered by the switch's audit cipher; that cipher
// is the installation's and is not ours, so it is stored in clear and read
// back by tools/zuvaudit.
#ifndef BASICO_AUDIT_REGISTRO_H
#define BASICO_AUDIT_REGISTRO_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vxpr/vx_trace.h"

// One entry of a caller's mask list: every entry wholly inside the data is
// overwritten with '*'.
struct AuditMascara {
  uint16_t offset;
  uint16_t length;
};

enum : uint8_t {
  AUDIT_TEXTO = 0,          // module texts, with the source suffix
  AUDIT_PDV_ENVIADA = '1',  // answer sent to a terminal
  AUDIT_PDV_RECEBIDA = '2', // message received from a terminal
  AUDIT_HOST_ENVIADA = '3', // host message sent
  AUDIT_HOST_RECEBIDA = '4',// host answer received
  AUDIT_ALERTA = 16,        // alert text also kept in the trail
  AUDIT_CONSIST = 17,       // consistency errors and notices
};

// Header bytes before the data part, and the most data one record can hold:
// the 16-bit length field counts everything after itself.
inline constexpr size_t AUDIT_CABECALHO = 11;
inline constexpr size_t AUDIT_MAX_DADOS = 65535 - (AUDIT_CABECALHO - 2);

// The source suffix of a kind-0 record: the frame chain from frame outwards,
// "@c:<module>,s:<function>,f:<file>,l:<line>" with each item only when it
// differs from the frame before; at most 255 characters.
std::string AuditSufixoFonte(const VX_TRACEMSG_SRC* frame);

// Card masks applied to host traffic (kinds '3' and '4'): the middle six
// digits of a card number before '=' and six characters of the track's
// discretionary data after it; and for a track-1 shaped text the digits
// before '^' and half of the name between the two '^'. Bounds are signed so
// that short records cannot make them wrap.
void AuditMascaraCartao(uint8_t* data, size_t length);

// Card masks of host answers (kind '4'), whose layout the trail cannot
// know: every run of 13 or more digits, and every track-shaped text (at
// least 8 digits, '=' or 'D', digits), keeps only its first 6 and last 4
// characters (a track shorter than 13 keeps only its last 4), wherever in
// the answer it stands. Digit groups joined by single spaces or dashes
// ("6036 1234 5678 9012") count as one run when they hold 13 digits or
// more: their first 6 and last 4 digits stay, the separators too. Applied
// before the masks of kinds '3' and '4'.
void AuditMascaraResposta(uint8_t* data, size_t length);

// Builds the whole record into out (which is wiped and reused by the caller).
// hhmmss is the 8-character local time. Data longer than a record can hold is
// cut so that the length field stays exact and the next record still parses.
void AuditMontaRegistro(std::string& out, const char* hhmmss, uint8_t kind, const void* data,
                        size_t length, const AuditMascara* masks, size_t mask_count,
                        const VX_TRACEMSG_SRC* frame);

// One record read back from an audit file.
struct AuditLido {
  char hhmmss[9];
  uint8_t kind;
  const uint8_t* data;   // points into the caller's bytes
  size_t length;
};

// Reads the record at the start of bytes; false when fewer bytes remain than
// the record announces (a file cut by a crash ends there).
bool AuditLeRegistro(const uint8_t* bytes, size_t n, size_t* used, AuditLido* out);

#endif
