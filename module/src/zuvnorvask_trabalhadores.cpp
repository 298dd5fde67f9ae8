// Worker threads kept for the next message.
//
// Invariant, under g_trava: g_fila never holds more jobs than there are
// idle workers (g_ociosos counts workers in the wait below, including those
// already woken for a job they have not yet taken). A worker leaves the wait
// without a job only when the queue is empty, under the same lock, so every
// job queued is taken by a worker that was idle when it was queued.
#include "norvask/zuvnorvask_trabalhadores.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace {

constexpr int kOciosoMs = 10000;     // an idle worker ends after this
constexpr int kMaxOciosos = 256;     // idle workers kept at most

struct Tarefa {
  VX_THREAD_FUNC fn;
  void* arg;
};

std::mutex g_trava;
std::condition_variable g_acorda;
std::deque<Tarefa> g_fila;
int g_ociosos = 0;
int g_ocioso_ms = kOciosoMs;
int g_max_ociosos = kMaxOciosos;
unsigned g_geracao = 0;

// The thread's first job comes in its argument (copied into the thread's
// record); the next ones from the queue, until it has waited long enough.
int Trabalhador(void* inicial) {
  Tarefa t = *static_cast<Tarefa*>(inicial);
  for (;;) {
    t.fn(t.arg);
    std::unique_lock<std::mutex> l(g_trava);
    if (g_ociosos >= g_max_ociosos) return 0;
    ++g_ociosos;
    for (;;) {
      // A change of the settings (tests) starts the wait again under them.
      const unsigned geracao = g_geracao;
      g_acorda.wait_for(l, std::chrono::milliseconds(g_ocioso_ms),
                        [geracao] { return !g_fila.empty() || g_geracao != geracao; });
      if (!g_fila.empty() || g_geracao == geracao) break;
    }
    --g_ociosos;
    if (g_fila.empty()) return 0;
    t = g_fila.front();
    g_fila.pop_front();
  }
}

}  // namespace

int trabalhadores_entrega(VX_THREAD_FUNC fn, void* arg) {
  {
    std::lock_guard<std::mutex> l(g_trava);
    if (g_ociosos > static_cast<int>(g_fila.size())) {
      try {
        g_fila.push_back(Tarefa{fn, arg});
        g_acorda.notify_one();
        return VX_SUCCESS;
      } catch (const std::bad_alloc&) {
        // No room in the queue: a thread of its own, as when none is idle.
      }
    }
  }
  const Tarefa t{fn, arg};
  return VX_ThreadInitCopy(nullptr, Trabalhador, &t, sizeof t, nullptr);
}

int trabalhadores_ociosos() {
  std::lock_guard<std::mutex> l(g_trava);
  return g_ociosos;
}

void trabalhadores_define_teste(int ocioso_ms, int max_ociosos) {
  std::lock_guard<std::mutex> l(g_trava);
  g_ocioso_ms = ocioso_ms > 0 ? ocioso_ms : kOciosoMs;
  g_max_ociosos = max_ociosos > 0 ? max_ociosos : kMaxOciosos;
  ++g_geracao;
  g_acorda.notify_all();
}
