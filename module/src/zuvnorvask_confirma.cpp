// Confirmation, non-confirmation and the reversal rules they share with the
// undo request and with an authorisation that got no valid answer.
#include "norvask/zuvnorvask_confirma.h"

#include <cstring>

#include "basico/busca.h"
#include "basico/interpdv.h"
#include "basico/nbibllog.h"
#include "basico/servico.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_externos.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kUnidade[] = "zuvnorvask";

bool EmpresaNaTabela(const char empresa[8]) { return empresa_procura(empresa) != nullptr; }

// The apoio with every null member replaced by the program's own.
struct Apoio {
  const InfoHttp* info;
  EnviaPdvFn envia;
  bool (*empresa_registrada)(const char empresa[8]);
  int (*host_confirma)(const InfoHttp*, RegistroTrn*);
  int (*host_desfaz)(const InfoHttp*, RegistroTrn*);

  explicit Apoio(const ApoioConfirmacao* a) {
    info = a && a->info ? a->info : norvask_info_http();
    envia = a && a->envia ? a->envia : EnviaMensagemPdv;
    empresa_registrada = a && a->empresa_registrada ? a->empresa_registrada : EmpresaNaTabela;
    host_confirma = a && a->host_confirma ? a->host_confirma : EnviaRecebeHostConfirm;
    host_desfaz = a && a->host_desfaz ? a->host_desfaz : nullptr;
  }

  // The reversal of the record kept under (mmdd, nsu): a given exchange as
  // it is; the program's own goes through the store of unacknowledged
  // reversals, which keeps it until the host takes it.
  int desfaz(RegistroTrn* reg, const char* mmdd, const char* nsu) const {
    if (host_desfaz != nullptr) return host_desfaz(info, reg);
    return DesfazComReenvio(info, reg, mmdd, nsu);
  }
};

const MensagemPdv* Msg(const uint8_t* m) { return reinterpret_cast<const MensagemPdv*>(m); }

void EnviaCabecalhoClasse(const uint8_t* msg, const Apoio& a) {
  uint8_t out[MSGPDV_CABECALHO];
  a.envia(out, monta_resposta_classe(out, msg));
}

bool Digitos(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Reads the record under the key and checks that it belongs to this
// company and network: the log's slot is found by the NSU alone, so a
// reference with another company's NSU must not reach that transaction.
bool LeRegistro(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
  if (VX_LogLeCache(nullptr, empresa, nullptr, reg, nullptr, nsu, mmdd) != VX_SUCCESS) return false;
  return le16(reg->rede) == NORVASK_REDE && std::memcmp(reg->empresa, empresa, 8) == 0 &&
         std::memcmp(reg->nsu, nsu, 6) == 0;
}

int Regrava(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
  return VX_LogGravaCache(nullptr, empresa, nullptr, reg, nullptr, nsu, mmdd, 0);
}

// The company code of the request as a NUL-terminated text.
void EmpresaDe(const uint8_t* msg, char empresa[9]) {
  std::memcpy(empresa, Msg(msg)->empresa, 8);
  empresa[8] = '\0';
}

// What confirmation and non-confirmation share: the class's rule of the
// kind asked for, a registered company, the record that the reference names
// read under its lock and still waiting for confirmation. aplica(apoio,
// empresa, mmdd, nsu, record) runs under the lock once the record has its
// final status; then the header goes back when the class answers.
// erro_leitura, when given, is traced when the record cannot be read.
template <typename F>
int TrataClasse(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio, bool confirma,
                const char* funcao, const char* erro_leitura, F aplica) {
  if (msg == nullptr || recebidos < MSGPDV_CABECALHO) return CONF_CLASSE;
  RegraClasse regra{};
  if (!regra_classe(Msg(msg)->classe, &regra) || regra.confirma != confirma) return CONF_CLASSE;
  Apoio a(apoio);
  char empresa[9];
  EmpresaDe(msg, empresa);
  if (!a.empresa_registrada(empresa)) return CONF_SEM_EMPRESA;

  char mmdd[5], nsu[7];
  RegistroTrn reg{};
  if (!le_referencia(msg, recebidos, mmdd, nsu)) {
    if (erro_leitura != nullptr) NORVASK_TRACE(funcao, kUnidade, erro_leitura);
    return CONF_NAO_ACHOU;
  }
  TravaTrn trava(empresa, mmdd, nsu);
  if (!LeRegistro(empresa, mmdd, nsu, &reg)) {
    if (erro_leitura != nullptr) NORVASK_TRACE(funcao, kUnidade, erro_leitura);
    return CONF_NAO_ACHOU;
  }
  if (reg.status != TRN_AGUARDA_CONFIRMACAO) return CONF_STATUS;

  reg.status = regra.status_final;
  aplica(a, empresa, mmdd, nsu, &reg);
  if (regra.responde) EnviaCabecalhoClasse(msg, a);
  return CONF_FEITA;
}

}  // namespace

bool regra_classe(uint8_t classe, RegraClasse* out) {
  switch (classe) {
    case 128: *out = {true, TRN_FINALIZADA, false}; return true;
    case 130: *out = {true, TRN_FINALIZADA, true}; return true;
    case 134: *out = {true, TRN_CONFIRMADA_134, true}; return true;
    case 129: *out = {false, TRN_DESFEITA, false}; return true;
    case 131: *out = {false, TRN_DESFEITA, true}; return true;
    case 135: *out = {false, TRN_DESFEITA, true}; return true;
    default: return false;
  }
}

size_t monta_resposta_classe(uint8_t out[30], const uint8_t* req) {
  std::memcpy(out, req, MSGPDV_CABECALHO);
  poe16(out + 28, 0);
  return MSGPDV_CABECALHO;
}

bool le_referencia(const uint8_t* msg, size_t recebidos, char mmdd[5], char nsu[7]) {
  mmdd[0] = nsu[0] = '\0';
  if (servico_tamanho_dados(msg, recebidos) < 10) return false;
  const uint8_t* d = msg + MSGPDV_CABECALHO;
  if (!Digitos(d, 10)) return false;
  std::memcpy(mmdd, d, 4);
  mmdd[4] = '\0';
  std::memcpy(nsu, d + 4, 6);
  nsu[6] = '\0';
  return true;
}

int TrataConfirmacaoCom(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "TrataConfirmacao", kUnidade);
  return TrataClasse(msg, recebidos, apoio, true, "TrataConfirmacao", "Erro leitura log confirmacao",
                     [](const Apoio& a, const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
                       if (Regrava(empresa, mmdd, nsu, reg) != VX_SUCCESS)
                         NORVASK_TRACE("TrataConfirmacao", kUnidade, "Erro regrava confirmacao");
                       // The confirmation is reported whatever the host says: the
                       // sale is final.
                       a.host_confirma(a.info, reg);
                     });
}

int TrataNaoConfirmacaoCom(const uint8_t* msg, size_t recebidos, const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "TrataNaoConfirmacao", kUnidade);
  return TrataClasse(msg, recebidos, apoio, false, "TrataNaoConfirmacao", nullptr,
                     [](const Apoio& a, const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
                       a.desfaz(reg, mmdd, nsu);
                       // The reversal's answer may carry the host's date: the
                       // record is still rewritten under the key it was
                       // inserted with.
                       if (Regrava(empresa, mmdd, nsu, reg) != VX_SUCCESS)
                         NORVASK_TRACE("TrataNaoConfirmacao", kUnidade, "Erro regrava nao confirmacao");
                     });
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
      if (reg.status == TRN_AGUARDA_CONFIRMACAO &&
          Msg(msg)->sequencia == static_cast<uint8_t>(reg.sequencia + 1)) {
        a.desfaz(&reg, mmdd, nsu);
        reg.status = TRN_DESFEITA;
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

int DesfazSemResposta(RegistroTrn* reg, const char* mmdd, const char* nsu, const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "trata_trn_pdv", kUnidade);
  Apoio a(apoio);
  char empresa[9] = {};
  std::memcpy(empresa, reg->empresa, 8);
  TravaTrn trava(empresa, mmdd, nsu);
  a.desfaz(reg, mmdd, nsu);
  reg->status = TRN_SEM_RESPOSTA;
  int rc = Regrava(empresa, mmdd, nsu, reg);
  if (rc != VX_SUCCESS)
    NORVASK_TRACE("trata_trn_pdv", kUnidade, "Erro regrava transacao apos timeout [1]");
  return rc;
}

void TrataConfirmacao(const uint8_t* msg, size_t recebidos) { TrataConfirmacaoCom(msg, recebidos, nullptr); }

void TrataNaoConfirmacao(const uint8_t* msg, size_t recebidos) {
  TrataNaoConfirmacaoCom(msg, recebidos, nullptr);
}
