// The BIN query (transaction code 21): the host says what kind of card it
// is, and the module tells the terminal what the card allows and which data
// to collect for a fleet sale. And the credit BIN list that a company's
// terminals get after each successful opening.
#ifndef NORVASK_ZUVNORVASK_BINS_H
#define NORVASK_ZUVNORVASK_BINS_H

#include <cstddef>
#include <cstdint>

#include "norvask/comunic.h"
#include "norvask/rotinasXML.h"
#include "norvask/zuvnorvask_registros.h"
#include "norvask/zuvnorvask_resposta.h"

// Answer texts of the BIN query.
inline constexpr char BINS_CAPACIDADE_7[] = "XVENC:1;TCARTAO:7;";
inline constexpr char BINS_FROTA_TIPO2[] = "FUELCTRL:1;PRODQ:1;CONSPRO:1;ECHO:1;";
inline constexpr char BINS_FROTA_TIPO1[] = "PRODQ:0;ECHO:0";
inline constexpr char BINS_PERGUNTA_MATRICULA[] = "031005PERG:01,MATRICULA,10101,1,11;";
// Field '3' when no card-data key set is active.
inline constexpr char BINS_SEM_CHAVES[] = "99000000000000000000";

// The credit BIN list: file, section, key, and what the module keeps of it.
inline constexpr char BINS_INI[] = "/zuvan/./config/NORVASK/Norvask.INI";
inline constexpr size_t BINS_TEXTO_MAX = 500;
inline constexpr int BINS_MAX_FAIXAS = 20;
inline constexpr size_t BINS_FAIXA_MAX = 15;

// What the query needs from the rest of the process. Null members take the
// program's own: norvask_info_http(), EnviaMensagemPdv, EnviaRecebeHostAuth
// (with the answer processing's context for the insertion date), the log
// insert, and the active key set of the platform library.
struct ApoioBins {
  const InfoHttp* info;
  EnviaPdvFn envia;
  // Host exchange of the 0100; 1 when a valid answer was received and the
  // record's status set and rewritten (under mmdd, the insertion date).
  int (*host_auth)(const InfoHttp* info, RegistroTrn* reg, const DadosCartao* dc,
                   RespostaHost* resp, const char* mmdd);
  // Inserts the record and its extension: NSU, date and time into reg.
  int (*insere)(RegistroTrn* reg, const ExtensaoTrn* ext);
  // The active key set's 20-character identification: 1, or 0 when none.
  int (*identificacao)(char id[21]);
};

// Outcome of the query (the terminal has been answered in every case).
enum : int {
  BINS_TRILHA_INVALIDA = 0,
  BINS_ERRO_LOG = 1,
  BINS_SEM_RESPOSTA = 2,
  BINS_RECUSADA = 3,        // "Produto nao aceito", "Trn nao aceita" or "Cartao Invalido"
  BINS_RESPONDIDA = 4,      // answer code 0 with the card's fields
};

// The answer fields for card product letter '1' or '7' and the host's card
// kind, after the request's header (answer code 0). Returns the bytes
// written (30 + data length), or 0 with *texto the refusal text when the
// letter or card kind is not served.
size_t monta_resposta_bins(uint8_t* out, size_t tam, const uint8_t* req, char letra, int tipo_cartao,
                           const char* id_chaves, const char** texto);

// The query: reg filled as for any financial request (company, terminal,
// establishment code, sequence byte, status 1).
int TrataConsultaBinsCom(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext,
                         const ApoioBins* apoio);

// The credit BIN message of a company from the BinsCredito text: header all
// zero but code 254 and the company, one 'c' field per range. The first
// BINS_MAX_FAIXAS ranges are kept; a range longer than BINS_FAIXA_MAX is left
// out with a trace (a cut range would be another range). Returns its bytes,
// 0 when there is no range.
size_t monta_bins_credito(const char* texto, const char* empresa, uint8_t* out, size_t tam);

// Reads BinsCredito afresh and sends the company's list (nothing when it is
// empty). Each call builds its own copy. Returns the bytes sent, 0 none.
size_t EnviaBinsCreditoCom(const char* empresa, EnviaPdvFn envia);

// The worker steps with the program's own apoio: the query (code 21) and
// the company's credit BIN list, sent after a successful opening.
void TrataConsultaBins(const uint8_t* msg, size_t recebidos, RegistroTrn* reg, ExtensaoTrn* ext);
void EnviaBinsCredito(const char* empresa);

#endif
