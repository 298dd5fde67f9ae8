// The module under a service manager: systemd's notification protocol.
//
// Started by systemd (NOTIFY_SOCKET set), the module tells it:
//  - READY=1 once start-up is complete: company table created, reversal
//    store opened, terminal queues open (the switch's answer queue too);
//    until then the unit stays "activating";
//  - STATUS= one short line for `systemctl status`: companies open, sales
//    since the start, reversals waiting for the host, time of the host's
//    last answer; refreshed when it changes;
//  - STOPPING=1 when the orderly end begins;
//  - WATCHDOG=1 while the main loop turns, every half of WATCHDOG_USEC.
// Without NOTIFY_SOCKET every call here does nothing at all.
//
// Why the watchdog needs a thread: the main loop spends its idle time
// blocked in the queue read, for hours on a quiet night, so it cannot ping
// by itself. The notifier thread pings on its behalf, but only when, since
// the previous ping, the loop has come round to wait for the next message
// or is still waiting for it. A loop stuck anywhere else (a file that never
// opens, a lock never released) stops the pings, and the manager kills the
// process and starts it again. After STOPPING=1 the pings go on: the end is
// bounded by its own drain time, which the unit's stop time-out covers.
#ifndef NORVASK_ZUVNORVASK_SYSTEMD_H
#define NORVASK_ZUVNORVASK_SYSTEMD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// What the status line tells. ultima_resposta: seconds since the epoch of
// the host's last answer, 0 for none yet.
struct SituacaoModulo {
  int empresas_abertas = 0;
  uint64_t vendas = 0;
  uint64_t desfazimentos_pendentes = 0;
  int64_t ultima_resposta = 0;
};

// The status line: ASCII, one line, local time of the last answer, e.g.
// "2 empresas abertas, 15 vendas desde o inicio, 1 desfazimento pendente,
// ultima resposta do host 13/12 14:02:11".
std::string texto_status(const SituacaoModulo& s);

// The notifier's decisions, apart from the thread and the clock so that a
// test drives them with times of its own.
class AvisosSystemd {
 public:
  using Envia = std::function<void(const std::string&)>;
  using Situacao = std::function<SituacaoModulo()>;

  // watchdog_us: WATCHDOG_USEC, 0 when the manager asked for no watchdog.
  AvisosSystemd(uint64_t watchdog_us, Envia envia, Situacao situacao);

  // Main loop: aguardando true as it comes round to pause and read the next
  // message, false once it holds one. Any thread may read the state.
  void Laco(bool aguardando);
  // The orderly end began: STOPPING=1, and the loop counts as alive from
  // now on.
  void Encerrando();

  // One step at agora_us (a monotonic clock): WATCHDOG=1 when a ping is due
  // and the loop is alive, STATUS= when the line changed. Returns the time
  // of the next step.
  int64_t Passo(int64_t agora_us);

  // Microseconds between pings: half the watchdog time (0: none).
  int64_t IntervaloPing() const { return static_cast<int64_t>(watchdog_us_ / 2); }
  // Status refresh when no ping is due sooner.
  static constexpr int64_t kIntervaloStatusUs = 1000000;

 private:
  bool LacoVivo();

  const uint64_t watchdog_us_;
  Envia envia_;
  Situacao situacao_;
  std::atomic<uint64_t> voltas_{0};
  std::atomic<bool> aguardando_{false};
  std::atomic<bool> encerrando_{false};
  uint64_t voltas_vistas_ = 0;  // notifier only
  int64_t proximo_ping_ = -1;   // notifier only; -1 before the first step
  std::string ultimo_status_;   // notifier only
};

// The program's notifications (no-ops without NOTIFY_SOCKET).
// Start-up has begun: a status line saying what it waits for.
void systemd_iniciando();
// Start-up is complete: READY=1, then the notifier thread.
void systemd_pronto();
// The main loop, as AvisosSystemd::Laco.
void systemd_laco(bool aguardando);
// The orderly end began.
void systemd_encerrando();

// Counters of the status line; cheap, any thread, also without systemd.
void systemd_conta_venda();
void systemd_resposta_host();

#endif
