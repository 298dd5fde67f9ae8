// Worker threads kept for the next message, and the reading role that
// passes among them.
//
// Invariant, under the pool's lock: the queue's jobs, plus one when the
// reading role is vacant, never outnumber the idle workers (ociosos counts
// workers in the wait below, including those already woken for work they
// have not yet taken). A worker leaves the wait without work only when the
// queue is empty and the role is held, under the same lock, so every job
// queued, and the role when it is given up, is taken by a worker that was
// idle at that moment, or by a worker finishing its own job first.
//
// The role is held by at most one thread at a time: it is taken (vaga set
// to false) and given up (vaga set to true, or a new thread started to
// hold it) only under the lock, which also orders everything one holder
// wrote before the next holder reads it.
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
  VX_THREAD_FUNC leitura = nullptr;   // what the holder of the reading role runs
  bool vaga = false;                  // the role waits for a worker to take it
};

// Never destroyed: workers idle when the process ends still wait on it.
Pool& P() {
  static Pool* p = new Pool;
  return *p;
}

// The work the caller takes under the lock: a queued job first, else the
// vacant reading role. false when there is neither.
bool Toma(Pool& p, Tarefa* t) {
  if (!p.fila.empty()) {
    *t = p.fila.front();
    p.fila.pop_front();
    return true;
  }
  if (p.vaga) {
    p.vaga = false;
    *t = Tarefa{p.leitura, nullptr};
    return true;
  }
  return false;
}

// The thread's first job comes in its argument (copied into the thread's
// record); the next ones from the queue, or the reading role, until it has
// waited long enough. A worker that finishes its job and finds the role
// vacant takes it at once, without waiting: the message it then reads runs
// on the thread that read it.
int Trabalhador(void* inicial) {
  Tarefa t = *static_cast<Tarefa*>(inicial);
  Pool& p = P();
  for (;;) {
    t.fn(t.arg);
    std::unique_lock<std::mutex> l(p.trava);
    if (p.vaga) {
      p.vaga = false;
      t = Tarefa{p.leitura, nullptr};
      continue;
    }
    if (p.ociosos >= p.max_ociosos) return 0;
    ++p.ociosos;
    for (;;) {
      // A change of the settings (tests) starts the wait again under them.
      const unsigned geracao = p.geracao;
      p.acorda.wait_for(l, std::chrono::milliseconds(p.ocioso_ms),
                        [&p, geracao] { return !p.fila.empty() || p.vaga || p.geracao != geracao; });
      if (!p.fila.empty() || p.vaga || p.geracao == geracao) break;
    }
    --p.ociosos;
    if (!Toma(p, &t)) return 0;
  }
}

// Starts a thread whose first work is t.
int NovoTrabalhador(const Tarefa& t) { return VX_ThreadInitCopy(nullptr, Trabalhador, &t, sizeof t, nullptr); }

}  // namespace

int trabalhadores_entrega(VX_THREAD_FUNC fn, void* arg) {
  Pool& p = P();
  {
    std::unique_lock<std::mutex> l(p.trava);
    if (p.ociosos > static_cast<int>(p.fila.size()) + (p.vaga ? 1 : 0)) {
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
  return NovoTrabalhador(Tarefa{fn, arg});
}

int trabalhadores_inicia_leitura(VX_THREAD_FUNC leitura) {
  Pool& p = P();
  {
    std::lock_guard<std::mutex> l(p.trava);
    p.leitura = leitura;
  }
  return NovoTrabalhador(Tarefa{leitura, nullptr});
}

int trabalhadores_cede_leitura() {
  Pool& p = P();
  std::unique_lock<std::mutex> l(p.trava);
  if (p.ociosos > static_cast<int>(p.fila.size())) {
    p.vaga = true;
    // Woken after the unlock, as a job is. The holder may still take the
    // role back itself when its message is done before the worker runs.
    l.unlock();
    p.acorda.notify_one();
    return VX_SUCCESS;
  }
  const VX_THREAD_FUNC leitura = p.leitura;
  l.unlock();
  // Nobody idle: a thread of its own holds the role from its start, so a
  // message never waits for a busy worker to come back.
  return NovoTrabalhador(Tarefa{leitura, nullptr});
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
