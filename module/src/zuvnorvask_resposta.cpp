// Answers to the terminal built from the request's header.
#include "norvask/zuvnorvask_resposta.h"

#include <cstring>

#include "basico/servico.h"

// The text is cut at 254 characters. The result is 0 when out or req is null or out is too small.
// Otherwise the request's header is copied, with the code at byte 2 and the data length dados
// written at offset 28.
size_t monta_resposta_pdv(uint8_t* out, size_t tam_out, uint8_t codigo, const char* texto,
                          const char* resposta, const uint8_t* req) {
  if (texto == nullptr) texto = "";
  size_t nt = strnlen(texto, 254);
  size_t dados = nt + 2 + RESP_BLOCO + 2;
  if (out == nullptr || req == nullptr || tam_out < MSGPDV_CABECALHO + dados) return 0;
  std::memcpy(out, req, MSGPDV_CABECALHO);
  out[2] = codigo;
  poe16(out + 28, static_cast<uint16_t>(dados));
  uint8_t* p = out + MSGPDV_CABECALHO;
  p += grava_campo_resposta(p, 'D', texto, nt);
  uint8_t bloco[RESP_BLOCO] = {};
  // Only the first two characters of resposta enter the zeroed block.
  if (resposta != nullptr) std::memcpy(bloco, resposta, strnlen(resposta, 2));
  p += grava_campo_resposta(p, 'H', bloco, sizeof bloco);
  return static_cast<size_t>(p - out);
}

int responde_pdv(uint8_t codigo, const char* texto, const char* resposta, const uint8_t* req,
                 EnviaPdvFn envia) {
  // The buffer is sized for the longest text, so building fails only on a null request; -1 then,
  // or when there is no sender.
  uint8_t msg[MSGPDV_CABECALHO + 254 + 2 + RESP_BLOCO + 2];
  size_t n = monta_resposta_pdv(msg, sizeof msg, codigo, texto, resposta, req);
  if (n == 0 || envia == nullptr) return -1;
  return envia(msg, n);
}

// A bare acceptance: the request's header with data length 0.
size_t monta_resposta_cabecalho(uint8_t out[30], const uint8_t* req) {
  std::memcpy(out, req, MSGPDV_CABECALHO);
  out[2] = RESP_ACEITA;
  poe16(out + 28, 0);
  return MSGPDV_CABECALHO;
}

// A fixed 36-byte broadcast: a zeroed header with 254 at byte 3, eight '*' from byte 20 and data
// length 6, then a 'y' field of "1;4;".
size_t monta_difusao_abertura(uint8_t out[36]) {
  std::memset(out, 0, 36);
  out[3] = 254;
  std::memcpy(out + 20, "********", 8);
  poe16(out + 28, 6);
  grava_campo_resposta(out + MSGPDV_CABECALHO, 'y', "1;4;", 4);
  return 36;
}
