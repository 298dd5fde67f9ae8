// Card data kept by a transaction: the masked card number of the record and
// the PIN digest sent to the host in place of the PIN.
#ifndef NORVASK_ZUVNORVASK_CARTAO_H
#define NORVASK_ZUVNORVASK_CARTAO_H

#include <cstddef>

#include "norvask/zuvnorvask_registros.h"

// Masks a card number in place: one of 13 characters or more keeps its
// first 6 and last 4 characters, a shorter one only its last 4; every other
// character becomes '*'.
inline constexpr size_t CARTAO_MIN_MASCARA_6_4 = 13;
void mascara_cartao(char* cartao, size_t largura);

// The separator between a track's card number and the rest: '=' or, as some
// readers write it, 'D'.
inline bool separador_trilha(char c) { return c == '=' || c == 'D'; }

// Clear card number for opening the PIN block, taken from the track (the
// record holds only the masked one): up to the separator or 19 characters.
void cartao_da_trilha(const char* trilha2, char cartao[20]);

// Opens a PIN field into its clear digits (at most 8, NUL-terminated in
// claro). cartao is the clear card number. Returns 1, or 0 when the field
// cannot be opened.
using AbreSenhaFn = int (*)(const char* empresa, const char* terminal, const char* cartao,
                            const char* pin, char claro[9]);

// PIN digest: when dc->pin is not empty, opens it with abre and stores the
// MD5 of the clear digits as 32 upper-case hexadecimal characters in
// dc->digest_pin. Returns 1 (also for an empty PIN field), 0 when the field
// could not be opened or digested (the digest then stays empty). Every
// buffer that held the clear PIN or card number is wiped.
int calcula_digest_pin(DadosCartao* dc, const RegistroTrn* reg, AbreSenhaFn abre);

// MD5 of n bytes as 32 upper-case hexadecimal characters and a NUL.
int md5_hex(const void* dados, size_t n, char hex[33]);

#endif
