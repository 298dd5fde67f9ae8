// The terminal's undo request: the search of today's and yesterday's log
// for the terminal's last transaction, and its reversal.
#include "norvask/zuvnorvask_desfazimento.h"

#include <cstring>

#include "zuvnorvask_confirma_internal.h"

#include "basico/busca.h"
#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_data.h"
#include "norvask/zuvnorvask_resposta.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

using namespace confirma;

namespace {
constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kUnidade[] = "zuvnorvask";
}  // namespace

bool sequencia_desfaz_confere(uint8_t seq_pedido, uint8_t seq_registro) {
  return seq_pedido == static_cast<uint8_t>(seq_registro + 1);
}

int AplicaDesfazimento(const uint8_t* msg, size_t recebidos, const char* mmdd, const char* nsu,
                       const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "trata_desfazimento", kUnidade);
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) return DESF_SEM_EMPRESA;
  Apoio a(apoio);
  char empresa[9];
  EmpresaDe(msg, empresa);

  int resultado = DESF_NAO_EXISTE;
  {
    TravaTrn trava(empresa, mmdd, nsu);
    RegistroTrn reg{};
    if (LeRegistro(empresa, mmdd, nsu, &reg) &&
        std::memcmp(reg.terminal, Msg(msg)->terminal, 8) == 0) {
      if (reg.status == TRN_EM_ANDAMENTO) return DESF_EM_ANDAMENTO;
      if (reg.status == TRN_AGUARDA_CONFIRMACAO && sequencia_desfaz_confere(Msg(msg)->sequencia, reg.sequencia)) {
        // Status 6 is written ahead of the posts (Apoio::desfaz).
        reg.status = TRN_DESFEITA;
        a.desfaz(&reg, mmdd, nsu);
        if (Regrava(empresa, mmdd, nsu, &reg) != VX_SUCCESS)
          NORVASK_TRACE("trata_desfazimento", kUnidade, "Erro regrava nao confirmacao");
        resultado = DESF_FEITO;
      }
    }
  }
  if (resultado == DESF_FEITO) {
    uint8_t out[MSGPDV_CABECALHO];
    a.envia(out, monta_resposta_cabecalho(out, msg));
  } else {
    responde_pdv(RESP_RECUSADA, "Trn nao existe", "FF", msg, a.envia);
  }
  return resultado;
}

int DesfazUltimaTransacao(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "trata_desfazimento", kUnidade);
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) return DESF_SEM_EMPRESA;
  Apoio a(apoio);
  char empresa[9];
  EmpresaDe(msg, empresa);
  if (!a.empresa_registrada(empresa)) return DESF_SEM_EMPRESA;

  char nsu[7] = {}, mmdd[5] = {};
  bool achou = false;
  for (int dias = 0; dias <= 1 && !achou; ++dias) {
    data_mmdd(mmdd, dias);
    BuscaLog* busca = nullptr;
    if (VX_LogIniciaBuscaPadrao(&busca, empresa, mmdd, 1) != 0) continue;
    RegistroTrn reg{};
    while (VX_LogLeBuscaPadrao(busca, &reg, nullptr) == 0) {
      if (std::memcmp(reg.terminal, Msg(msg)->terminal, 8) == 0 &&
          std::memcmp(reg.empresa, empresa, 8) == 0 && reg.tipo != TIPO_ABERTURA) {
        std::memcpy(nsu, VX_LogBuscaNsu(busca), 6);
        achou = true;
        break;
      }
    }
    std::memset(&reg, 0, sizeof reg);
    VX_LogFinalizaBuscaPadrao(busca);
  }
  if (!achou) {
    responde_pdv(RESP_RECUSADA, "Trn nao existe", "FF", msg, a.envia);
    return DESF_NAO_EXISTE;
  }
  // The record is read again under the transaction's lock: a confirmation
  // may have moved it since the search saw it.
  return AplicaDesfazimento(msg, recebidos, mmdd, nsu, apoio);
}

void trata_desfazimento(EmpresaRede* e, const uint8_t* msg, size_t recebidos) {
  // The main loop registered the company before starting this worker; an
  // entry is always there, but a company that is not stays unanswered.
  if (e == nullptr) return;
  DesfazUltimaTransacao(msg, recebidos, nullptr);
}
