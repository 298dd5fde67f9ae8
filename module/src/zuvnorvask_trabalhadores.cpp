// Worker threads kept for the next message.
//
// Invariant, under the pool's lock: the queue never holds more jobs than
// there are idle workers (ociosos counts workers in the wait below,
// including those already woken for a job they have not yet taken). A
// worker leaves the wait without a job only when the queue is empty, under
// the same lock, so every job queued is taken by a worker that was idle
// when it was queued.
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

struct Pool {
  std::mutex trava;
  std::condition_variable acorda;
  std::deque<Tarefa> fila;
  int ociosos = 0;
  int ocioso_ms = kOciosoMs;
  int max_ociosos = kMaxOciosos;
  unsigned geracao = 0;
};

// Never destroyed: workers idle when the process ends still wait on it.
Pool& P() {
  static Pool* p = new Pool;
  return *p;
}

// The thread's first job comes in its argument (copied into the thread's
// record); the next ones from the queue, until it has waited long enough.
int Trabalhador(void* inicial) {
  Tarefa t = *static_cast<Tarefa*>(inicial);
  Pool& p = P();
  for (;;) {
    t.fn(t.arg);
    std::unique_lock<std::mutex> l(p.trava);
    if (p.ociosos >= p.max_ociosos) return 0;
    ++p.ociosos;
    for (;;) {
      // A change of the settings (tests) starts the wait again under them.
      const unsigned geracao = p.geracao;
      p.acorda.wait_for(l, std::chrono::milliseconds(p.ocioso_ms),
                        [&p, geracao] { return !p.fila.empty() || p.geracao != geracao; });
      if (!p.fila.empty() || p.geracao == geracao) break;
    }
    --p.ociosos;
    if (p.fila.empty()) return 0;
    t = p.fila.front();
    p.fila.pop_front();
  }
}

}  // namespace

int trabalhadores_entrega(VX_THREAD_FUNC fn, void* arg) {
  Pool& p = P();
  {
    std::unique_lock<std::mutex> l(p.trava);
    if (p.ociosos > static_cast<int>(p.fila.size())) {
      try {
        p.fila.push_back(Tarefa{fn, arg});
        // Woken after the unlock: a worker woken under the lock would
        // only wait again, for the lock.
        l.unlock();
        p.acorda.notify_one();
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
  Pool& p = P();
  std::lock_guard<std::mutex> l(p.trava);
  return p.ociosos;
}

void trabalhadores_define_teste(int ocioso_ms, int max_ociosos) {
  Pool& p = P();
  std::lock_guard<std::mutex> l(p.trava);
  p.ocioso_ms = ocioso_ms > 0 ? ocioso_ms : kOciosoMs;
  p.max_ociosos = max_ociosos > 0 ? max_ociosos : kMaxOciosos;
  ++p.geracao;
  p.acorda.notify_all();
}
