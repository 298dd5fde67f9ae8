// Timed event queue.
//
// Waits measure their own time-out on the monotonic clock instead of
// scheduling a wake-up event in the queue: a wake-up event that another
// waiter happened to take would leave its owner waiting for ever. Due times
// are wall-clock texts, so a wait sleeps at most one second at a time and
// then looks at the clock again; a change of the system clock (or a test's
// clock) is seen within that second.
#include "biblzuvan/bz_agenda.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "bz_relogio.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan/agenda";
constexpr const char* kFonte = "biblzuvan\\src\\bz_agenda";

constexpr int kTentativas = 50;
constexpr int64_t kAtrasoMax = 9'000'000'000'000;  // ms; keeps d * 1e6 in range
constexpr int64_t kFatiaMs = 1000;                  // longest single sleep
constexpr int64_t kTolerancia = 5;                  // ms early that counts as due

struct Evento {
  char due[BZ_AGENDA_TEXTO];
  int64_t sec;
  long nsec;
  std::string name;
  size_t size = 0;
  void* data = nullptr;
  ~Evento() {
    if (data != nullptr) VX_Free(data);
  }
};

}  // namespace

struct BZ_AGENDA {
  std::mutex mutex;
  std::condition_variable cond;
  std::map<std::string, Evento*> events;   // by due-time text
  bool stopping = false;
  uint32_t waiters = 0;
  uint32_t wait_counter = 0;
  uint32_t sequence = 0;                   // 0 to 999
};

namespace {

using Lock = std::unique_lock<std::mutex>;

// Fills the event's due time and text for a delay from now.
void DueTime(BZ_AGENDA* q, int64_t delay_ms, Evento* ev) {
  if (q->sequence >= 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    q->sequence = 0;
  }
  timespec now{};
  BZ_RelogioAgora(&now);
  int64_t n = delay_ms * 1'000'000 + now.tv_nsec;
  int64_t sec = now.tv_sec + n / 1'000'000'000;
  long nsec = static_cast<long>(n % 1'000'000'000) + static_cast<long>(q->sequence++);
  if (nsec >= 1'000'000'000) {  // keep the text at nine digits of nanoseconds
    nsec -= 1'000'000'000;
    ++sec;
  }
  ev->sec = sec;
  ev->nsec = nsec;
  // Both forms give exactly 23 characters (nanoseconds stay below 1e9);
  // the wider scratch buffer only keeps the compiler's length check quiet.
  char text[64];
  time_t t = static_cast<time_t>(sec);
  tm cal{};
  if (localtime_r(&t, &cal) != nullptr && strftime(text, 15, "%Y%m%d%H%M%S", &cal) == 14) {
    snprintf(text + 14, sizeof text - 14, "%09ld", nsec);
  } else {
    time_t tn = now.tv_sec;
    tm c{};
    localtime_r(&tn, &c);
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%09d", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
             c.tm_hour, c.tm_min, c.tm_sec, static_cast<int>(now.tv_nsec));
  }
  std::memcpy(ev->due, text, sizeof ev->due - 1);
  ev->due[sizeof ev->due - 1] = '\0';
}

int64_t MsUntil(const Evento* ev) {
  timespec now{};
  BZ_RelogioAgora(&now);
  return (ev->sec - now.tv_sec) * 1000 + (ev->nsec - now.tv_nsec) / 1'000'000;
}

void Deliver(Evento* ev, void* buffer, size_t size) {
  if (buffer != nullptr && size != 0) {
    size_t n = ev->size < size ? ev->size : size;
    if (n != 0) std::memcpy(buffer, ev->data, n);
    std::memset(static_cast<char*>(buffer) + n, 0, size - n);
  }
  delete ev;
}

}  // namespace

int BZ_AgendaCria(BZ_AGENDA** agenda) {
  VX_FRAME(kModulo, "BZ_AgendaCria", kFonte);
  if (agenda == nullptr) return VX_EINVAL;
  *agenda = new (std::nothrow) BZ_AGENDA;
  return *agenda != nullptr ? VX_SUCCESS : VX_ENOMEM;
}

int BZ_AgendaInsere(BZ_AGENDA* agenda, const char* nome, const void* dados, size_t tamanho,
                    int64_t atraso_ms) {
  VX_FRAME(kModulo, "BZ_AgendaInsere", kFonte);
  if (agenda == nullptr || (dados == nullptr && tamanho != 0)) return VX_EINVAL;
  if (atraso_ms < 0) atraso_ms = 0;
  if (atraso_ms > kAtrasoMax) atraso_ms = kAtrasoMax;
  Lock lock(agenda->mutex);
  if (agenda->stopping) return VX_EINTR;

  Evento* ev = new (std::nothrow) Evento;
  if (ev == nullptr) return VX_ENOMEM;
  ev->size = tamanho;
  ev->data = VX_Malloc(tamanho);
  if (ev->data == nullptr) {
    delete ev;
    return VX_ENOMEM;
  }
  if (tamanho != 0) std::memcpy(ev->data, dados, tamanho);

  try {
    bool inserted = false;
    for (int i = 0; i < kTentativas && !inserted; ++i) {
      if (i != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      DueTime(agenda, atraso_ms, ev);
      inserted = agenda->events.try_emplace(std::string(ev->due), ev).second;
    }
    if (!inserted) {
      delete ev;
      return VX_EEXIST;
    }
    ev->name = nome != nullptr ? nome : ev->due;
  } catch (...) {
    // Either the tree node or the name could not be made: leave no trace.
    for (auto it = agenda->events.begin(); it != agenda->events.end(); ++it) {
      if (it->second == ev) {
        agenda->events.erase(it);
        break;
      }
    }
    delete ev;
    return VX_ENOMEM;
  }
  if (agenda->waiters != 0) agenda->cond.notify_one();
  return VX_SUCCESS;
}

int BZ_AgendaEspera(BZ_AGENDA* agenda, void* buffer, size_t tamanho, int64_t timeout_ms) {
  VX_FRAME(kModulo, "BZ_AgendaEspera", kFonte);
  if (agenda == nullptr) return VX_EINVAL;
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout_ms >= 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(limited ? (timeout_ms < kAtrasoMax ? timeout_ms : kAtrasoMax) : 0);

  Lock lock(agenda->mutex);
  ++agenda->wait_counter;
  int rc;
  for (;;) {
    auto it = agenda->events.begin();
    if (agenda->stopping) {
      // A stopping queue hands out what is left at once.
      if (it == agenda->events.end()) {
        rc = VX_EINTR;
        break;
      }
      Evento* ev = it->second;
      agenda->events.erase(it);
      Deliver(ev, buffer, tamanho);
      return VX_SUCCESS;
    }
    int64_t wait = INT64_MAX;
    if (it != agenda->events.end()) {
      int64_t until = MsUntil(it->second);
      if (until <= kTolerancia) {
        Evento* ev = it->second;
        agenda->events.erase(it);
        Deliver(ev, buffer, tamanho);
        return VX_SUCCESS;
      }
      wait = until;
    }
    if (limited) {
      int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        rc = VX_ETIMEDOUT;
        break;
      }
      if (left < wait) wait = left;
    }
    if (wait > kFatiaMs) wait = kFatiaMs;
    ++agenda->waiters;
    agenda->cond.wait_for(lock, std::chrono::milliseconds(wait));
    --agenda->waiters;
  }
  if (buffer != nullptr && tamanho != 0) std::memset(buffer, 0, tamanho);
  return rc;
}

bool BZ_AgendaExiste(BZ_AGENDA* agenda, const char* nome) {
  VX_FRAME(kModulo, "BZ_AgendaExiste", kFonte);
  if (agenda == nullptr || nome == nullptr) return false;
  Lock lock(agenda->mutex);
  for (const auto& [due, ev] : agenda->events) {
    if (ev->name == nome) return true;
  }
  return false;
}

int BZ_AgendaPara(BZ_AGENDA* agenda, int espera_vazia) {
  VX_FRAME(kModulo, "BZ_AgendaPara", kFonte);
  if (agenda == nullptr) return VX_EINVAL;
  Lock lock(agenda->mutex);
  if (espera_vazia) {
    while (!agenda->events.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lock.lock();
    }
  }
  agenda->stopping = true;
  agenda->cond.notify_all();
  return VX_SUCCESS;
}

int BZ_AgendaDestroi(BZ_AGENDA** agenda) {
  VX_FRAME(kModulo, "BZ_AgendaDestroi", kFonte);
  if (agenda == nullptr || *agenda == nullptr) return VX_EINVAL;
  for (auto& [due, ev] : (*agenda)->events) delete ev;
  delete *agenda;
  *agenda = nullptr;
  return VX_SUCCESS;
}

size_t BZ_AgendaQuantidade(BZ_AGENDA* agenda) {
  if (agenda == nullptr) return 0;
  Lock lock(agenda->mutex);
  return agenda->events.size();
}
