// Round trip of a 200-byte terminal request and its answer between two
// processes: the switch side (this process) writes the request with the
// message-queue transport and reads the answer; the module side (a child)
// takes it with recebe_pdv and answers with EnviaMensagemPdv, so the
// terminal-queue layer (zeroing, route prefix, writer lock, retry loop) is
// on the path. The floor is the bare AF_UNIX datagram round trip between the
// same two processes, with the same datagrams on the wire: the 204-byte
// framed request and the 206-byte framed answer (route prefix added), each
// side waiting as a queue reader must: in poll on its socket and an eventfd,
// then a receive. Every wait of this system is a poll, and a queue reader's
// wait must end on its wake-up event, so that is the least a round trip of
// two queue readers costs; the same round trip with each side asleep in a
// bare blocking recv (which no queue reader may use) is reported beside it,
// and so is the bare message-queue round trip (same transport, no
// terminal-queue layer).
// The module's main loop sleeps 500 ms before each read; that pause belongs
// to the module, not to the layer, and is left out.
//
// On a shared machine the time of one run drifts with the load, so by
// default every benchmark runs in many short repetitions whose order is
// shuffled, and each ratio is taken between medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "vxpr/vx_errno.h"

namespace {

constexpr size_t kSize = 200;
constexpr size_t kKind = 4;    // FE FF FD + kind byte before every datagram
constexpr size_t kRoute = 2;   // route prefix of an answer
constexpr int kRede = 263;
std::string g_dir;
int g_raw = -1;
int g_rawp = -1;
int g_rawp_ev = -1;
FilaMsg* g_respostas = nullptr;  // the switch reads answers here
FilaMsg* g_pedidos = nullptr;    // and writes requests here
FilaMsg* g_eco_in = nullptr;     // bare transport round trip
FilaMsg* g_eco_out = nullptr;
char g_nome_pedidos[VX_MSGQUEUE_NAME_MAX + 1], g_nome_respostas[VX_MSGQUEUE_NAME_MAX + 1];

sockaddr_un Addr(const char* leaf) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%s", g_dir.c_str(), leaf);
  return sa;
}

int RawSocket(const char* self, const char* peer) {
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un me = Addr(self), other = Addr(peer);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return -1;
  for (int i = 0; i < 2000; ++i) {
    if (connect(s, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0) return s;
    usleep(5000);
  }
  return -1;
}

// Waits for a datagram on s as a queue reader does: poll on the socket and
// a wake-up eventfd, then a non-blocking receive.
ssize_t PollRecv(int s, int ev, char* buf, size_t cap) {
  for (;;) {
    pollfd p[2] = {{ev, POLLIN, 0}, {s, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) return -1;
    if (p[0].revents) return -1;
    ssize_t n = recv(s, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0 || errno != EAGAIN) return n;
  }
}

// The bare echo: answers each datagram with one kRoute bytes longer, as the
// module answers a request.
void RawEcho(const char* self, const char* peer, bool with_poll) {
  int s = RawSocket(self, peer);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  char buf[512];
  for (;;) {
    ssize_t n = with_poll ? PollRecv(s, ev, buf, sizeof buf - kRoute) : recv(s, buf, sizeof buf - kRoute, 0);
    if (n <= 0 || (n == 4 && memcmp(buf, "STOP", 4) == 0)) break;
    send(s, buf, size_t(n) + kRoute, MSG_NOSIGNAL);
  }
  close(ev);
  close(s);
}

// The module: answers every request through the terminal-queue layer until
// an empty message arrives; the bare echoes run beside it.
[[noreturn]] void Modulo() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::thread raw(RawEcho, "raw-mod", "raw-sw", false);
  std::thread rawp(RawEcho, "rawp-mod", "rawp-sw", true);
  std::thread eco([] {
    FilaMsg *in = nullptr, *out = nullptr;
    if (VX_MsgQueueCreate(&in, "bench/pdv-srv", VX_MSGQUEUE_MODE_KIND)) return;
    int rc = VX_ENOENT;
    for (int i = 0; i < 2000 && rc != VX_SUCCESS; ++i)
      if ((rc = VX_MsgQueueOpen(&out, "bench/pdv-cli", VX_MSGQUEUE_MODE_KIND)) != VX_SUCCESS) usleep(5000);
    char buf[512];
    for (;;) {
      size_t n = 0;
      if (rc || VX_MsgQueueRead(in, buf, sizeof buf, &n) || n == 0) break;
      VX_MsgQueueWrite(out, buf, n);
    }
    VX_MsgQueueClose(in);
    if (out) VX_MsgQueueClose(out);
  });
  VX_BASICO_META md{};
  md.tipo_build = "producao";
  md.tipo_compilacao = 1;
  md.rede = kRede;
  inicia_comunicacao_pdv(&md, sizeof md);
  uint8_t buf[1500];
  for (;;) {
    const int n = recebe_pdv(buf, sizeof buf);
    if (n <= 0) break;
    buf[2] = 0;  // answer code: accepted
    if (EnviaMensagemPdv(buf, static_cast<size_t>(n)) != VX_SUCCESS) break;
  }
  raw.join();
  rawp.join();
  eco.join();
  termina_comunicacao_pdv();
  _exit(0);
}

// One round trip of each kind; false when it failed.
bool RawOnce() {
  static char msg[kKind + kSize];
  char buf[512];
  msg[0] = 'r';
  return send(g_raw, msg, sizeof msg, MSG_NOSIGNAL) == ssize_t(sizeof msg) &&
         recv(g_raw, buf, sizeof buf, 0) == ssize_t(sizeof msg + kRoute);
}

bool RawPollOnce() {
  static char msg[kKind + kSize];
  char buf[512];
  msg[0] = 'p';
  return send(g_rawp, msg, sizeof msg, MSG_NOSIGNAL) == ssize_t(sizeof msg) &&
         PollRecv(g_rawp, g_rawp_ev, buf, sizeof buf) == ssize_t(sizeof msg + kRoute);
}

bool TerminalOnce() {
  static uint8_t msg[kSize];
  if (msg[3] == 0) {
    memset(msg, 'q', sizeof msg);
    memset(msg, 0, 30);
    msg[2] = 1;
    msg[3] = 32;
    memcpy(msg + 12, "042", 3);
    msg[28] = kSize - 30;
  }
  uint8_t buf[512];
  size_t n = 0;
  int rc = VX_MsgQueueWrite(g_pedidos, msg, sizeof msg);
  if (rc == VX_SUCCESS) rc = VX_MsgQueueRead(g_respostas, buf, sizeof buf, &n);
  return rc == VX_SUCCESS && n == kSize + kRoute && buf[0] == 42;
}

bool MsgQueueOnce() {
  static char msg[kSize] = {'m'};
  char buf[512];
  size_t n = 0;
  return VX_MsgQueueWrite(g_eco_out, msg, sizeof msg) == VX_SUCCESS &&
         VX_MsgQueueRead(g_eco_in, buf, sizeof buf, &n) == VX_SUCCESS && n == sizeof msg;
}

template <bool (*Once)()>
void BM_RoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    if (!Once()) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}

BENCHMARK(BM_RoundTrip<RawOnce>)->Name("BM_RawDatagramRoundTrip")->UseRealTime();
BENCHMARK(BM_RoundTrip<RawPollOnce>)->Name("BM_RawPollRoundTrip")->UseRealTime();
BENCHMARK(BM_RoundTrip<MsgQueueOnce>)->Name("BM_MsgQueueRoundTrip")->UseRealTime();
BENCHMARK(BM_RoundTrip<TerminalOnce>)->Name("BM_TerminalQueueRoundTrip")->UseRealTime();

// The ratio of two kinds of round trip measured in alternating batches:
// the load of a shared machine changes over milliseconds, and both batches
// of a pair see nearly the same load, so the median of the per-pair ratios
// is far steadier than a ratio of two separate runs. Which kind goes first
// alternates too. Returns 0 when a round trip failed.
double PairedRatio(bool (*measured)(), bool (*floor)(), int pairs = 401, int batch = 100) {
  std::vector<double> ratios;
  ratios.reserve(size_t(pairs));
  auto time_batch = [&](bool (*once)()) -> double {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!once()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int i = 0; i < 20; ++i)
    if (!measured() || !floor()) return 0;  // warm both paths
  for (int p = 0; p < pairs; ++p) {
    double tm, tf;
    if (p % 2) {
      tm = time_batch(measured);
      tf = time_batch(floor);
    } else {
      tf = time_batch(floor);
      tm = time_batch(measured);
    }
    if (tm < 0 || tf <= 0) return 0;
    ratios.push_back(tm / tf);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        per_iter[name] = r.GetAdjustedRealTime();
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians.count(name)) {
        per_iter[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> per_iter;
  std::set<std::string> medians;
};

// Every thread of both processes runs on one processor (set before any
// thread or the child exists, so all inherit it). Between two processors a
// wake-up may have to rouse an idle virtual processor first, which costs
// tens of microseconds or nothing depending on where the scheduler happened
// to put each thread; that lottery swamps the cost being measured. On one
// processor every round trip pays the same system calls and thread switches
// as the code asks for. BENCH_ANY_CPU=1 leaves the placement to the system.
void PinToOneCpu() {
  const char* any = getenv("BENCH_ANY_CPU");
  if (any && *any == '1') return;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  PinToOneCpu();
  char tmpl[] = "/tmp/pdvbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  setenv("ZUVAN_QUEUE_DIR", tmpl, 1);
  unsetenv("ZUTRACE");
  signal(SIGPIPE, SIG_IGN);
  VX_PdvNomeFilas(kRede, g_nome_pedidos, sizeof g_nome_pedidos, g_nome_respostas, sizeof g_nome_respostas);

  // The switch creates the answer queue before the module starts.
  int rc = VX_MsgQueueCreate(&g_respostas, g_nome_respostas, VX_MSGQUEUE_MODE_KIND);
  if (rc || VX_MsgQueueCreate(&g_eco_in, "bench/pdv-cli", VX_MSGQUEUE_MODE_KIND)) return 1;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) Modulo();

  rc = VX_ENOENT;
  for (int i = 0; i < 2000 && rc != VX_SUCCESS; ++i) {
    rc = VX_MsgQueueOpen(&g_pedidos, g_nome_pedidos, VX_MSGQUEUE_MODE_KIND);
    if (rc != VX_SUCCESS) usleep(5000);
  }
  // The module's presence request at start-up: answer it as the switch does.
  size_t n = 0;
  uint8_t tmp[64];
  if (rc == VX_SUCCESS && VX_MsgQueueRead(g_respostas, tmp, sizeof tmp, &n) == VX_NEGREQUEST)
    VX_MsgQueueWriteControl(g_pedidos, VX_MSGQUEUE_PRESENCE_ANSWER);
  int rc2 = VX_ENOENT;
  for (int i = 0; i < 2000 && rc2 != VX_SUCCESS; ++i)
    if ((rc2 = VX_MsgQueueOpen(&g_eco_out, "bench/pdv-srv", VX_MSGQUEUE_MODE_KIND)) != VX_SUCCESS) usleep(5000);
  if (rc == VX_SUCCESS) rc = rc2;
  g_raw = RawSocket("raw-sw", "raw-mod");
  g_rawp = RawSocket("rawp-sw", "rawp-mod");
  g_rawp_ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (rc || g_raw < 0 || g_rawp < 0 || g_rawp_ev < 0) {
    fprintf(stderr, "set-up failed: %s\n", VX_ErrorName(rc));
    kill(child, SIGKILL);
    return 1;
  }

  // Defaults for a shared machine; any flag given on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (strncmp(argv[i], flag, strlen(flag)) == 0) return true;
    return false;
  };
  static char reps[] = "--benchmark_repetitions=9", shuffle[] = "--benchmark_enable_random_interleaving=true",
              mintime[] = "--benchmark_min_time=0.1", aggs[] = "--benchmark_display_aggregates_only=true";
  if (!given("--benchmark_repetitions")) args.push_back(reps);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(shuffle);
  if (!given("--benchmark_min_time")) args.push_back(mintime);
  if (!given("--benchmark_display_aggregates_only")) args.push_back(aggs);
  int nargs = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&nargs, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double raw = reporter.per_iter["BM_RawDatagramRoundTrip"];
  const double raw_poll = reporter.per_iter["BM_RawPollRoundTrip"];
  const double fila = reporter.per_iter["BM_TerminalQueueRoundTrip"];
  if (raw > 0 && raw_poll > 0 && fila > 0)
    printf("separate runs, ratio of medians terminal-queue/raw: %.2f (poll wait), %.2f (blocking recv)\n",
           fila / raw_poll, fila / raw);

  // The ratios, each from alternating batches of the two round trips.
  const double fila_raw = PairedRatio(TerminalOnce, RawPollOnce);
  const double transporte_raw = PairedRatio(MsgQueueOnce, RawPollOnce);
  const double fila_bloqueante = PairedRatio(TerminalOnce, RawOnce);
  const double espera_raw = PairedRatio(RawPollOnce, RawOnce);
  const double fila_transporte = PairedRatio(TerminalOnce, MsgQueueOnce);
  if (fila_raw > 0)
    printf("ratio terminal-queue/raw round trip (200-byte request and answer): %.2f (target <= 1.5)\n",
           fila_raw);
  if (transporte_raw > 0) printf("ratio msgqueue/raw round trip (transport alone): %.2f\n", transporte_raw);
  if (fila_bloqueante > 0)
    printf("ratio terminal-queue/raw round trip asleep in blocking recv: %.2f\n", fila_bloqueante);
  if (espera_raw > 0)
    printf("ratio raw poll wait/raw blocking recv (what a wake-able wait costs): %.2f\n", espera_raw);
  if (fila_transporte > 0)
    printf("ratio terminal-queue/msgqueue round trip (what the layer adds): %.2f\n", fila_transporte);

  send(g_raw, "STOP", 4, MSG_NOSIGNAL);
  send(g_rawp, "STOP", 4, MSG_NOSIGNAL);
  VX_MsgQueueWrite(g_pedidos, "", 0);  // an empty message ends the module's loop
  VX_MsgQueueWrite(g_eco_out, "", 0);
  waitpid(child, nullptr, 0);
  VX_MsgQueueClose(g_eco_out);
  VX_MsgQueueClose(g_eco_in);
  VX_MsgQueueClose(g_pedidos);
  VX_MsgQueueClose(g_respostas);
  close(g_raw);
  close(g_rawp);
  close(g_rawp_ev);
  std::string cmd = "rm -rf '" + g_dir + "'";
  (void)!system(cmd.c_str());
  return 0;
}
