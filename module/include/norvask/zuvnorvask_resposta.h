// The module's answers to the terminal built from the request's header:
// short answers (display text and answer block), header-only answers and
// the opening broadcast. Building is separate from sending so that every
// answer can be checked byte for byte; the send goes through the terminal
// queue's EnviaMensagemPdv, passed in as envia.
#ifndef NORVASK_ZUVNORVASK_RESPOSTA_H
#define NORVASK_ZUVNORVASK_RESPOSTA_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_registros.h"

// Sends one answer of n bytes; returns a runtime code (0 sent).
using EnviaPdvFn = int (*)(void* msg, size_t n);

// Size of the 'H' field's answer block.
inline constexpr size_t RESP_BLOCO = 85;

// Short answer: the request's 30-byte header with byte 2 = codigo, a 'D'
// field with texto (cut at 254 characters), an 'H' field of 85 bytes (the two
// characters of resposta, then zeros); data length = length(texto) + 89.
// Returns the bytes written to out (30 + data length), 0 when tam_out is too
// small. req holds at least the 30-byte header.
size_t monta_resposta_pdv(uint8_t* out, size_t tam_out, uint8_t codigo, const char* texto,
                          const char* resposta, const uint8_t* req);

// Builds the short answer and sends it with envia. Returns envia's result, or
// -1 when nothing could be built or envia is null.
int responde_pdv(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req,
                 EnviaPdvFn envia);

// Header-only answer: the request's header with byte 2 = 0 and data length 0.
// Writes 30 bytes.
size_t monta_resposta_cabecalho(uint8_t out[30], const uint8_t* req);

// Opening broadcast: header all zero except byte 3 = 254 and the company
// "********", one 'y' field "1;4;", data length 6. Writes 36 bytes.
size_t monta_difusao_abertura(uint8_t out[36]);

#endif
