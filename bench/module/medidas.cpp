/*
 * Provides the measuring tools: nearest-rank quantiles, CPU time read from /proc/PID/stat or
 * getrusage, memory lines from /proc/PID/status, and the threaded load driver. EmThreads starts C
 * threads and lets each prepare its operation. It holds them all at a condition variable until
 * every one is ready, reads the CPU clocks and the start time once, then releases them together.
 * Threads draw operation numbers from a shared atomic counter until total is reached and record
 * latencies in their own vectors, which are merged after the join.
 */
#include "medidas.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

double Percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounded rank: for 5 values, p=0.9 gives 0.9*4+0.5=4.1, so index 4, the largest; p=0.5 gives
  // 2.5, so index 2, the middle.
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double CpuProcessoS(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return -1;
  // The command name may hold spaces and parentheses: fields are counted
  // from the last ')', which is field 2's end. utime and stime are 14, 15.
  const size_t fim = s.rfind(')');
  if (fim == std::string::npos) return -1;
  const char* p = s.c_str() + fim + 1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  // utime and stime are counted in clock ticks, so dividing by ticks per second gives seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuProprioS() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

long MemoriaKb(pid_t pid, const char* campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind(campo, 0) == 0) return std::atol(l.c_str() + std::strlen(campo));
  return -1;
}

Carga EmThreads(int total, int concorrencia, const std::function<Operacao(int i)>& prepara,
                const std::function<double()>& cpu, pid_t host_pid) {
  using Relogio = std::chrono::steady_clock;
  Carga c;
  std::mutex m;
  std::condition_variable cv;
  int prontos = 0;
  bool vai = false;
  std::atomic<int> proximo{0}, falhas{0};
  // One vector per thread, so push_back needs no lock; each is read only after its thread has
  // joined.
  std::vector<std::vector<double>> latencias(static_cast<size_t>(concorrencia));
  std::vector<std::thread> ts;
  for (int i = 0; i < concorrencia; ++i) {
    ts.emplace_back([&, i] {
      // Runs before the barrier, so connection setup is neither timed nor counted in cpu0's
      // interval.
      const Operacao op = prepara(i);
      {
        std::unique_lock<std::mutex> l(m);
        ++prontos;
        cv.notify_all();
        cv.wait(l, [&] { return vai; });
      }
      auto& lat = latencias[static_cast<size_t>(i)];
      int n;
      // fetch_add hands out each number from 0 to total-1 exactly once; a thread stops at its
      // first number at or past total.
      while ((n = proximo.fetch_add(1)) < total) {
        const auto t0 = Relogio::now();
        // A null operation, from a failed prepara, still records a latency, and every number it
        // draws counts as a failure.
        const bool ok = op && op(n);
        lat.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
        if (!ok) ++falhas;
      }
    });
  }
  double cpu0, host0;
  Relogio::time_point inicio;
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return prontos == concorrencia; });
    // Baselines are read under the lock, after every thread is ready and before any is released.
    cpu0 = cpu();
    host0 = host_pid > 0 ? CpuProcessoS(host_pid) : 0;
    inicio = Relogio::now();
    vai = true;
  }
  cv.notify_all();
  for (auto& t : ts) t.join();
  c.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  c.cpu_s = cpu() - cpu0;
  c.cpu_host_s = host_pid > 0 ? CpuProcessoS(host_pid) - host0 : 0;
  for (auto& l : latencias) c.latencias_ms.insert(c.latencias_ms.end(), l.begin(), l.end());
  c.falhas = falhas.load();
  return c;
}
