// The terminal's word on an approved sale: confirmation (0202 to the host)
// or non-confirmation (0420 reversal); the undo of the terminal's last
// transaction (zuvnorvask_desfazimento.h) reverses it the same way.
//
// An approved sale waits in status 2. Exactly one of the requests that may
// reach it (confirmation, non-confirmation, undo) moves it on: each reads
// the record, checks its status and rewrites it while holding the
// transaction's TravaTrn (zuvnorvask_trava.h), so a second request of the
// same transaction waits and then finds the record no longer in status 2.
// The host exchange stays inside that step, so a record in status 6 always
// means the reversal was sent.
//
// A reversal's record leaves status 2 before its first post: the reversal
// is written to the store of unacknowledged reversals, then the record is
// rewritten with its new status (6, or 5 for an authorisation without a
// valid answer), then the posts go out, and the record is rewritten once
// more with the reversal answer's values. A stop anywhere during the posts
// leaves a record no confirmation can take (a confirmation finds status 6
// and does nothing) and a reversal the store delivers.
//
// Records are addressed by (company, MMDD, NSU) as the log gave them at
// insertion; a record of another company or network found under that key is
// treated as not found.
#ifndef NORVASK_ZUVNORVASK_CONFIRMA_H
#define NORVASK_ZUVNORVASK_CONFIRMA_H

#include <cstddef>
#include <cstdint>

#include "norvask/comunic.h"
#include "norvask/zuvnorvask_registros.h"
#include "norvask/zuvnorvask_resposta.h"

// What the steps need from the rest of the process. Null members take the
// program's own: the settings of norvask_info_http(), EnviaMensagemPdv, the
// company table (empresa_procura) and the host exchanges of comunic.h; a
// reversal without host_desfaz goes through DesfazComReenvio
// (zuvnorvask_reenvio.h), which keeps it until the host takes it.
struct ApoioConfirmacao {
  const InfoHttp* info;
  EnviaPdvFn envia;
  // True when the company is registered in the module.
  bool (*empresa_registrada)(const char empresa[8]);
  int (*host_confirma)(const InfoHttp* info, RegistroTrn* reg);
  int (*host_desfaz)(const InfoHttp* info, RegistroTrn* reg);
};

// What a confirmation class asks for.
struct RegraClasse {
  bool confirma;          // true: confirmation; false: non-confirmation
  uint8_t status_final;   // 4, 132 or 6
  bool responde;          // header-only answer to the terminal
};

// Rule of a class (128..131, 134, 135). False for any other class.
bool regra_classe(uint8_t classe, RegraClasse* out);

// Header-only answer of a confirmation class: the request's 30-byte header
// as it came (class included) with data length 0.
size_t monta_resposta_classe(uint8_t out[30], const uint8_t* req);

// Outcome of the steps (for the caller's tests; the terminal has been
// answered as the class says).
enum : int {
  CONF_SEM_EMPRESA = 0,   // company not registered: nothing done
  CONF_NAO_ACHOU = 1,     // no record of this company and network under the key
  CONF_STATUS = 2,        // record not in status 2: left alone
  CONF_FEITA = 3,         // status set, host told, terminal answered
  CONF_CLASSE = 4,        // not a class of this step
};

// The confirmation reference at the start of the data area: "MMDD" and the
// 6-digit NSU. False when the data area is shorter or they are not digits.
bool le_referencia(const uint8_t* msg, size_t recebidos, char mmdd[5], char nsu[7]);

// Classes 128, 130, 134. A record that cannot be read is traced as
// "Erro leitura log confirmacao".
int TrataConfirmacaoCom(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio);
// Classes 129, 131, 135. The rewritten record holds the reversal answer's
// response code, date, time and host reference; it stays under its key.
int TrataNaoConfirmacaoCom(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio);

// The worker steps with the program's own apoio.
void TrataConfirmacao(const uint8_t* msg, size_t recebidos);
void TrataNaoConfirmacao(const uint8_t* msg, size_t recebidos);

// Reversal of an authorisation that got no valid host answer: the record
// inserted under (mmdd, nsu) is set to status 5 and rewritten under that
// key ahead of the posts, reversed (kinds 32 and 48 only) and rewritten
// again ("Erro regrava transacao apos timeout [1]" when that fails).
// Returns the last rewrite's code.
int DesfazSemResposta(RegistroTrn* reg, const char* mmdd, const char* nsu,
                      const ApoioConfirmacao* apoio);

#endif
