// The module's end by an empty message or a signal (see the header).
#include "norvask/zuvnorvask_encerramento.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "basico/interpdv.h"
#include "basico/sai_erro.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_reenvio.h"
#include "norvask/zuvnorvask_systemd.h"
#include "norvask/zuvnorvask_trace.h"
#include "vxpr/vx_thread.h"

namespace {

constexpr int kPassoMs = 50;

// Set by the main thread once the terminal queues are open: the signal
// thread reads the queue's state only after it saw this (acquire).
std::atomic<bool> g_leitura{false};
std::atomic<bool> g_pedido{false};

sigset_t Sinais() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

int EsperaSinais(void*) {
  const sigset_t s = Sinais();
  for (;;) {
    int sinal = 0;
    if (sigwait(&s, &sinal) != 0) continue;
    char texto[64];
    std::snprintf(texto, sizeof texto, "Sinal %s recebido: encerrando", sinal == SIGTERM ? "SIGTERM" : "SIGINT");
    norvask_trace("encerra_modulo", NORVASK_UNIDADE, __LINE__, texto);
    if (!g_leitura.load(std::memory_order_acquire) || g_pedido.exchange(true)) encerra_processo(1);
    VX_PdvInterrompe();
  }
  return 0;
}

}  // namespace

void encerramento_bloqueia_sinais() {
  const sigset_t s = Sinais();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

void encerramento_inicia_sinais() {
  if (VX_ThreadInit(nullptr, EsperaSinais, nullptr, nullptr) != VX_SUCCESS)
    norvask_trace("encerra_modulo", NORVASK_UNIDADE, __LINE__, "Erro ao iniciar a espera de sinais");
}

void encerramento_leitura_iniciada() { g_leitura.store(true, std::memory_order_release); }

bool encerramento_pedido() { return g_pedido.load(); }

void encerra_modulo() {
  systemd_encerrando();
  ServicoReenvio* reenvio = reenvio_servico();
  if (reenvio != nullptr) reenvio->SinalizaParada();
  // A worker cut off in its exchange leaves its record in progress; the
  // next process recovers it. The bound keeps a stop prompt.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(ENCERRAMENTO_PRAZO_SEG);
  while (empresas_trabalhos_ativos() > 0 || (reenvio != nullptr && !reenvio->Parado())) {
    if (std::chrono::steady_clock::now() >= fim) {
      norvask_trace("encerra_modulo", NORVASK_UNIDADE, __LINE__, "Encerrando com trabalhos em andamento");
      break;
    }
    VX_Sleep(kPassoMs);
  }
  // A thread that has stopped is joined (at once); one still in an exchange
  // is left to the process's end.
  if (reenvio != nullptr && reenvio->Parado()) reenvio->Para();
  encerra_processo(1);
}
