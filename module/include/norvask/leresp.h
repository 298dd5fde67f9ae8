// Answer processing: what a valid host answer does to a transaction. The
// response code goes into the record, the terminal gets the outcome (display
// text, receipt lines, answer block, confirmation reference), the record gets
// its status and is rewritten in the log; for a company opening the company's
// state moves instead. The record is rewritten before the terminal is
// answered. A failed rewrite ends the process (status 5): a transaction
// whose outcome cannot be kept must not go on being served, and its sale is
// reversed and refused at the terminal first.
//
// The log key of a record is always the MMDD its insert gave (the host's
// date may be another day around midnight): the rewrite and the confirmation
// reference ('Z') use it, while the answer block ('H') and the receipt show
// the host's date, which ValidaResp has put in the record.
#ifndef NORVASK_LERESP_H
#define NORVASK_LERESP_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "norvask/rotinasXML.h"
#include "norvask/zuvnorvask_registros.h"
#include "norvask/zuvnorvask_resposta.h"

// Company entry states that the answer processing reads and sets.
enum : uint8_t {
  LERESP_EMPRESA_ABERTA = 1,          // open at the host
  LERESP_EMPRESA_ABRINDO = 3,         // opening required or under way
  LERESP_EMPRESA_FALHA_ABERTURA = 5,  // opening failed
};

// Limits of the answer to the terminal.
inline constexpr size_t LERESP_MAX_DISPLAY = 64;      // 'D' text
inline constexpr size_t LERESP_MAX_LINHA = 254;       // one 'I' line (short form)
inline constexpr int LERESP_MAX_CABECALHO = 5;        // header lines of the company record
inline constexpr size_t LERESP_LARGURA_CABECALHO = 50;
inline constexpr size_t LERESP_REFERENCIA = 12;       // 'Z': MMDD, NSU, network code

// What the answer processing needs beyond the record and the host answer.
// The worker fills it from its company entry and from the insert.
struct ContextoResp {
  // State of the company's entry. Null: the company is no longer in the
  // table, so no answer is sent (the record is still rewritten).
  std::atomic<uint8_t>* estado_empresa;
  // The company's configuration record as its ".cnf" file holds it (688 or
  // 689 bytes, 16-bit numbers little-endian): receipt width (bits 9 to 15 of
  // the hexadecimal number at offset 18) and header lines (count at 260,
  // lines of 50 bytes from 262). Null: width 0 and no header lines.
  const uint8_t* cnf;
  // MMDD that the insert gave the record: key of the rewrite and date of
  // the 'Z' reference. Required.
  char data_log[5];
  // HabilitaTicketReduzido of the company (1: reduced receipt).
  uint8_t ticket_reduzido;
  // Sends the answer (EnviaMensagemPdv, which wipes the buffer). Null: the
  // answer is built but not sent.
  EnviaPdvFn envia;
  // The reversal of a sale whose rewrite failed, with the record, this
  // MMDD and its NSU. Null: DesfazComReenvio with the module's settings.
  int (*desfaz)(RegistroTrn* reg, const char* mmdd, const char* nsu);
};

// The 30-byte header of the answer to a financial request, from its record
// (format word, kind, terminal, reply channel, sequence byte, company); the
// answer code and data length are left 0.
void CabecalhoRespostaTrn(uint8_t out[MSGPDV_CABECALHO], const RegistroTrn* reg);

// Builds the answer to a financial request (kinds 29, 32, 48) into out
// (MSGPDV_MAX bytes, zeroed first) from the record (response code, status
// not needed), the host answer and the context. Fields in order: 'D' (the
// host's display cut to 64, or "Transacao OK" for "00" without one), 'I'
// lines when the host sent a receipt text, 'H' (85 bytes), 'Z' for "00".
// The 'I' lines are the header lines, an empty line, the host's text cut at
// '@' and at the width, and the closing line; with HabilitaTicketReduzido =
// 1 an approved sale (kinds 32, 48) gets the five-line reduced receipt
// instead of them (a refusal keeps the host's own text, which says so).
// Never writes past MSGPDV_MAX: 'I' lines that would leave no room for the
// closing line and the rest are dropped with a trace. Returns the bytes of the answer (30 + data
// length).
size_t MontaRespostaTrn(uint8_t* out, const RegistroTrn* reg, const RespostaHost* resp,
                        const ContextoResp* ctx);

// Receipt width of a company record (raw, as in ContextoResp): bits 9 to 15
// of the number that the 8 hexadecimal characters at offset 18 give (read up
// to the first other character; 0 when the record is null).
int LarguraCupom(const uint8_t* cnf);

// Status that a host response code gives a record of the kind (kinds 21, 29,
// 32, 48), or the record's status unchanged for any other kind.
uint8_t StatusResposta(uint8_t tipo, const char* cod_resp, uint8_t status_atual);

// Applies a valid host answer (after ValidaResp) to the record, with what
// the context gives:
//  1. the answer's bit 39 becomes the record's response code;
//  2. kind 1 (company opening): record status 4; an entry in state 3 moves to
//     1 on "00" with a 16-character bit 52, else to 5. Kind 21: status 5 on
//     "F9", else 4 (the BIN query answers the terminal itself). Kinds 29,
//     32, 48: 2 for "00" (32, 48 only), 5 for "F9", else 4;
//  3. the record is rewritten under (company, ctx->data_log, NSU);
//  4. kinds 29, 32, 48: only then is the terminal answered (when the
//     company is in the table), so the log never lags what the terminal
//     was told.
// When the rewrite fails: trace "Erro gravalog TrataResp"; for kinds 29,
// 32 and 48 the sale is reversed (ctx->desfaz) and the terminal gets
// "Servico indisp." "S0" (code 131) instead of the host's answer; then the
// process ends with the base library's fatal log error (exit status 5).
// The caller holds the transaction's TravaTrn (zuvnorvask_trava.h) around
// the call, so the answer and the rewrite are one step for the transaction.
// ctx is required. The record keeps the host's date in its date field;
// only the key is the insertion date. Returns 1 (it does not return when
// the rewrite fails).
int TrataResp(RegistroTrn* reg, const RespostaHost* resp, const ContextoResp* ctx);

// The host exchange's answer hook (DefineTrataResp in comunic.h), whose
// signature carries only the record and the answer. It takes the
// transaction's TravaTrn for the whole step and runs the TrataResp above
// with:
//  - the context the worker named with DefineContextoResp (per thread, for
//    the length of EnviaRecebeHostAuth; null clears it), when there is one;
//  - otherwise one made from the company's entry (empresa_procura: state,
//    ".cnf" record, HabilitaTicketReduzido; no entry: no answer), with
//    EnviaMensagemPdv as the sender and the insertion date found in the log:
//    the insert happened moments ago, so it is today's or (across midnight)
//    yesterday's date, whichever holds this record (same NSU, terminal,
//    sequence byte, kind, amount, still in progress). When neither does,
//    the record's own date is used, and the rewrite fails (process end) if
//    that is wrong too.
void DefineContextoResp(const ContextoResp* ctx);
void TrataResp(RegistroTrn* reg, RespostaHost* resp);

#endif
