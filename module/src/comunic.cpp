// The exchanges with the Norvask host. Every host text goes to the audit
// trail before it is posted (with the track and PIN digest ranges masked)
// and every answer after it arrives; the text itself holds the track, so it
// is wiped as soon as it has been sent.
#include "norvask/comunic.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <mbedtls/platform_util.h>

#include "basico/audit_registro.h"
#include "basico/canal.h"
#include "basico/console.h"
#include "basico/monitor.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_tls.h"
#include "comunic_internal.h"
#include "norvask/montahsbc.h"
#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_systemd.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kUnidade[] = "comunic";
constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kFormulario[] = "application/x-www-form-urlencoded";

std::atomic<TrataRespFn> g_trata_resp{nullptr};

// The text as built, wiped when it goes out of scope.
struct TextoHost {
  MensagemHost m{};
  ~TextoHost() { mbedtls_platform_zeroize(&m, sizeof m); }
};

// An answer body from the web-service library (VX_Free wipes it).
struct Corpo {
  HttpResponse r{};
  ~Corpo() { Libera(); }
  void Libera() {
    VX_Free(r.body);
    r.body = nullptr;
    r.body_length = 0;
  }
  const char* texto() const { return r.body != nullptr ? r.body : ""; }
};

void Console(const char* texto) {
  if (!comunic::ConsoleLigado()) return;
  console_printf("%s", texto);
}

void TraceRc(const char* funcao, int linha, const char* formato, int rc) {
  char texto[96];
  std::snprintf(texto, sizeof texto, formato, rc);
  norvask_trace(funcao, kUnidade, linha, texto);
}

// Audit record '3' of the text, with the codec's ranges as the mask list.
void AuditaEnvio(const MensagemHost& m, const char* funcao, int linha) {
  AuditMascara mascaras[2];
  size_t n = 0;
  for (const FaixaMascara& f : m.mascaras) {
    uint16_t tamanho = le16(f.tamanho);
    if (tamanho == 0) continue;
    mascaras[n++] = AuditMascara{le16(f.inicio), tamanho};
  }
  VX_AuditGrava(AUDIT_HOST_ENVIADA, m.texto, m.tamanho, mascaras, n, kModulo, funcao, kUnidade, linha);
}

// The values of the answer's card fields (bits 2, 35 and 45), wherever
// their keys stand: the audit trail hides them whole. The trail masks any
// other card-shaped text itself.
std::vector<AuditMascara> MascarasResposta(const char* texto, size_t n) {
  std::vector<AuditMascara> m;
  const std::string_view t(texto, n < AUDIT_MAX_DADOS ? n : AUDIT_MAX_DADOS);
  for (const char* chave : {"BIT_002=", "BIT_035=", "BIT_045="}) {
    for (size_t p = t.find(chave); p != std::string_view::npos; p = t.find(chave, p + 1)) {
      const size_t inicio = p + std::strlen(chave);
      size_t fim = t.find(';', inicio);
      if (fim == std::string_view::npos) fim = t.size();
      if (fim > inicio) m.push_back(AuditMascara{static_cast<uint16_t>(inicio), static_cast<uint16_t>(fim - inicio)});
    }
  }
  return m;
}

void AuditaResposta(const Corpo& c, const char* funcao, int linha) {
  std::vector<AuditMascara> m;
  try {
    m = MascarasResposta(c.texto(), c.r.body_length);
  } catch (const std::bad_alloc&) {
    // Without its list the answer is not written at all rather than in clear.
    norvask_trace(funcao, kUnidade, linha, "Resposta do host nao auditada (memoria)");
    return;
  }
  VX_AuditGrava(AUDIT_HOST_RECEBIDA, c.texto(), c.r.body_length, m.data(), m.size(), kModulo, funcao, kUnidade,
                linha);
}

// One post of the text on the module's default channel.
int Posta(const InfoHttp* info, const MensagemHost& m, Corpo* corpo) {
  HttpRequest req{};
  req.body = m.texto;
  req.body_length = m.tamanho;
  req.content_type = info != nullptr && info->content_type[0] != '\0' ? info->content_type : kFormulario;
  corpo->r.keep_on_error = 0;
  int timeout = info != nullptr && info->timeout > 0 ? info->timeout : COMUNIC_TIMEOUT_PADRAO;
  const int rc = RequisicaoCanal("", "", timeout, &req, &corpo->r, nullptr);
  if (rc == 0) systemd_resposta_host();
  return rc;
}

// Confirmation and reversal: up to tentativas posts, until the host's
// answer validates against the record. False when the text could not be
// built: nothing went to the host, and the caller must not report it as
// sent. out, when given, tells what the posts came to.
bool EnviaComTentativas(uint8_t seletor, const InfoHttp* info, RegistroTrn* reg, const char* funcao,
                        int tentativas = COMUNIC_TENTATIVAS, ResultadoDesfaz* out = nullptr) {
  if (out != nullptr) *out = ResultadoDesfaz{};
  TextoHost t;
  if (monta_msg_host(seletor, reg, nullptr, &t.m) != 1) {
    norvask_trace(funcao, kUnidade, __LINE__, "Erro montagem mensagem host");
    return false;
  }
  char aviso[64];
  std::snprintf(aviso, sizeof aviso, "%s\n\n", funcao);
  Console(aviso);
  AuditaEnvio(t.m, funcao, __LINE__);

  Corpo corpo;
  int rc = 0, postagens = 0;
  bool aceito = false;
  for (int tentativa = 1; tentativa <= tentativas; tentativa++) {
    // The body of a failed attempt goes before the next one is asked for.
    corpo.Libera();
    const MedidaHost medida(seletor);
    rc = Posta(info, t.m, &corpo);
    ++postagens;
    if (rc != 0) {
      medida.Fim(rc, false, nullptr);
      continue;
    }
    RespostaHost resp;
    interpreta_resposta(corpo.texto(), corpo.r.body_length, &resp);
    const bool valida = ValidaResp(reg, &resp, seletor) == 1;
    medida.Fim(rc, valida, resp.bit39);
    if (valida) {
      aceito = true;
      break;
    }
  }
  if (rc == 0) {
    AuditaResposta(corpo, funcao, __LINE__);
  } else if (tentativas == 1) {
    TraceRc(funcao, __LINE__, "ExecRequisicao retornou RC=%d", rc);
  } else {
    char texto[96];
    std::snprintf(texto, sizeof texto, "ExecRequisicao retornou RC=%d apos %d tentativas", rc, tentativas);
    norvask_trace(funcao, kUnidade, __LINE__, texto);
  }
  if (out != nullptr) *out = ResultadoDesfaz{rc, postagens, aceito};
  return true;
}

}  // namespace

void DefineTrataResp(TrataRespFn fn) { g_trata_resp.store(fn, std::memory_order_release); }

int EnviaRecebeHostAuth(uint8_t seletor, const InfoHttp* info, RegistroTrn* reg, const DadosCartao* dc,
                        RespostaHost* resp) {
  VX_FRAME(kModulo, "EnviaRecebeHostAuth", kUnidade);
  TextoHost t;
  if (monta_msg_host(seletor, reg, dc, &t.m) != 1) {
    norvask_trace("EnviaRecebeHostAuth", kUnidade, __LINE__, "Erro montagem mensagem host");
    return 0;
  }
  Console("EnviaRecebeHostAuth\n\n");
  AuditaEnvio(t.m, "EnviaRecebeHostAuth", __LINE__);

  // Posted once: the host may have authorised a sale whose answer was lost,
  // and that is settled by the reversal, not by asking again.
  Corpo corpo;
  const MedidaHost medida(seletor);
  int rc = Posta(info, t.m, &corpo);
  mbedtls_platform_zeroize(&t.m, sizeof t.m);
  if (rc != 0) {
    medida.Fim(rc, false, nullptr);
    TraceRc("EnviaRecebeHostAuth", __LINE__, "ExecRequisicao retornou RC=%d", rc);
    return 0;
  }
  interpreta_resposta(corpo.texto(), corpo.r.body_length, resp);
  AuditaResposta(corpo, "EnviaRecebeHostAuth", __LINE__);
  corpo.Libera();
  const bool valida = ValidaResp(reg, resp, seletor) == 1;
  medida.Fim(rc, valida, resp->bit39);
  if (!valida) return 0;
  if (TrataRespFn trata = g_trata_resp.load(std::memory_order_acquire)) trata(reg, resp);
  return 1;
}

int EnviaRecebeHostConfirm(const InfoHttp* info, RegistroTrn* reg) {
  VX_FRAME(kModulo, "EnviaRecebeHostConfirm", kUnidade);
  return EnviaComTentativas(SELETOR_CONFIRMACAO, info, reg, "EnviaRecebeHostConfirm") ? 1 : 0;
}

int EnviaRecebeHostDesfaz(const InfoHttp* info, RegistroTrn* reg) {
  VX_FRAME(kModulo, "EnviaRecebeHostDesfaz", kUnidade);
  if (reg->tipo != TIPO_VENDA && reg->tipo != TIPO_VENDA_SENHA) return 0;
  return EnviaComTentativas(SELETOR_DESFAZ, info, reg, "EnviaRecebeHostDesfaz") ? 1 : 0;
}

int EnviaRecebeHostDesfazTentativas(const InfoHttp* info, RegistroTrn* reg, int tentativas, ResultadoDesfaz* out) {
  VX_FRAME(kModulo, "EnviaRecebeHostDesfaz", kUnidade);
  *out = ResultadoDesfaz{};
  if (reg->tipo != TIPO_VENDA && reg->tipo != TIPO_VENDA_SENHA) return 0;
  if (tentativas < 1) tentativas = 1;
  if (tentativas > COMUNIC_TENTATIVAS) tentativas = COMUNIC_TENTATIVAS;
  return EnviaComTentativas(SELETOR_DESFAZ, info, reg, "EnviaRecebeHostDesfaz", tentativas, out) ? 1 : 0;
}

bool comunic_host_inalcancavel(int rc) {
  switch (rc) {
    case TCP_ERR_CONNECT:
    case TCP_ERR_CONNTIMEOUT:
    case TCP_ERR_RESOLVE:
    case HTTP_RC_URL:
    case CANAL_RC_NAO_INICIALIZADO:
    case CANAL_RC_MEMORIA:
    case CANAL_RC_SEM_URL:
    case CANAL_RC_CERTIFICADOS:
      return true;
    default:
      // The TLS layer's codes are the TLS library's minus 1000.
      return rc <= -TLS_CODE_OFFSET;
  }
}
