// Host request texts: "buffer=COD_MSG=<code>,BIT_%03d=<value>,..." built
// from the transaction record and the card data, with the two ranges that
// the audit trail must mask (track 2 beyond its first four characters, and
// the PIN digest).
#ifndef NORVASK_MONTAHSBC_H
#define NORVASK_MONTAHSBC_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norvask/zuvnorvask_registros.h"

inline constexpr size_t MSGHOST_MAX = 2000;

// One range of the text to mask: 16-bit start, 16-bit length, a zero byte.
struct FaixaMascara {
  uint8_t inicio[2];
  uint8_t tamanho[2];
  uint8_t zero;
};
static_assert(sizeof(FaixaMascara) == 5);

// The request text. It holds the track: wipe it once sent.
struct MensagemHost {
  char texto[MSGHOST_MAX];
  size_t tamanho;               // characters in texto (NUL-terminated too)
  FaixaMascara mascaras[2];     // [0] bit 35, [1] bit 52; zero when absent
};

// Writes a field's key "BIT_%03d=" into buf and returns it. Every request
// and every answer looks its fields up by this key, several times a sale,
// so the usual keys (0 to 999) are written by hand rather than formatted.
std::string_view chave_bit(int n, char (&buf)[16]);

// Bit 48 of dc: sub-fields of a 3-digit tag, a 3-digit length and the
// value. Returns its length (0: bit 48 is left out); out holds at least 64.
size_t compoe_bit48(const DadosCartao* dc, char* out, size_t tam);

// Whether a value can travel in the host's form body as it stands: no ',',
// '&', '%', '+', control byte or byte of 0x7F and above (values are written
// without escaping, so such a byte would end the item or the form field).
bool valor_host_valido(std::string_view valor);

// Builds the text of a selector (SELETOR_ABERTURA .. SELETOR_AUTORIZACAO).
// dc may be null for the opening, confirmation and reversal (whose bit 90
// comes from the record's NSU, date and time). Fields with an empty value
// are left out; values are written as they stand, without escaping, so a
// value holding ',', '&', '%', '+', a control byte or a byte of 0x7F and
// above refuses the whole text. Returns 1, or 0 for an unknown selector, a
// refused value or a text that would not fit (out then holds nothing).
int monta_msg_host(uint8_t seletor, const RegistroTrn* reg, const DadosCartao* dc,
                   MensagemHost* out);

#endif
