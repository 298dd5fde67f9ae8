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
#include "norvask/zuvnorvask_metricas.h"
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

// Whether a reversal's posts settle it: a valid "0430" does, unless its
// bit 39 says the host could not process it now ("91": the issuer is not
// available, "96": a system failure); every other code is the host's
// decision, and posting again would not change it.
bool Concluido(const ResultadoDesfaz& r, const RegistroTrn& reg) {
  if (!r.aceito) return false;
  return std::strncmp(reg.cod_resp, "91", 3) != 0 && std::strncmp(reg.cod_resp, "96", 3) != 0;
}

// What a reversal's first posts count in the metrics. Accepted means the
// host decided: a "91" or "96" is a try-later.
void ContaPostagens(int enviado, bool concluido) {
  if (enviado == 1) metricas_desfazimento(EventoDesfaz::postado);
  if (concluido) metricas_desfazimento(EventoDesfaz::aceito);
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
    } else if (r == AberturaReenvio::inseguro) {
      std::snprintf(texto, sizeof texto,
                    "Arquivo de reenvio de desfazimentos recusado (link, outro dono ou aberto a outros): %.100s",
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
    metricas_falha_gravacao_reenvio();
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
  const bool concluido = Concluido(r, *reg);
  ContaPostagens(enviado, concluido);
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
  if (concluido) {
    if (!arquivo_.Conclui(id, REENVIO_ACEITO, Agora())) VigiaGravacao();
    return enviado;
  }
  ReversaoPendente atual;
  if (arquivo_.Pendente(id, &atual) && r.postagens > 0 &&
      !arquivo_.Tentativas(id, atual.tentativas + static_cast<uint32_t>(r.postagens), Agora()))
    VigiaGravacao();
  Descreve(texto, sizeof texto,
           r.aceito ? "Desfazimento nao processado pelo host agora (bit 39 91 ou 96) guardado para reenvio"
                    : "Desfazimento sem resposta valida guardado para reenvio",
           p);
  Trace(__LINE__, texto);
  return enviado;
}

void ServicoReenvio::Expira(int64_t agora) {
  const int64_t validade = static_cast<int64_t>(cfg_.validade_horas) * 3600;
  for (const ReversaoPendente& p : arquivo_.Pendentes()) {
    if (p.guardado <= agora && agora - p.guardado <= validade) continue;
    TravaTrn trava(p.empresa, p.mmdd, p.nsu);
    ReversaoPendente atual;
    if (!arquivo_.Pendente(p.id, &atual)) continue;
    if (atual.guardado > agora) {
      // Stored ahead of the clock (the clock went back, or a record dated
      // ahead): it counts from now, so that it is neither parked until the
      // clock catches up nor kept past its validity.
      char prefixo[96], texto[200];
      std::snprintf(prefixo, sizeof prefixo, "Desfazimento com data %lld s adiante do relogio, contado de agora",
                    static_cast<long long>(atual.guardado - agora));
      Descreve(texto, sizeof texto, prefixo, atual);
      Trace(__LINE__, texto);
      if (!arquivo_.Reajusta(p.id, agora)) VigiaGravacao();
      continue;
    }
    if (agora - atual.guardado <= validade) continue;
    if (!arquivo_.Conclui(p.id, REENVIO_EXPIRADO, agora)) VigiaGravacao();
    metricas_desfazimento(EventoDesfaz::expirado);
    char prefixo[96], texto[200];
    std::snprintf(prefixo, sizeof prefixo, "Desfazimento nao aceito pelo host em %d h, abandonado", cfg_.validade_horas);
    Descreve(texto, sizeof texto, prefixo, p);
    Alerta(__LINE__, texto);
  }
}

void ServicoReenvio::Reenvia(uint64_t primeiro_novo) {
  for (const ReversaoPendente& p : arquivo_.Pendentes()) {
    if (parar_.load()) return;
    // Stored during this pass (a recovered sale, a worker's reversal): its
    // three posts just failed, it waits for the next pass.
    if (p.id >= primeiro_novo) continue;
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
    host_(info_, &reg, 1, &r);
    const bool concluido = Concluido(r, reg);
    mbedtls_platform_zeroize(&reg, sizeof reg);
    if (r.postagens > 0) metricas_desfazimento(EventoDesfaz::reenviado);
    if (concluido) metricas_desfazimento(EventoDesfaz::aceito);
    if (concluido) {
      if (!arquivo_.Conclui(p.id, REENVIO_ACEITO, Agora())) VigiaGravacao();
      Descreve(texto, sizeof texto, "Desfazimento aceito pelo host", atual);
      Trace(__LINE__, texto);
      continue;
    }
    if (r.postagens > 0 &&
        !arquivo_.Tentativas(p.id, atual.tentativas + static_cast<uint32_t>(r.postagens), Agora()))
      VigiaGravacao();
    // No host reached at all: the others would wait for the same failure.
    // Any answer (an HTTP error, an invalid or a "try later" one) concerns
    // this reversal only.
    if (r.postagens > 0 && r.rc != 0 && comunic_host_inalcancavel(r.rc)) return;
  }
}

int ServicoReenvio::DesfazRecuperada(void* ctx, RegistroTrn* reg, const char* mmdd, const char* nsu) {
  return static_cast<ServicoReenvio*>(ctx)->Desfaz(nullptr, reg, mmdd, nsu);
}

void ServicoReenvio::Passagem() {
  VX_FRAME(kModulo, kFuncao, NORVASK_UNIDADE);
  std::lock_guard<std::mutex> l(passagem_);
  if (!arquivo_.Aberto() && Abre() != AberturaReenvio::ok) return;
  Sincroniza();
  const uint64_t primeiro_novo = arquivo_.ProximoId();
  const int64_t agora = Agora();
  recupera_.Passagem(agora, IdadeRecuperacao(), DesfazRecuperada, this);
  Expira(Agora());
  Reenvia(primeiro_novo);
  Sincroniza();
}

void ServicoReenvio::Sincroniza() {
  if (!arquivo_.Falhou()) return;
  arquivo_.Sincroniza();
  VigiaGravacao();
}

int ServicoReenvio::Laco(void* arg) {
  auto* s = static_cast<ServicoReenvio*>(arg);
  // The interval is measured on the monotonic clock: a wall clock stepped
  // back neither delays nor hastens a pass.
  using Relogio = std::chrono::steady_clock;
  while (!s->parar_.load()) {
    s->Passagem();
    const auto proxima = Relogio::now() + std::chrono::seconds(s->cfg_.intervalo_seg);
    std::unique_lock<std::mutex> l(s->mc_);
    while (!s->parar_.load() && Relogio::now() < proxima) {
      // A change the database refused is tried again within a few seconds,
      // not only at the next pass.
      const auto ate = std::min(proxima, Relogio::now() + std::chrono::seconds(REENVIO_REPETE_GRAVACAO_SEG));
      s->cv_.wait_until(l, ate, [s] { return s->parar_.load(); });
      if (s->parar_.load()) break;
      l.unlock();
      {
        std::lock_guard<std::mutex> p(s->passagem_);
        s->Sincroniza();
      }
      l.lock();
    }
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
  const AberturaReenvio aberto = s->Abre();
  if (aberto == AberturaReenvio::inseguro) {
    // A link or a file that others may change would let them redirect or
    // forge the reversals: the module does not start on it.
    std::fprintf(stderr,
                 "zuvnorvask: arquivo de reenvio de desfazimentos %s recusado (link, outro dono ou aberto a outros); "
                 "modulo nao iniciado\n",
                 caminho);
    encerra_processo(1);
  }
  if (aberto == AberturaReenvio::em_uso) {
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
  ResultadoDesfaz r{};
  const int enviado = EnviaRecebeHostDesfazTentativas(info, reg, COMUNIC_TENTATIVAS, &r);
  ContaPostagens(enviado, Concluido(r, *reg));
  return enviado;
}
