// What a valid host answer does to its transaction: response code, status,
// company state, the answer to the terminal and the rewrite of the record.
#include "norvask/leresp.h"

#include <cstring>
#include <ctime>

#include <mbedtls/platform_util.h>

#include "basico/interpdv.h"
#include "basico/nbibllog.h"
#include "basico/sai_erro.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_parada.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kUnidade[] = "leresp";
constexpr int kErroFatalLog = 5;   // "ERRO: Alteracao do arquivo de log de transacoes"

thread_local const ContextoResp* t_contexto = nullptr;

bool Codigo(const char* cod_resp, const char* esperado) { return std::strcmp(cod_resp, esperado) == 0; }

// The opening's outcome moves the entry only while it is still waiting for
// this opening (state 3); any other state was set by someone else since.
void AberturaEmpresa(const RegistroTrn* reg, const RespostaHost* resp, std::atomic<uint8_t>* estado) {
  if (estado == nullptr) return;
  const bool aberta = Codigo(reg->cod_resp, "00") && strnlen(resp->bit52, sizeof resp->bit52) == 16;
  uint8_t esperado = LERESP_EMPRESA_ABRINDO;
  estado->compare_exchange_strong(esperado, aberta ? LERESP_EMPRESA_ABERTA : LERESP_EMPRESA_FALHA_ABERTURA,
                                  std::memory_order_acq_rel);
}

void RespondeTerminal(const RegistroTrn* reg, const RespostaHost* resp, const ContextoResp* ctx) {
  // A company that has left the table gets no answer.
  if (ctx->estado_empresa == nullptr) return;
  uint8_t msg[MSGPDV_MAX];
  size_t n = MontaRespostaTrn(msg, reg, resp, ctx);
  if (ctx->envia != nullptr) ctx->envia(msg, n);
  // The receipt may carry the masked card and amounts: leave nothing behind.
  std::memset(msg, 0, sizeof msg);
}

// The failure answer of a sale whose outcome could not be kept, in the
// header the financial answer would have had.
void RespondeFalha(const RegistroTrn* reg, const ContextoResp* ctx) {
  if (ctx->estado_empresa == nullptr || ctx->envia == nullptr) return;
  uint8_t cabecalho[MSGPDV_CABECALHO];
  CabecalhoRespostaTrn(cabecalho, reg);
  responde_pdv(RESP_SERV_INDISP, "Servico indisp.", "S0", cabecalho, ctx->envia);
}

int DesfazPadrao(RegistroTrn* reg, const char* mmdd, const char* nsu) {
  return DesfazComReenvio(norvask_info_http(), reg, mmdd, nsu);
}

// True when the record read from the log is this transaction as inserted.
bool MesmaTransacao(const RegistroTrn& lido, const RegistroTrn* reg) {
  return lido.status == TRN_EM_ANDAMENTO && lido.tipo == reg->tipo && lido.sequencia == reg->sequencia &&
         std::memcmp(lido.terminal, reg->terminal, sizeof lido.terminal) == 0 &&
         std::memcmp(lido.empresa, reg->empresa, sizeof lido.empresa) == 0 &&
         std::memcmp(lido.valor, reg->valor, sizeof lido.valor) == 0;
}

// The MMDD under which the log holds this in-progress record: today's or,
// when the exchange crossed midnight, yesterday's (local time, as the log
// dates its files). Falls back to the record's own date.
void DataInsercao(const RegistroTrn* reg, char out[5]) {
  std::time_t agora = std::time(nullptr);
  struct tm hoje {};
  localtime_r(&agora, &hoje);
  for (int dias = 0; dias < 2; ++dias) {
    struct tm d = hoje;
    d.tm_mday -= dias;
    d.tm_hour = 12;   // clear of daylight-saving edges
    d.tm_isdst = -1;
    std::time_t t = std::mktime(&d);
    localtime_r(&t, &d);
    const int mes = d.tm_mon + 1;
    const char mmdd[5] = {static_cast<char>('0' + mes / 10), static_cast<char>('0' + mes % 10),
                          static_cast<char>('0' + d.tm_mday / 10), static_cast<char>('0' + d.tm_mday % 10),
                          '\0'};
    RegistroTrn lido{};
    const bool achou = VX_LogLe(reg->empresa, &lido, nullptr, reg->nsu, mmdd) == 0 && MesmaTransacao(lido, reg);
    mbedtls_platform_zeroize(&lido, sizeof lido);   // it holds the card number
    if (achou) {
      std::memcpy(out, mmdd, 5);
      return;
    }
  }
  std::memcpy(out, reg->data, 4);
  out[4] = '\0';
}

}  // namespace

uint8_t StatusResposta(uint8_t tipo, const char* cod_resp, uint8_t status_atual) {
  switch (tipo) {
    case TIPO_CONSULTA_BIN:
    case TIPO_FROTA:
      return Codigo(cod_resp, "F9") ? TRN_SEM_RESPOSTA : TRN_FINALIZADA;
    case TIPO_VENDA:
    case TIPO_VENDA_SENHA:
      if (Codigo(cod_resp, "00")) return TRN_AGUARDA_CONFIRMACAO;
      return Codigo(cod_resp, "F9") ? TRN_SEM_RESPOSTA : TRN_FINALIZADA;
    default:
      return status_atual;
  }
}

int TrataResp(RegistroTrn* reg, const RespostaHost* resp, const ContextoResp* ctx) {
  VX_FRAME(kModulo, "TrataResp", kUnidade);
  std::memcpy(reg->cod_resp, resp->bit39, sizeof reg->cod_resp);
  reg->cod_resp[sizeof reg->cod_resp - 1] = '\0';

  const bool responde = reg->tipo == TIPO_FROTA || reg->tipo == TIPO_VENDA || reg->tipo == TIPO_VENDA_SENHA;
  if (reg->tipo == TIPO_ABERTURA) {
    // The opening exchange is over whatever the host said; only the
    // company's state tells whether it succeeded.
    reg->status = TRN_FINALIZADA;
    AberturaEmpresa(reg, resp, ctx->estado_empresa);
  } else {
    reg->status = StatusResposta(reg->tipo, reg->cod_resp, reg->status);
  }

  // The log holds the outcome before the terminal hears it: a stop between
  // the two leaves an approved sale in status 2, which the terminal's
  // confirmation finds, and never an approval whose record recovery would
  // take for an interrupted sale and reverse.
  if (responde) parada(PARADA_ANTES_REGRAVACAO);
  if (VX_LogGravaCache(nullptr, reg->empresa, nullptr, reg, nullptr, reg->nsu, ctx->data_log, 0) != 0) {
    NORVASK_TRACE("TrataResp", kUnidade, "Erro gravalog TrataResp");
    if (responde) {
      // The outcome cannot be kept: the host's authorisation is undone and
      // the terminal told the service failed, never that it was approved.
      (ctx->desfaz != nullptr ? ctx->desfaz : DesfazPadrao)(reg, ctx->data_log, reg->nsu);
      RespondeFalha(reg, ctx);
    }
    sai_erro_fatal(kErroFatalLog);
  }
  if (responde) {
    parada(PARADA_ANTES_RESPOSTA);
    RespondeTerminal(reg, resp, ctx);
  }
  return 1;
}

void DefineContextoResp(const ContextoResp* ctx) { t_contexto = ctx; }

void TrataResp(RegistroTrn* reg, RespostaHost* resp) {
  ContextoResp proprio{};
  const ContextoResp* ctx = t_contexto;
  if (ctx == nullptr) {
    // The worker keeps its count on the company while it runs, so the
    // entry stays alive for this call.
    if (EmpresaRede* e = empresa_procura(reg->empresa)) {
      proprio.estado_empresa = &e->estado;
      proprio.cnf = e->cnf;
      proprio.ticket_reduzido = e->ticket_reduzido;
    }
    proprio.envia = EnviaMensagemPdv;
    DataInsercao(reg, proprio.data_log);
    ctx = &proprio;
  }
  TravaTrn trava(reg->empresa, ctx->data_log, reg->nsu);
  TrataResp(reg, resp, ctx);
}
