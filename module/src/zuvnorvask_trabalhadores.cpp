// Worker threads kept for the next message, and the reading role that
// passes among them.
//
// An idle worker waits on a semaphore of its own, its place on the pool's
// stack of idle workers. Work (a job, or the reading role) is handed to one
// directly: under the pool's lock the giver takes the most recently idle
// worker off the stack and stores the work in its place, then posts its
// semaphore after the unlock. The woken worker finds its work in its own
// place and never takes the lock to learn it, so a hand-over costs one
// wake-up and no contention; the most recent idle worker is the one whose
// stack and data are still warm, and the others age out.
//
// Invariants, under the pool's lock: a worker is on the stack exactly
// while it waits without work; a place taken off the stack gets exactly
// one post, and its worker consumes that post before it waits again or
// ends (a worker that timed out just as work came waits for the post), so
// no post is ever left to a place whose thread has gone.
//
// The reading role is held by at most one thread at a time: it is handed,
// like a job, to exactly one worker (an idle one, or a new thread) by its
// holder when it gives it up.
//
// With the terminal queue's turn (trabalhadores_define_fila) the role is the
// turn instead: idle workers wait for the queue itself, the holder gives the
// turn back without waking anyone, and the request that arrives wakes one
// waiter, which then holds the role. At least one worker waits whenever
// the turn is free: the holder starts a new thread before it gives the turn
// back when none waits, and the last waiter never ends for being idle.
#include "norvask/zuvnorvask_trabalhadores.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr int kOciosoMs = 10000;     // an idle worker ends after this
constexpr int kMaxOciosos = 256;     // idle workers kept at most

struct Tarefa {
  VX_THREAD_FUNC fn;   // null: no work, wait again (the settings changed)
  void* arg;
};

// An idle worker's place, on its own thread's stack.
struct Lugar {
  sem_t acorda;
  Tarefa t{nullptr, nullptr};   // the work handed over, written before the post
};

struct Pool {
  std::mutex trava;
  std::vector<Lugar*> ociosos;   // idle workers, the most recent last
  // Settings (tests change them); read without the lock by the turn's waiters.
  std::atomic<int> ocioso_ms{kOciosoMs};
  std::atomic<int> max_ociosos{kMaxOciosos};
  // What the holder of the reading role runs: set once before the role is
  // first handed out, read at every hand-over without the lock.
  std::atomic<VX_THREAD_FUNC> leitura{nullptr};
  // The terminal queue's turn, set before the role is first handed out.
  std::atomic<int (*)(int)> espera{nullptr};
  std::atomic<void (*)()> cede{nullptr};
  // Workers waiting for the turn. Counted without the pool's lock, since
  // every message passes here: a waiter is counted in only below the
  // limit and, when idle, counted out only while another one remains.
  std::atomic<int> esperando{0};
};

// Never destroyed: workers idle when the process ends still wait on it.
Pool& P() {
  static Pool* p = new Pool;
  return *p;
}

// The most recent idle worker's place, taken off the stack with t stored
// in it; null when none is idle. Under the lock; the caller posts after
// the unlock.
Lugar* Entrega(Pool& p, const Tarefa& t) {
  if (p.ociosos.empty()) return nullptr;
  Lugar* l = p.ociosos.back();
  p.ociosos.pop_back();
  l->t = t;
  return l;
}

// Waits for the place's post until ms have passed: true when it came. On
// the wall clock, as sem_timedwait takes it: a step of the clock only ends
// an idle worker early or keeps it longer, and either is harmless (a job
// finds a new thread, or the idle one). sem_clockwait on the monotonic
// clock is not known to ThreadSanitizer, which would then miss the post's
// ordering of the handed work.
bool Espera(Lugar* l, int ms) {
  timespec ate{};
  clock_gettime(CLOCK_REALTIME, &ate);
  ate.tv_sec += ms / 1000;
  ate.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ate.tv_nsec >= 1000000000L) {
    ate.tv_nsec -= 1000000000L;
    ++ate.tv_sec;
  }
  for (;;) {
    if (sem_timedwait(&l->acorda, &ate) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// An idle worker's wait for the terminal queue's turn: true with *t the
// reading role once it holds the turn; false when the thread is to end
// (idle long enough while another worker waits too, more idle workers than
// are kept, or the turn no longer in use). A queue that cannot be waited
// on gives the role all the same: the reading function's own read then
// meets the failure and handles it as the only reader would.
bool EsperaVez(Pool& p, Tarefa* t) {
  int n = p.esperando.load();
  do {
    if (n >= p.max_ociosos.load(std::memory_order_relaxed)) return false;
  } while (!p.esperando.compare_exchange_weak(n, n + 1));
  const int ms = p.ocioso_ms.load(std::memory_order_relaxed);
  for (;;) {
    auto* espera = p.espera.load(std::memory_order_acquire);
    const int rc = espera != nullptr ? espera(ms) : 0;
    if (rc != 0) {
      p.esperando.fetch_sub(1);
      *t = Tarefa{p.leitura.load(std::memory_order_acquire), nullptr};
      return true;
    }
    if (espera == nullptr) {   // the turn is no longer in use
      p.esperando.fetch_sub(1);
      return false;
    }
    // Idle for ms: the thread ends only while another waiter remains.
    for (n = p.esperando.load(); n > 1;) {
      if (p.esperando.compare_exchange_weak(n, n - 1)) return false;
    }
  }
}

// The thread's first work comes in its argument (copied into the thread's
// record); the next is handed to it while it is idle, until it has waited
// long enough.
int Trabalhador(void* inicial) {
  Tarefa t = *static_cast<Tarefa*>(inicial);
  Pool& p = P();
  if (p.espera.load(std::memory_order_acquire) != nullptr) {
    for (;;) {
      if (t.fn != nullptr) t.fn(t.arg);
      if (!EsperaVez(p, &t)) return 0;
    }
  }
  Lugar eu;
  sem_init(&eu.acorda, 0, 0);
  for (;;) {
    if (t.fn != nullptr) t.fn(t.arg);
    int ms;
    {
      std::lock_guard<std::mutex> g(p.trava);
      if (static_cast<int>(p.ociosos.size()) >= p.max_ociosos.load(std::memory_order_relaxed)) break;
      eu.t = Tarefa{nullptr, nullptr};
      p.ociosos.push_back(&eu);
      ms = p.ocioso_ms.load(std::memory_order_relaxed);
    }
    if (!Espera(&eu, ms)) {
      std::unique_lock<std::mutex> g(p.trava);
      bool na_pilha = false;
      for (size_t i = 0; i < p.ociosos.size(); ++i) {
        if (p.ociosos[i] == &eu) {
          p.ociosos.erase(p.ociosos.begin() + static_cast<std::ptrdiff_t>(i));
          na_pilha = true;
          break;
        }
      }
      g.unlock();
      if (na_pilha) break;
      // Work came just as the wait ended: its post is on its way.
      while (sem_wait(&eu.acorda) != 0) {
      }
    }
    t = eu.t;
  }
  sem_destroy(&eu.acorda);
  return 0;
}

// Starts a thread whose first work is t.
int NovoTrabalhador(const Tarefa& t) { return VX_ThreadInitCopy(nullptr, Trabalhador, &t, sizeof t, nullptr); }

// t to an idle worker, else to a new thread.
int Distribui(const Tarefa& t) {
  Pool& p = P();
  Lugar* l;
  {
    std::lock_guard<std::mutex> g(p.trava);
    l = Entrega(p, t);
  }
  if (l == nullptr) return NovoTrabalhador(t);
  sem_post(&l->acorda);
  return VX_SUCCESS;
}

}  // namespace

int trabalhadores_entrega(VX_THREAD_FUNC fn, void* arg) { return Distribui(Tarefa{fn, arg}); }

void trabalhadores_define_fila(int (*espera)(int ms), void (*cede)()) {
  // cede first: a worker that sees espera set may give the turn back at once.
  P().cede.store(cede, std::memory_order_release);
  P().espera.store(espera, std::memory_order_release);
}

int trabalhadores_inicia_leitura(VX_THREAD_FUNC leitura) {
  Pool& p = P();
  p.leitura.store(leitura, std::memory_order_release);
  // With the queue's turn the first thread waits for it like any other.
  if (p.espera.load(std::memory_order_acquire) != nullptr) return NovoTrabalhador(Tarefa{nullptr, nullptr});
  return NovoTrabalhador(Tarefa{leitura, nullptr});
}

int trabalhadores_cede_leitura() {
  Pool& p = P();
  if (auto* cede = p.cede.load(std::memory_order_acquire)) {
    // Nobody waits for the queue: a new thread does, so a message never
    // waits for a busy worker to come back. Started before the turn is
    // given back: when it cannot start the caller keeps the turn, and
    // nobody reads after its loop ends.
    if (p.esperando.load() == 0) {
      const int rc = NovoTrabalhador(Tarefa{nullptr, nullptr});
      if (rc != VX_SUCCESS) return rc;
    }
    cede();
    return VX_SUCCESS;
  }
  const VX_THREAD_FUNC leitura = p.leitura.load(std::memory_order_acquire);
  // Nobody idle: a thread of its own holds the role from its start, so a
  // message never waits for a busy worker to come back.
  return Distribui(Tarefa{leitura, nullptr});
}

int trabalhadores_ociosos() {
  Pool& p = P();
  std::lock_guard<std::mutex> g(p.trava);
  return static_cast<int>(p.ociosos.size()) + p.esperando.load();
}

void trabalhadores_define_teste(int ocioso_ms, int max_ociosos) {
  Pool& p = P();
  std::vector<Lugar*> acordar;
  {
    std::lock_guard<std::mutex> g(p.trava);
    p.ocioso_ms.store(ocioso_ms > 0 ? ocioso_ms : kOciosoMs, std::memory_order_relaxed);
    p.max_ociosos.store(max_ociosos > 0 ? max_ociosos : kMaxOciosos, std::memory_order_relaxed);
    // Every idle worker waits again under the new settings.
    while (Lugar* l = Entrega(p, Tarefa{nullptr, nullptr})) acordar.push_back(l);
  }
  for (Lugar* l : acordar) sem_post(&l->acorda);
}
