// Host answers: items "KEY=value" separated by ';' ("COD_MSG=0210;BIT_011=
// 000123;..."), parsed into RespostaHost, the TLV content of bit 48, and the
// check of an answer against the request it answers.
#ifndef NORVASK_ROTINASXML_H
#define NORVASK_ROTINASXML_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_registros.h"

// The host answer as the module uses it (1313 bytes, zeroed before parsing).
// Character fields are NUL-terminated.
struct RespostaHost {
  char cod_msg[5];
  char bit3[7];
  char bit11[7];
  char bit13[5];
  char bit12[7];
  char bit39[3];
  char bit41[9];
  char bit42[16];
  char bit52[17];
  char bit127[10];
  char display[150];       // bit 62 of kind 'D', at most 149 characters
  char cupom[999];         // bit 62 of kind 'F', at most 998 characters
  uint8_t tipo_cartao[4];  // bit 48 sub-field 005, 32-bit little-endian
  uint8_t itens_invalidos; // RESP_INVALIDO_* of the fields whose value breaks its character set
  uint8_t r1240[73];
};
static_assert(sizeof(RespostaHost) == 1313);
static_assert(offsetof(RespostaHost, bit3) == 5 && offsetof(RespostaHost, bit11) == 12);
static_assert(offsetof(RespostaHost, bit13) == 19 && offsetof(RespostaHost, bit12) == 24);
static_assert(offsetof(RespostaHost, bit39) == 31 && offsetof(RespostaHost, bit41) == 34);
static_assert(offsetof(RespostaHost, bit42) == 43 && offsetof(RespostaHost, bit52) == 59);
static_assert(offsetof(RespostaHost, bit127) == 76 && offsetof(RespostaHost, display) == 86);
static_assert(offsetof(RespostaHost, cupom) == 236 && offsetof(RespostaHost, tipo_cartao) == 1235);
static_assert(offsetof(RespostaHost, itens_invalidos) == 1239);

// Marks of itens_invalidos: the message code is not four digits; bits 11, 12
// and 13 hold more than digits; bits 39, 41, 42 and 127 more than letters
// and digits. Whole values count, not only the part the record could keep.
enum : uint8_t {
  RESP_INVALIDO_COD_MSG = 1,
  RESP_INVALIDO_BIT11 = 2,
  RESP_INVALIDO_BIT12 = 4,
  RESP_INVALIDO_BIT13 = 8,
  RESP_INVALIDO_BIT39 = 16,
  RESP_INVALIDO_BIT41 = 32,
  RESP_INVALIDO_BIT42 = 64,
  RESP_INVALIDO_BIT127 = 128,
};

int32_t resp_tipo_cartao(const RespostaHost* r);
void resp_poe_tipo_cartao(RespostaHost* r, int32_t v);

// Reads one item of the answer text (texto, tamanho bytes; need not be
// NUL-terminated): campo 0 is the message code ("COD_MSG="), any other the
// field "BIT_%03d=". Items are split at ';' and the key counts only at the
// start of an item (the first such item wins); spaces after it are skipped;
// the value runs to the item's end. At most maximo
// characters are copied into out (which holds maximo + 1) and ended with NUL.
// Returns 1 found, 0 not (out then empty).
int le_campo_resposta(int campo, const char* texto, size_t tamanho, char* out, size_t maximo);

// Parses an answer into resp (zeroed first): message code and bits 3, 11,
// 12, 13, 39, 41, 42, 52, 127, bit 48 through TrataBit48, and bit 62 by its
// kind letter ('F' receipt, 'D' display cut to 149, others ignored); marks
// in itens_invalidos the checked fields whose whole value breaks its
// character set.
void interpreta_resposta(const char* texto, size_t tamanho, RespostaHost* resp);

// Decodes bit 48 (sub-fields of a 3-digit tag, 3-digit length and value):
// tag 005 gives the card kind, 006 is accepted, any other is traced and
// skipped. A text that stops with 7 or more characters left over is traced as
// inconsistent and clears the card kind.
void TrataBit48(RespostaHost* resp, const char* texto, size_t tamanho);

// Checks an answer against its request, built with seletor (SELETOR_*): the
// message code must be the request's plus 10 ("0810", "0210", "0212",
// "0430", "0110"); no checked field may break its character set; bits 11,
// 41, 42 must echo the record; bit 39 must have 2 characters; bit 127 must be
// present unless the answer is a reversal's ("0430"). Only then are bits 13
// and 12 (when of 4 and 6 characters) taken as the record's date and time,
// bit 39 as its response code and bit 127 as its host reference: an invalid
// answer leaves the record untouched. 1 valid, 0 invalid (traced).
int ValidaResp(RegistroTrn* reg, const RespostaHost* resp, uint8_t seletor);

#endif
