// The module's notifications to systemd (see the header).
#include "norvask/zuvnorvask_systemd.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_reenvio.h"

namespace {

// Written by the serving threads, read by the notifier; they only feed the status text, so relaxed
// order is enough.
std::atomic<uint64_t> g_vendas{0};
// Wall-clock seconds of the last host answer; 0 means none yet.
std::atomic<int64_t> g_ultima_resposta{0};
// Set once, by systemd_pronto, and never freed: the notifier thread uses it
// until the process ends.
std::atomic<AvisosSystemd*> g_avisos{nullptr};

void Notifica(const std::string& texto) { sd_notify(0, texto.c_str()); }

// A non-empty NOTIFY_SOCKET means the service manager listens; every notification is skipped
// otherwise.
bool SobSystemd() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  return s != nullptr && s[0] != '\0';
}

// The pending-reversal count stays 0 when no reversal service exists.
SituacaoModulo SituacaoAtual() {
  SituacaoModulo s;
  int64_t registradas = 0, abertas = 0;
  empresas_contagem(&registradas, &abertas);
  s.empresas_abertas = static_cast<int>(abertas);
  s.vendas = g_vendas.load(std::memory_order_relaxed);
  if (ServicoReenvio* r = reenvio_servico()) {
    size_t n = 0;
    int64_t mais_antigo = 0;
    r->arquivo().Resumo(&n, &mais_antigo);
    s.desfazimentos_pendentes = n;
  }
  s.ultima_resposta = g_ultima_resposta.load(std::memory_order_relaxed);
  return s;
}

// On the steady clock, so a change of the wall clock moves no ping.
int64_t AgoraUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Notificador(AvisosSystemd* a) {
  for (;;) {
    const int64_t proximo = a->Passo(AgoraUs());
    // The notifier sleeps until the time Passo returns, but at least 1 ms, even when that time has
    // already passed.
    std::this_thread::sleep_for(std::chrono::microseconds(std::max<int64_t>(proximo - AgoraUs(), 1000)));
  }
}

const char* Plural(uint64_t n, const char* um, const char* varios) { return n == 1 ? um : varios; }

}  // namespace

// Example: "2 empresas abertas, 1 venda desde o inicio, 0 desfazimentos pendentes, nenhuma
// resposta do host". A negative company count shows as 0, and a time localtime_r cannot convert
// keeps the default text.
std::string texto_status(const SituacaoModulo& s) {
  char resposta[48] = "nenhuma resposta do host";
  if (s.ultima_resposta > 0) {
    const time_t t = static_cast<time_t>(s.ultima_resposta);
    struct tm tm {};
    if (localtime_r(&t, &tm) != nullptr) strftime(resposta, sizeof resposta, "ultima resposta do host %d/%m %H:%M:%S", &tm);
  }
  const auto empresas = static_cast<uint64_t>(std::max(s.empresas_abertas, 0));
  char texto[256];
  std::snprintf(texto, sizeof texto, "%llu %s, %llu %s desde o inicio, %llu %s, %s",
                static_cast<unsigned long long>(empresas), Plural(empresas, "empresa aberta", "empresas abertas"),
                static_cast<unsigned long long>(s.vendas), Plural(s.vendas, "venda", "vendas"),
                static_cast<unsigned long long>(s.desfazimentos_pendentes),
                Plural(s.desfazimentos_pendentes, "desfazimento pendente", "desfazimentos pendentes"), resposta);
  return texto;
}

AvisosSystemd::AvisosSystemd(uint64_t watchdog_us, Envia envia, Situacao situacao)
    : watchdog_us_(watchdog_us), envia_(std::move(envia)), situacao_(std::move(situacao)) {}

// Each call with aguardando true counts one turn of the loop, which LacoVivo compares between
// pings.
void AvisosSystemd::Laco(bool aguardando) {
  if (aguardando) voltas_.fetch_add(1, std::memory_order_relaxed);
  aguardando_.store(aguardando, std::memory_order_relaxed);
}

void AvisosSystemd::Encerrando() {
  encerrando_.store(true, std::memory_order_relaxed);
  envia_("STOPPING=1");
}

bool AvisosSystemd::LacoVivo() {
  // The loop counts as alive while stopping, while it waits, or when it came round since the last
  // check; the count seen is kept for the next one.
  const uint64_t voltas = voltas_.load(std::memory_order_relaxed);
  const bool vivo = encerrando_.load(std::memory_order_relaxed) || aguardando_.load(std::memory_order_relaxed) ||
                    voltas != voltas_vistas_;
  voltas_vistas_ = voltas;
  return vivo;
}

int64_t AvisosSystemd::Passo(int64_t agora_us) {
  std::string msg;
  const int64_t intervalo = IntervaloPing();
  if (intervalo > 0) {
    // The first step pings at once.
    if (proximo_ping_ < 0) proximo_ping_ = agora_us;
    if (agora_us >= proximo_ping_) {
      // A loop that did not come round since the last ping gets none: the
      // manager's time-out is twice the interval, so one missed turn is
      // enough to end a stuck process.
      if (LacoVivo()) msg = "WATCHDOG=1";
      proximo_ping_ = agora_us + intervalo;
    }
  }
  std::string status = "STATUS=" + texto_status(situacao_());
  // The status is sent only when its text changed, joined to a ping in one message when both are
  // due.
  if (status != ultimo_status_) {
    if (!msg.empty()) msg += '\n';
    msg += status;
    ultimo_status_ = std::move(status);
  }
  if (!msg.empty()) envia_(msg);
  // The next step is due at the status interval or the next ping, whichever comes first.
  int64_t proximo = agora_us + kIntervaloStatusUs;
  if (intervalo > 0) proximo = std::min(proximo, proximo_ping_);
  return proximo;
}

void systemd_iniciando() {
  if (SobSystemd()) Notifica("STATUS=Iniciando: filas, empresas e reenvio (aguarda a fila de respostas do switch)");
}

void systemd_pronto() {
  // This runs once: a later call finds g_avisos set and returns.
  if (!SobSystemd() || g_avisos.load() != nullptr) return;
  uint64_t watchdog_us = 0;
  // A watchdog that is not enabled, or cannot be read, leaves watchdog_us at 0, and no pings are
  // sent then.
  if (sd_watchdog_enabled(0, &watchdog_us) <= 0) watchdog_us = 0;
  auto* a = new AvisosSystemd(watchdog_us, Notifica, SituacaoAtual);
  Notifica("READY=1");
  try {
    std::thread(Notificador, a).detach();
  } catch (const std::system_error&) {
    // Without the thread the module still serves; a manager that asked for
    // a watchdog restarts it.
    Notifica("STATUS=Erro ao iniciar a thread de avisos ao systemd");
    // The thread never started, so nothing else holds a.
    delete a;
    return;
  }
  // Stored only once the thread runs, so systemd_laco and systemd_encerrando do nothing through it
  // until then.
  g_avisos.store(a);
}

void systemd_laco(bool aguardando) {
  if (AvisosSystemd* a = g_avisos.load(std::memory_order_acquire)) a->Laco(aguardando);
}

void systemd_encerrando() {
  if (AvisosSystemd* a = g_avisos.load(std::memory_order_acquire)) a->Encerrando();
  else if (SobSystemd()) Notifica("STOPPING=1");
}

void systemd_conta_venda() { g_vendas.fetch_add(1, std::memory_order_relaxed); }

void systemd_resposta_host() {
  // In wall-clock seconds, which texto_status turns into local time.
  g_ultima_resposta.store(static_cast<int64_t>(std::time(nullptr)), std::memory_order_relaxed);
}
