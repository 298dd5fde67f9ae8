// Round trip of a 200-byte terminal request and its answer between two
// processes: the switch side (this process) writes the request with the
// message-queue transport and reads the answer; the module side (a child)
// takes it with recebe_pdv and answers with EnviaMensagemPdv, so the
// terminal-queue layer (zeroing, route prefix, writer lock, retry loop) is
// on the path. The floor is the bare AF_UNIX datagram round trip between the
// same two processes; the bare message-queue round trip (same transport, no
// terminal-queue layer) is measured too, to show what the layer itself adds.
// The module's main loop sleeps 500 ms before each read;
// that pause belongs to the module, not to the layer, and is left out.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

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
constexpr int kRede = 263;
std::string g_dir;
int g_raw = -1;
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

// The module: answers every request through the terminal-queue layer until
// an empty message arrives; the raw echo runs beside it.
[[noreturn]] void Modulo() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::thread raw([] {
    int s = RawSocket("raw-mod", "raw-sw");
    char buf[512];
    for (;;) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0 || (n == 4 && memcmp(buf, "STOP", 4) == 0)) break;
      send(s, buf, size_t(n), MSG_NOSIGNAL);
    }
  });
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
  eco.join();
  termina_comunicacao_pdv();
  _exit(0);
}

void BM_RawDatagramRoundTrip(benchmark::State& state) {
  char msg[kSize], buf[512];
  memset(msg, 'r', sizeof msg);
  for (auto _ : state) {
    if (send(g_raw, msg, sizeof msg, MSG_NOSIGNAL) != ssize_t(sizeof msg) ||
        recv(g_raw, buf, sizeof buf, 0) != ssize_t(sizeof msg)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
}

void BM_TerminalQueueRoundTrip(benchmark::State& state) {
  uint8_t msg[kSize], buf[512];
  memset(msg, 'q', sizeof msg);
  memset(msg, 0, 30);
  msg[2] = 1;
  msg[3] = 32;
  memcpy(msg + 12, "042", 3);
  msg[28] = kSize - 30;
  for (auto _ : state) {
    size_t n = 0;
    int rc = VX_MsgQueueWrite(g_pedidos, msg, sizeof msg);
    if (rc == VX_SUCCESS) rc = VX_MsgQueueRead(g_respostas, buf, sizeof buf, &n);
    if (rc != VX_SUCCESS || n != kSize + 2 || buf[0] != 42) {
      state.SkipWithError("terminal queue round trip failed");
      break;
    }
  }
}

void BM_MsgQueueRoundTrip(benchmark::State& state) {
  char msg[kSize], buf[512];
  memset(msg, 'm', sizeof msg);
  for (auto _ : state) {
    size_t n = 0;
    if (VX_MsgQueueWrite(g_eco_out, msg, sizeof msg) || VX_MsgQueueRead(g_eco_in, buf, sizeof buf, &n) ||
        n != sizeof msg) {
      state.SkipWithError("queue round trip failed");
      break;
    }
  }
}

BENCHMARK(BM_RawDatagramRoundTrip)->UseRealTime();
BENCHMARK(BM_MsgQueueRoundTrip)->UseRealTime();
BENCHMARK(BM_TerminalQueueRoundTrip)->UseRealTime();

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

}  // namespace

int main(int argc, char** argv) {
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
  if (rc || g_raw < 0) {
    fprintf(stderr, "set-up failed: %s\n", VX_ErrorName(rc));
    kill(child, SIGKILL);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double raw = reporter.per_iter["BM_RawDatagramRoundTrip"];
  const double fila = reporter.per_iter["BM_TerminalQueueRoundTrip"];
  const double transporte = reporter.per_iter["BM_MsgQueueRoundTrip"];
  if (raw > 0 && fila > 0)
    printf("ratio terminal-queue/raw round trip (200-byte request and answer): %.2f (target <= 1.5)\n",
           fila / raw);
  if (raw > 0 && transporte > 0)
    printf("ratio msgqueue/raw round trip (transport alone): %.2f\n", transporte / raw);
  if (transporte > 0 && fila > 0)
    printf("ratio terminal-queue/msgqueue round trip (what the layer adds): %.2f\n", fila / transporte);

  send(g_raw, "STOP", 4, MSG_NOSIGNAL);
  VX_MsgQueueWrite(g_pedidos, "", 0);  // an empty message ends the module's loop
  VX_MsgQueueWrite(g_eco_out, "", 0);
  waitpid(child, nullptr, 0);
  VX_MsgQueueClose(g_eco_out);
  VX_MsgQueueClose(g_eco_in);
  VX_MsgQueueClose(g_pedidos);
  VX_MsgQueueClose(g_respostas);
  close(g_raw);
  std::string cmd = "rm -rf '" + g_dir + "'";
  (void)!system(cmd.c_str());
  return 0;
}
