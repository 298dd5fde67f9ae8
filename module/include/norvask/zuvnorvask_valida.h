// Validation of the terminal's financial requests (codes 29, 32 and 56):
// the positional strings, track 2, amount and PIN field, and, with
// "ECHO:1", the fleet prompt answers and product taken from the request.
//
// Requests are outside input: every reader is bounded by the bytes received
// (servico_tamanho_dados), a string missing from the data area reads as
// empty, and anything that would reach the host text unescaped is checked
// for the characters that could start another form field or item.
#ifndef NORVASK_ZUVNORVASK_VALIDA_H
#define NORVASK_ZUVNORVASK_VALIDA_H

#include <cstddef>
#include <cstdint>

#include "norvask/zuvnorvask_registros.h"

// Validation texts, answered with response code "S4".
inline constexpr char TXT_VALOR_INVALIDO[] = "Valor invalido";
inline constexpr char TXT_TRILHA2_INVALIDA[] = "Trilha2 invalida";
inline constexpr char TXT_SENHA_TAMANHO[] = "Senha tamanho invalido";
inline constexpr char TXT_TRN_INVALIDA[] = "Transacao Invalida";
inline constexpr char TXT_FALTA_PRODUTOS[] = "Falta lista de produtos";
inline constexpr char TXT_NENHUM_PRODUTO[] = "Nenhum produto permitido";

// A message shorter than its header cannot be answered (the answer copies
// the header): reports "MSG PDV ERRADO" as a consistency error and returns 0;
// 1 otherwise.
int consiste_msg_pdv(const uint8_t* msg, size_t recebidos);

// True when every byte of s[0..n) may go into the host text as it stands:
// no ',', '&', '%', '+', control byte, or byte of 0x7F and above.
bool texto_seguro_host(const char* s, size_t n);

// Step 1 of a financial request: zeroes reg and fills it from the header
// (sequence byte, network 263, kind = transaction code, status 1, format
// word, terminal, reply channel, company). msg holds at least the header.
void preenche_registro_pdv(RegistroTrn* reg, const uint8_t* msg);

// An allowed product of a fleet sale, as the fleet-product layer gives it:
// the network's product code and name, and the terminal's quantity (its last
// 8 characters when longer) and value (its first 12).
struct ProdutoFrota {
  char codigo[21];
  char nome[21];
  char quantidade[13];
  char valor[13];
};

// What validation needs from other layers. Any hook may be null: a missing
// product hook refuses code-56 fleet sales with TXT_NENHUM_PRODUTO, a missing
// opening hook refuses enciphered (kind 1) prompt answers.
struct ApoioValidacao {
  // From the "PRODC:" value (lista, tamanho bytes, not NUL-terminated) of the
  // company: 1 with the first allowed product, 0 with the error text (which
  // the sale does not show: it is refused with TXT_NENHUM_PRODUTO).
  int (*produto)(void* ctx, const char* empresa, const char* lista, size_t tamanho,
                 ProdutoFrota* out, const char** erro);
  // Opens an enciphered prompt answer: 1 with the clear text in claro.
  int (*abre_resposta)(void* ctx, const char* empresa, const RegistroTrn* reg,
                       const char* trilha2, const char* cifrado, char* claro, size_t tam_claro);
  void* ctx;
};

// Validates a financial request (reg as filled by preenche_registro_pdv).
// Valid: returns 1 with dc (zeroed first) and reg filled: kind, processing
// code, amount (12 digits), card number (clear: mask it with mascara_cartao
// before keeping the record), POS entry mode "021", host message selector,
// track 2, PIN field, and the fleet data with "ECHO:1". Invalid: returns 0
// and *erro is one of the texts above; a terminal identification that could
// not go into the host text as it stands gives TXT_TRN_INVALIDA.
int valida_trn_pdv(DadosCartao* dc, RegistroTrn* reg, const uint8_t* msg, size_t recebidos,
                   const char** erro, const ApoioValidacao* apoio);

// Track 2 check and parsing of one data-area string (s, n bytes): 1 with the
// track (no leading ';', up to '?') and the card number (up to '=' or 'D', a leading
// ';' kept unless the number would not fit in 19 characters); 0 invalid.
int le_trilha2(const char* s, size_t n, char trilha2[41], char cartao[20]);

#endif
