// Confirmation and non-confirmation, and the reversal of an authorisation
// that got no valid answer.
#include "norvask/zuvnorvask_confirma.h"

#include <cstring>

#include "zuvnorvask_confirma_internal.h"

#include "basico/busca.h"
#include "basico/interpdv.h"
#include "basico/nbibllog.h"
#include "basico/servico.h"
#include "norvask/zuvnorvask_empresa.h"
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

}  // namespace

namespace confirma {

Apoio::Apoio(const ApoioConfirmacao* a) {
  info = a && a->info ? a->info : norvask_info_http();
  envia = a && a->envia ? a->envia : EnviaMensagemPdv;
  empresa_registrada = a && a->empresa_registrada ? a->empresa_registrada : EmpresaNaTabela;
  host_confirma = a && a->host_confirma ? a->host_confirma : EnviaRecebeHostConfirm;
  host_desfaz = a && a->host_desfaz ? a->host_desfaz : nullptr;
}

int Apoio::desfaz(RegistroTrn* reg, const char* mmdd, const char* nsu) const {
  if (host_desfaz != nullptr) {
    GravaAntesDosPosts(reg, mmdd, nsu);
    return host_desfaz(info, reg);
  }
  return DesfazComReenvio(info, reg, mmdd, nsu, GravaAntesDosPosts);
}

bool LeRegistro(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
  if (VX_LogLeCache(nullptr, empresa, nullptr, reg, nullptr, nsu, mmdd) != VX_SUCCESS) return false;
  return le16(reg->rede) == NORVASK_REDE && std::memcmp(reg->empresa, empresa, 8) == 0 &&
         std::memcmp(reg->nsu, nsu, 6) == 0;
}

int Regrava(const char* empresa, const char* mmdd, const char* nsu, RegistroTrn* reg) {
  return VX_LogGravaCache(nullptr, empresa, nullptr, reg, nullptr, nsu, mmdd, 0);
}

int GravaAntesDosPosts(RegistroTrn* reg, const char* mmdd, const char* nsu) {
  char empresa[9] = {};
  std::memcpy(empresa, reg->empresa, 8);
  const int rc = Regrava(empresa, mmdd, nsu, reg);
  if (rc != VX_SUCCESS) NORVASK_TRACE("EnviaRecebeHostDesfaz", kUnidade, "Erro regrava antes do desfazimento");
  return rc;
}

void EmpresaDe(const uint8_t* msg, char empresa[9]) {
  std::memcpy(empresa, Msg(msg)->empresa, 8);
  empresa[8] = '\0';
}

}  // namespace confirma

using namespace confirma;

namespace {

void EnviaCabecalhoClasse(const uint8_t* msg, const Apoio& a) {
  uint8_t out[MSGPDV_CABECALHO];
  a.envia(out, monta_resposta_classe(out, msg));
}

bool Digitos(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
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
    case 131: case 135: *out = {false, TRN_DESFEITA, true}; return true;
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
                       // Status 6 reaches the log before the first post, so a
                       // confirmation that comes after a stop during the posts
                       // finds the sale reversed.
                       a.desfaz(reg, mmdd, nsu);
                       // Again with the reversal answer's values. That answer
                       // may carry the host's date: the record is still
                       // rewritten under the key it was inserted with.
                       if (Regrava(empresa, mmdd, nsu, reg) != VX_SUCCESS)
                         NORVASK_TRACE("TrataNaoConfirmacao", kUnidade, "Erro regrava nao confirmacao");
                     });
}

int DesfazSemResposta(RegistroTrn* reg, const char* mmdd, const char* nsu, const ApoioConfirmacao* apoio) {
  VX_FRAME(kModulo, "trata_trn_pdv", kUnidade);
  Apoio a(apoio);
  char empresa[9] = {};
  std::memcpy(empresa, reg->empresa, 8);
  TravaTrn trava(empresa, mmdd, nsu);
  // Out of status 1 before the posts: a stop during them leaves the
  // reversal to the store, not to a second one by the next start.
  reg->status = TRN_SEM_RESPOSTA;
  a.desfaz(reg, mmdd, nsu);
  int rc = Regrava(empresa, mmdd, nsu, reg);
  if (rc != VX_SUCCESS)
    NORVASK_TRACE("trata_trn_pdv", kUnidade, "Erro regrava transacao apos timeout [1]");
  return rc;
}

void TrataConfirmacao(const uint8_t* msg, size_t recebidos) { TrataConfirmacaoCom(msg, recebidos, nullptr); }

void TrataNaoConfirmacao(const uint8_t* msg, size_t recebidos) {
  TrataNaoConfirmacaoCom(msg, recebidos, nullptr);
}
