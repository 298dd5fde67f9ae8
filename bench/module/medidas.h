// Figures of one load of the whole-path benchmark and what they are read
// from: latencies, the process's CPU time (/proc or getrusage) and memory.
#ifndef BENCH_MODULE_MEDIDAS_H
#define BENCH_MODULE_MEDIDAS_H

#include <sys/types.h>

#include <functional>
#include <vector>

struct Carga {
  double segundos = 0;               // wall time of the load
  std::vector<double> latencias_ms;  // one per request answered
  int falhas = 0;                    // answered but not approved, or failed
  double cpu_s = 0;                  // CPU time of the side measured (module, or floor client)
  double cpu_host_s = 0;             // CPU time of the host peer meanwhile (0 when unknown)

  double Taxa() const { return segundos > 0 ? latencias_ms.size() / segundos : 0; }
  // Microseconds of CPU per request answered.
  double CpuPorPedidoUs() const { return latencias_ms.empty() ? 0 : 1e6 * cpu_s / latencias_ms.size(); }
  double HostPorPedidoUs() const { return latencias_ms.empty() ? 0 : 1e6 * cpu_host_s / latencias_ms.size(); }
};

// The p-th quantile (0..1) of the values, by the nearest rank.
double Percentil(std::vector<double> v, double p);

// User plus system time of a process, dead threads included, from
// /proc/PID/stat; -1 when it cannot be read.
double CpuProcessoS(pid_t pid);
// User plus system time of this process.
double CpuProprioS();
// A "Vm...:" line of /proc/PID/status, in kB; -1 when absent.
long MemoriaKb(pid_t pid, const char* campo);

// One operation of a floor: the n-th of the load; true when it did what the
// module's step does (a failure is counted, not retried).
using Operacao = std::function<bool(int n)>;

// Runs total operations from C threads, each taking the next number from a
// shared counter, one outstanding per thread, and times each. prepara(i)
// runs on thread i before the clock starts (connections, files) and gives
// that thread's operation. cpu() reads the CPU time of the side measured,
// in seconds; host_pid (when above 0) is the peer's process.
Carga EmThreads(int total, int concorrencia, const std::function<Operacao(int i)>& prepara,
                const std::function<double()>& cpu, pid_t host_pid);

#endif
