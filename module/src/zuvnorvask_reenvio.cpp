// Store-and-forward of reversals: the service, its thread and the program's
// instance (rules in the header).
#include "norvask/zuvnorvask_reenvio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <mbedtls/platform_util.h>

#include "basico/monitor.h"
#include "basico/sai_erro.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trace.h"
#include "norvask/zuvnorvask_trava.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char kModulo[] = "ZUVNORVASK";
constexpr const char kFuncao[] = "reenvio_desfazimento";

int64_t Relogio() { return static_cast<int64_t>(time(nullptr)); }

void Trace(int linha, const char* texto) { norvask_trace(kFuncao, NORVASK_UNIDADE, linha, texto); }

void Alerta(int linha, const char* texto) { VX_AlertaAudit(kModulo, kFuncao, NORVASK_UNIDADE, linha, texto); }

// One integer setting: absent or empty keeps the default silently; a value
// that is no number or lies outside [minimo, maximo] keeps it with a trace.
int LeInteiro(const char* ini, const char* chave, int padrao, int minimo, int maximo) {
  char v[64];
  VX_InifileGetString("Geral", chave, "", v, sizeof v, ini);
  if (v[0] == '\0') return padrao;
  char* fim = nullptr;
  errno = 0;
  const long n = std::strtol(v, &fim, 10);
  const bool numero = fim != v && *fim == '\0' && errno == 0;
  if (numero && n >= minimo && n <= maximo) return static_cast<int>(n);
  char texto[160];
  std::snprintf(texto, sizeof texto, "Valor invalido de %s em config/norvask.ini: %.20s (mantido %d)", chave, v,
                padrao);
  Trace(__LINE__, texto);
  return padrao;
}

// The reversal's key as a text of the alerts and audit lines.
void Descreve(char* out, size_t tam, const char* prefixo, const ReversaoPendente& p) {
  std::snprintf(out, tam, "%s: empresa %.8s NSU %.6s data %.4s", prefixo, p.empresa, p.nsu, p.mmdd);
}

std::atomic<ServicoReenvio*> g_servico{nullptr};

}  // namespace

ConfigReenvio le_config_reenvio(const char* ini) {
  if (ini == nullptr) ini = NORVASK_INI;
  ConfigReenvio c;
  c.ligado = LeInteiro(ini, "ReenvioDesfazimento", 1, 0, 1) == 1;
  c.intervalo_seg = LeInteiro(ini, "IntervaloReenvioSeg", c.intervalo_seg, REENVIO_INTERVALO_MIN,
                              REENVIO_INTERVALO_MAX);
  c.validade_horas = LeInteiro(ini, "ValidadeReenvioHoras", c.validade_horas, REENVIO_VALIDADE_MIN,
                               REENVIO_VALIDADE_MAX);
  return c;
}

ServicoReenvio::ServicoReenvio(const ConfigReenvio& cfg, const std::string& caminho, const ApoioReenvio& apoio)
    : cfg_(cfg),
      caminho_(caminho),
      info_(apoio.info != nullptr ? apoio.info : norvask_info_http()),
      host_(apoio.host != nullptr ? apoio.host : EnviaRecebeHostDesfazTentativas),
      agora_(apoio.agora != nullptr ? apoio.agora : Relogio),
      recupera_(apoio.monotonico) {}

ServicoReenvio::~ServicoReenvio() { Para(); }

int64_t ServicoReenvio::Agora() const { return agora_(); }

int64_t ServicoReenvio::IdadeRecuperacao() const {
  const int64_t timeout = info_->timeout > 0 ? info_->timeout : COMUNIC_TIMEOUT_PADRAO;
  return std::max<int64_t>(2 * timeout, REENVIO_IDADE_RECUPERACAO_MIN);
}

AberturaReenvio ServicoReenvio::Abre() {
  int erro = 0;
  const AberturaReenvio r = arquivo_.Abre(caminho_, NORVASK_REDE, &erro);
  if (r == AberturaReenvio::ok) {
    if (alerta_abertura_.exchange(false)) Trace(__LINE__, "Arquivo de reenvio de desfazimentos aberto");
    VigiaGravacao();
    return r;
  }
  // Said once until it opens: the thread tries again on every pass.
  if (!alerta_abertura_.exchange(true)) {
    char texto[256];
    if (r == AberturaReenvio::em_uso) {
      std::snprintf(texto, sizeof texto, "Arquivo de reenvio de desfazimentos em uso por outro processo: %.100s",
                    caminho_.c_str());
    } else {
      char buf[64];
      const char* motivo = strerror_r(erro, buf, sizeof buf);
      std::snprintf(texto, sizeof texto, "Arquivo de reenvio de desfazimentos indisponivel (%.60s): %.100s", motivo,
                    caminho_.c_str());
    }
    Alerta(__LINE__, texto);
  }
  return r;
}

void ServicoReenvio::VigiaGravacao() {
  if (arquivo_.Falhou()) {
    if (!alerta_gravacao_.exchange(true))
      Alerta(__LINE__, "Erro ao gravar o arquivo de reenvio de desfazimentos: pendentes mantidos em memoria");
  } else if (alerta_gravacao_.exchange(false)) {
    Trace(__LINE__, "Arquivo de reenvio de desfazimentos gravado novamente");
  }
}

int ServicoReenvio::Desfaz(const InfoHttp* info, RegistroTrn* reg, const char* mmdd, const char* nsu,
                           AntesDosPostsFn antes) {
  if (info == nullptr) info = info_;
  if (reg->tipo != TIPO_VENDA && reg->tipo != TIPO_VENDA_SENHA) {
    if (antes != nullptr) antes(reg, mmdd, nsu);
    return EnviaRecebeHostDesfaz(info, reg);
  }
  // Written before the first post: a stop during the posts leaves it
  // pending. The store comes before the caller's record: a stop between
  // the two leaves a reversal that will be delivered, never a record that
  // says reversed with no reversal behind it.
  uint64_t id = 0;
  if (arquivo_.Aberto() && !arquivo_.Acrescenta(*reg, mmdd, nsu, Agora(), &id)) VigiaGravacao();
  if (antes != nullptr) antes(reg, mmdd, nsu);

  ResultadoDesfaz r{};
  const int enviado = host_(info, reg, COMUNIC_TENTATIVAS, &r);
  ReversaoPendente p;
  std::memcpy(p.empresa, reg->empresa, 8);
  std::memcpy(p.mmdd, mmdd, 4);
  std::memcpy(p.nsu, nsu, 6);
  char texto[160];
  if (id == 0) {
    if (!r.aceito) {
      Descreve(texto, sizeof texto, "Desfazimento sem resposta valida e sem arquivo de reenvio", p);
      Alerta(__LINE__, texto);
    }
    return enviado;
  }
  if (r.aceito) {
    if (!arquivo_.Conclui(id, REENVIO_ACEITO, Agora())) VigiaGravacao();
    return enviado;
  }
  ReversaoPendente atual;
  if (arquivo_.Pendente(id, &atual) && r.postagens > 0 &&
      !arquivo_.Tentativas(id, atual.tentativas + static_cast<uint32_t>(r.postagens), Agora()))
    VigiaGravacao();
  Descreve(texto, sizeof texto, "Desfazimento sem resposta valida guardado para reenvio", p);
  Trace(__LINE__, texto);
  return enviado;
}

void ServicoReenvio::Expira(int64_t agora) {
  const int64_t validade = static_cast<int64_t>(cfg_.validade_horas) * 3600;
  for (const ReversaoPendente& p : arquivo_.Pendentes()) {
    if (agora - p.guardado <= validade) continue;
    TravaTrn trava(p.empresa, p.mmdd, p.nsu);
    if (!arquivo_.Pendente(p.id)) continue;
    if (!arquivo_.Conclui(p.id, REENVIO_EXPIRADO, agora)) VigiaGravacao();
    char prefixo[96], texto[200];
    std::snprintf(prefixo, sizeof prefixo, "Desfazimento nao aceito pelo host em %d h, abandonado", cfg_.validade_horas);
    Descreve(texto, sizeof texto, prefixo, p);
    Alerta(__LINE__, texto);
  }
}

void ServicoReenvio::Reenvia(int64_t inicio) {
  for (const ReversaoPendente& p : arquivo_.Pendentes()) {
    if (parar_.load()) return;
    // Stored during this pass (a recovered sale, a worker's reversal): its
    // three posts just failed, it waits for the next pass.
    if (p.guardado >= inicio) continue;
    TravaTrn trava(p.empresa, p.mmdd, p.nsu);
    // A worker may have settled it while this pass waited for the lock.
    ReversaoPendente atual;
    if (!arquivo_.Pendente(p.id, &atual)) continue;
    char texto[200], prefixo[64];
    std::snprintf(prefixo, sizeof prefixo, "Reenvio de desfazimento (tentativa %u)", atual.tentativas + 1);
    Descreve(texto, sizeof texto, prefixo, atual);
    Trace(__LINE__, texto);
    RegistroTrn reg = atual.reg;
    ResultadoDesfaz r{};
    const int enviado = host_(info_, &reg, 1, &r);
    mbedtls_platform_zeroize(&reg, sizeof reg);
    if (r.aceito) {
      if (!arquivo_.Conclui(p.id, REENVIO_ACEITO, Agora())) VigiaGravacao();
      Descreve(texto, sizeof texto, "Desfazimento aceito pelo host", atual);
      Trace(__LINE__, texto);
      continue;
    }
    if (r.postagens > 0 &&
        !arquivo_.Tentativas(p.id, atual.tentativas + static_cast<uint32_t>(r.postagens), Agora()))
      VigiaGravacao();
    // No host reached: the others would wait for the same time-out.
    if (enviado == 1 && r.rc != 0) return;
  }
}

int ServicoReenvio::DesfazRecuperada(void* ctx, RegistroTrn* reg, const char* mmdd, const char* nsu) {
  return static_cast<ServicoReenvio*>(ctx)->Desfaz(nullptr, reg, mmdd, nsu);
}

void ServicoReenvio::Passagem() {
  VX_FRAME(kModulo, kFuncao, NORVASK_UNIDADE);
  std::lock_guard<std::mutex> l(passagem_);
  if (!arquivo_.Aberto() && Abre() != AberturaReenvio::ok) return;
  if (arquivo_.PrecisaReescrever()) {
    arquivo_.Reescreve();
    VigiaGravacao();
  }
  const int64_t agora = Agora();
  recupera_.Passagem(agora, IdadeRecuperacao(), DesfazRecuperada, this);
  Expira(Agora());
  Reenvia(agora);
  if (arquivo_.PrecisaReescrever()) {
    arquivo_.Reescreve();
    VigiaGravacao();
  }
}

int ServicoReenvio::Laco(void* arg) {
  auto* s = static_cast<ServicoReenvio*>(arg);
  while (!s->parar_.load()) {
    s->Passagem();
    std::unique_lock<std::mutex> l(s->mc_);
    s->cv_.wait_for(l, std::chrono::seconds(s->cfg_.intervalo_seg), [s] { return s->parar_.load(); });
  }
  s->terminou_.store(true);
  return 0;
}

bool ServicoReenvio::IniciaThread() {
  if (thread_ != nullptr) return true;
  parar_.store(false);
  terminou_.store(false);
  if (VX_ThreadInit(&thread_, Laco, this, nullptr) == VX_SUCCESS) return true;
  thread_ = nullptr;
  Trace(__LINE__, "Erro ao iniciar o reenvio de desfazimentos");
  return false;
}

void ServicoReenvio::SinalizaParada() {
  {
    std::lock_guard<std::mutex> l(mc_);
    parar_.store(true);
  }
  cv_.notify_all();
}

bool ServicoReenvio::Parado() const { return thread_ == nullptr || terminou_.load(); }

void ServicoReenvio::Para() {
  SinalizaParada();
  if (thread_ != nullptr) VX_ThreadJoin(&thread_, nullptr);
  thread_ = nullptr;
}

ServicoReenvio* reenvio_servico() { return g_servico.load(std::memory_order_acquire); }

void reenvio_inicializa() {
  const ConfigReenvio cfg = le_config_reenvio();
  if (!cfg.ligado) {
    Trace(__LINE__, "Reenvio de desfazimentos desligado");
    return;
  }
  char caminho[VX_PATH_MAX];
  if (VX_PathResolve(REENVIO_ARQUIVO, caminho, sizeof caminho) != VX_SUCCESS)
    std::snprintf(caminho, sizeof caminho, "%s", REENVIO_ARQUIVO + 7);
  // Lives as long as the process: workers may use it until the end.
  auto* s = new ServicoReenvio(cfg, caminho, ApoioReenvio{});
  if (s->Abre() == AberturaReenvio::em_uso) {
    // Two processes of one network would resend and recover each other's
    // reversals: the second one does not start.
    std::fprintf(stderr,
                 "zuvnorvask: arquivo de reenvio de desfazimentos %s em uso por outro processo; modulo nao "
                 "iniciado\n",
                 caminho);
    Trace(__LINE__, "Arquivo de reenvio de desfazimentos em uso por outro processo: modulo nao iniciado");
    encerra_processo(1);
  }
  char texto[128];
  std::snprintf(texto, sizeof texto, "Reenvio de desfazimentos: intervalo %d s, validade %d h, %zu pendente(s)",
                cfg.intervalo_seg, cfg.validade_horas, s->arquivo().Pendentes().size());
  Trace(__LINE__, texto);
  g_servico.store(s, std::memory_order_release);
}

void reenvio_inicia_thread() {
  if (ServicoReenvio* s = reenvio_servico()) s->IniciaThread();
}

int DesfazComReenvio(const InfoHttp* info, RegistroTrn* reg, const char* mmdd, const char* nsu,
                     AntesDosPostsFn antes) {
  if (ServicoReenvio* s = reenvio_servico()) return s->Desfaz(info, reg, mmdd, nsu, antes);
  if (antes != nullptr) antes(reg, mmdd, nsu);
  return EnviaRecebeHostDesfaz(info, reg);
}
