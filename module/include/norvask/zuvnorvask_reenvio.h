// Store-and-forward of reversals.
//
// A reversal ("0420") is tried three times; a host that is down or answers
// badly all three times would leave a sale standing at the host for fuel
// that was never delivered. So every reversal of a sale is written to the
// store of unacknowledged reversals (zuvnorvask_reenvio_arquivo.h) before
// its first post, and leaves it only when a valid "0430" arrives or when
// it is older than the validity; a background thread resends the pending
// ones, oldest first, every interval, and recovers the transactions a
// stopped process left in progress (zuvnorvask_recupera.h).
//
// Writing the store first means a stop at any point between the decision
// to reverse and the host's acknowledgement leaves the reversal pending. A
// store that cannot be written is an operator alert; the three posts still
// happen. Everything that posts a reversal of a transaction (the worker
// steps, the resends, the recovery) holds its TravaTrn, so one transaction
// never has two reversals in flight.
//
// Settings in config/norvask.ini [Geral], read once at start-up:
//   ReenvioDesfazimento   1 (default) on; 0 off: no store, no thread, no
//                         recovery, every reversal exactly three posts
//   IntervaloReenvioSeg   10..3600, default 60: seconds between passes
//   ValidadeReenvioHoras  1..168, default 48: age at which one is given up
// A value out of range or not a number keeps the default, with a trace.
#ifndef NORVASK_ZUVNORVASK_REENVIO_H
#define NORVASK_ZUVNORVASK_REENVIO_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "norvask/comunic.h"
#include "norvask/zuvnorvask_recupera.h"
#include "norvask/zuvnorvask_reenvio_arquivo.h"
#include "norvask/zuvnorvask_registros.h"

struct VX_THREAD;

struct ConfigReenvio {
  bool ligado = true;
  int intervalo_seg = 60;
  int validade_horas = 48;
};

inline constexpr int REENVIO_INTERVALO_MIN = 10;
inline constexpr int REENVIO_INTERVALO_MAX = 3600;
inline constexpr int REENVIO_VALIDADE_MIN = 1;
inline constexpr int REENVIO_VALIDADE_MAX = 168;
// The store of this network, under the switch root.
inline constexpr const char REENVIO_ARQUIVO[] = "/zuvan/./reenvio/desfazimentos.263";
// A recovered transaction is at least this old, and twice the host
// time-out.
inline constexpr int64_t REENVIO_IDADE_RECUPERACAO_MIN = 30;

// The settings of the INI file (NORVASK_INI when null).
ConfigReenvio le_config_reenvio(const char* ini = nullptr);

// The reversal's posts as the service makes them: EnviaRecebeHostDesfaz-
// Tentativas (comunic.h) unless a test gives another.
using HostDesfazFn = int (*)(const InfoHttp* info, RegistroTrn* reg, int tentativas, ResultadoDesfaz* out);

struct ApoioReenvio {
  const InfoHttp* info = nullptr;   // null: norvask_info_http()
  HostDesfazFn host = nullptr;      // null: EnviaRecebeHostDesfazTentativas
  int64_t (*agora)() = nullptr;     // null: the system clock
  MonotonicoFn monotonico = nullptr;  // recovery's age rule; null: CLOCK_MONOTONIC
};

// What the caller writes once the reversal is stored and before its first
// post: the transaction's own record with its new status, under its key
// (write-ahead, so that a stop during the posts leaves a record that no
// confirmation can take). Returns the log's code; a failure is the caller's
// to trace, and the posts still happen.
using AntesDosPostsFn = int (*)(RegistroTrn* reg, const char* mmdd, const char* nsu);

class ServicoReenvio {
 public:
  // caminho: the store's file, as the runtime resolves paths.
  ServicoReenvio(const ConfigReenvio& cfg, const std::string& caminho, const ApoioReenvio& apoio);
  ~ServicoReenvio();  // stops and joins the thread
  ServicoReenvio(const ServicoReenvio&) = delete;
  ServicoReenvio& operator=(const ServicoReenvio&) = delete;

  // Opens the store (a failure other than em_uso is an operator alert).
  AberturaReenvio Abre();

  // The reversal of reg, kept under (company of reg, mmdd, nsu): stored,
  // then antes (when given) runs, then it is posted up to three times; a
  // valid "0430" takes it out of the store again. The caller holds the
  // transaction's TravaTrn. Returns what EnviaRecebeHostDesfaz returns (0:
  // not a reversible kind, nothing sent). info null: the service's.
  int Desfaz(const InfoHttp* info, RegistroTrn* reg, const char* mmdd, const char* nsu,
             AntesDosPostsFn antes = nullptr);

  // One pass: opens the store if it is not open, rewrites it when it must,
  // recovers interrupted transactions, gives up the reversals older than
  // the validity (audit line and operator alert naming company, NSU and
  // date) and resends the others once each, oldest first, each under its
  // TravaTrn (not those stored during the pass: their three posts have
  // just failed). A resend that reaches no host ends the pass: the rest
  // wait for the next one.
  void Passagem();

  // The background thread: a pass at once, then one every interval, until
  // told to stop. False when it cannot start.
  bool IniciaThread();
  // Tells the thread to stop after the reversal it is on; Parado() is true
  // once it has (or when it never ran). Para() also waits for it.
  void SinalizaParada();
  bool Parado() const;
  void Para();

  ArquivoReenvio& arquivo() { return arquivo_; }
  const RecuperacaoTrn& recuperacao() const { return recupera_; }
  const ConfigReenvio& config() const { return cfg_; }

 private:
  int64_t Agora() const;
  int64_t IdadeRecuperacao() const;
  void Expira(int64_t agora);
  void Reenvia(int64_t inicio);
  void VigiaGravacao();
  static int DesfazRecuperada(void* ctx, RegistroTrn* reg, const char* mmdd, const char* nsu);
  static int Laco(void* arg);

  const ConfigReenvio cfg_;
  const std::string caminho_;
  const InfoHttp* info_;
  HostDesfazFn host_;
  int64_t (*agora_)();
  ArquivoReenvio arquivo_;
  RecuperacaoTrn recupera_;
  std::mutex passagem_;                 // one pass at a time
  std::atomic<bool> alerta_gravacao_{false};
  std::atomic<bool> alerta_abertura_{false};

  VX_THREAD* thread_ = nullptr;
  std::mutex mc_;
  std::condition_variable cv_;
  std::atomic<bool> parar_{false};
  std::atomic<bool> terminou_{false};
};

// The program's service; null while store-and-forward is off (or before
// start-up).
ServicoReenvio* reenvio_servico();

// Start-up, before the terminal queues open: reads the settings and, when
// on, opens the store. A store that another process holds ends the
// process (trace, operator alert, a line on stderr, exit status 1): two
// processes of one network never share a store. Any other failure to open
// is an operator alert, and the thread tries again on each pass.
void reenvio_inicializa();
// Starts the program's thread (nothing when off).
void reenvio_inicia_thread();

// The reversal of reg, kept in the log under (mmdd, nsu), as every module
// step sends it: with the service, Desfaz; without it, antes (when given)
// and then exactly EnviaRecebeHostDesfaz. The caller holds the
// transaction's TravaTrn.
int DesfazComReenvio(const InfoHttp* info, RegistroTrn* reg, const char* mmdd, const char* nsu,
                     AntesDosPostsFn antes = nullptr);

#endif
