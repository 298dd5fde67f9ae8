// Financial requests: sale, sale with PIN, fleet authorisation; BIN and
// fleet product queries are handed to their units.
#include "norvask/zuvnorvask_trn.h"

#include <cstring>

#include <mbedtls/platform_util.h>

#include "biblzuvan/bz_cartao.h"
#include "norvask/comunic.h"
#include "norvask/RotFrotas.h"
#include "norvask/zuvnorvask_abertura.h"
#include "norvask/zuvnorvask_bins.h"
#include "norvask/zuvnorvask_cartao.h"
#include "norvask/zuvnorvask_confirma.h"
#include "norvask/zuvnorvask_insere.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_responde.h"
#include "norvask/zuvnorvask_systemd.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_valida.h"
#include "vxpr/vx_trace.h"

namespace {

// Wipes the card data of the request when the step ends, on every path.
struct Sensiveis {
  DadosCartao dc{};
  RegistroTrn reg{};
  ExtensaoTrn ext{};
  ~Sensiveis() {
    mbedtls_platform_zeroize(&dc, sizeof dc);
    mbedtls_platform_zeroize(&reg, sizeof reg);
    mbedtls_platform_zeroize(&ext, sizeof ext);
  }
};

}  // namespace

void trata_trn_pdv(EmpresaRede* e, const uint8_t* msg, size_t recebidos, bool* abriu) {
  VX_FRAME("ZUVNORVASK", "trata_trn_pdv", NORVASK_UNIDADE);
  Sensiveis s;
  RegistroTrn& reg = s.reg;
  preenche_registro_pdv(&reg, msg);

  if (e->estado.load() == EMP_ABERTURA) {
    *abriu = true;
    if (solicita_abertura(e, msg) != 1) {
      // Nothing goes to the host for a company that is not open.
      responde(RESP_RECUSADA, "Refaca a transacao", "S5", msg);
      metricas_resposta_pdv(ResultadoPdv::indisponivel);
      return;
    }
  }
  std::memcpy(reg.estab, e->estab, sizeof reg.estab - 1);

  if (msg[3] == TIPO_CONSULTA_BIN) {
    TrataConsultaBins(msg, recebidos, &reg, &s.ext);
    return;
  }
  if (msg[3] == 23) {
    TrataConsultaProdutos(msg, recebidos);
    return;
  }

  const char* erro = TXT_TRN_INVALIDA;
  if (valida_trn_pdv(&s.dc, &reg, msg, recebidos, &erro, apoio_validacao_frota()) != 1) {
    responde(RESP_RECUSADA, erro, "S4", msg);
    metricas_resposta_pdv(ResultadoPdv::recusada_validacao);
    return;
  }
  mascara_cartao(reg.cartao, sizeof reg.cartao);
  // A PIN field that cannot be opened would reach the host as a wrong
  // digest: the request is refused here instead.
  if (calcula_digest_pin(&s.dc, &reg, BZ_CartaoAbreSenha) != 1) {
    responde(RESP_RECUSADA, TXT_TRN_INVALIDA, "S4", msg);
    metricas_resposta_pdv(ResultadoPdv::recusada_validacao);
    return;
  }
  std::memcpy(s.ext.dados_cartao, &s.dc, DADOSCARTAO_EXTENSAO);

  if (insere_trn(&reg, &s.ext) != VX_SUCCESS) {
    NORVASK_TRACE("trata_trn_pdv", NORVASK_UNIDADE, "Erro na gravacao da Log [2]");
    responde(RESP_SERV_INDISP, "Servico indisp.", "S0", msg);
    metricas_resposta_pdv(ResultadoPdv::indisponivel);
    return;
  }
  if (reg.tipo == TIPO_VENDA || reg.tipo == TIPO_VENDA_SENHA) systemd_conta_venda();
  char nsu[7], mmdd[5];
  std::memcpy(nsu, reg.nsu, sizeof nsu);
  std::memcpy(mmdd, reg.data, sizeof mmdd);

  RespostaHost resp{};
  int ok;
  {
    ContextoRespEmpresa contexto(e, mmdd);
    ok = EnviaRecebeHostAuth(s.dc.seletor, norvask_info_http(), &reg, &s.dc, &resp);
  }
  mbedtls_platform_zeroize(&resp, sizeof resp);
  if (ok == 1) {
    // The answer processing has answered the terminal.
    metricas_resposta_host_pdv(reg.cod_resp);
    return;
  }

  // No valid answer: the sale may have been authorised all the same, so it
  // is reversed (kinds 32 and 48), kept in status 5 under its insertion key.
  DesfazSemResposta(&reg, mmdd, nsu, nullptr);
  responde(RESP_SERV_INDISP, "Servico indisp.", "S0", msg);
  metricas_resposta_pdv(ResultadoPdv::indisponivel);
}
