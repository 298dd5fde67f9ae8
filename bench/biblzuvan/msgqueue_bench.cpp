// Round trip of a 200-byte message and its answer between two processes:
// through VX_MsgQueue (kind framing, frame engine, mailslot stand-in) and,
// as the floor, through a bare pair of connected AF_UNIX datagram sockets.
// Both run in the same program against the same echoing child process; the
// ratio of the two is what this benchmark reports.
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

#include "biblzuvan/msgqueue.h"
#include "vxpr/vx_errno.h"

namespace {

// Payload size of each message in both round trips.
constexpr size_t kSize = 200;
std::string g_dir;
// The parent's connected datagram socket; the child echoes on the other end.
int g_raw = -1;
// g_in is the queue the parent creates and reads answers from; g_out is opened onto the queue the
// child creates.
FilaMsg* g_in = nullptr;
FilaMsg* g_out = nullptr;

// Socket names live inside the temporary directory; snprintf cuts a path that would overflow
// sun_path.
sockaddr_un Addr(const char* leaf) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%s", g_dir.c_str(), leaf);
  return sa;
}

// Binds to its own name, then retries connect every 5 ms, up to 2000 times (about 10 s), because
// the peer may not have bound yet. It returns -1 when socket, bind or every connect fails.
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

// Retries only while the queue does not exist yet. Any other error is returned at once.
int OpenWithRetry(FilaMsg** q, const char* name) {
  int rc = VX_ENOENT;
  for (int i = 0; i < 2000 && rc == VX_ENOENT; ++i) {
    rc = VX_MsgQueueOpen(q, name, VX_MSGQUEUE_MODE_KIND);
    if (rc == VX_ENOENT) usleep(5000);
  }
  return rc;
}

// The child answers every message on both channels until told to stop.
[[noreturn]] void Echo() {
  // The child gets SIGKILL when the parent dies, so it cannot stay blocked in a read.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  FilaMsg *in = nullptr, *out = nullptr;
  // Each side creates its own queue first and then waits for the other side's, so neither side
  // depends on which process runs first.
  if (VX_MsgQueueCreate(&in, "bench/srv", VX_MSGQUEUE_MODE_KIND) || OpenWithRetry(&out, "bench/cli")) _exit(2);
  std::thread raw([] {
    int s = RawSocket("raw-srv", "raw-cli");
    char buf[512];
    for (;;) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0 || (n == 4 && memcmp(buf, "STOP", 4) == 0)) break;
      // Echoes the same length back; the raw benchmark checks that the answer length equals the
      // request length.
      send(s, buf, size_t(n), MSG_NOSIGNAL);
    }
  });
  char buf[512];
  for (;;) {
    size_t n = 0;
    // A read error or the 4-byte STOP ends the echo loop.
    if (VX_MsgQueueRead(in, buf, sizeof buf, &n) || (n == 4 && memcmp(buf, "STOP", 4) == 0)) break;
    VX_MsgQueueWrite(out, buf, n);
  }
  raw.join();
  VX_MsgQueueClose(in);
  VX_MsgQueueClose(out);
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

void BM_MsgQueueRoundTrip(benchmark::State& state) {
  char msg[kSize], buf[512];
  memset(msg, 'q', sizeof msg);
  for (auto _ : state) {
    size_t n = 0;
    if (VX_MsgQueueWrite(g_out, msg, sizeof msg) || VX_MsgQueueRead(g_in, buf, sizeof buf, &n) ||
        n != sizeof msg) {
      state.SkipWithError("queue round trip failed");
      break;
    }
  }
}

// Wall-clock time, because most of each round trip is spent waiting on the child, which process
// CPU time leaves out.
BENCHMARK(BM_RawDatagramRoundTrip)->UseRealTime();
BENCHMARK(BM_MsgQueueRoundTrip)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Once a median has been stored for a name, later single runs of that name no longer overwrite
  // it.
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; else its run.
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
  // Time per iteration, in the run's time unit, keyed by benchmark function name.
  std::map<std::string, double> per_iter;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/mqbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  setenv("ZUVAN_QUEUE_DIR", tmpl, 1);
  signal(SIGPIPE, SIG_IGN);

  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) Echo();

  // If either step fails, rc stays nonzero and set-up is abandoned below.
  int rc = VX_MsgQueueCreate(&g_in, "bench/cli", VX_MSGQUEUE_MODE_KIND);
  if (!rc) rc = OpenWithRetry(&g_out, "bench/srv");
  g_raw = RawSocket("raw-cli", "raw-srv");
  if (rc || g_raw < 0) {
    fprintf(stderr, "set-up failed: %s\n", VX_ErrorName(rc));
    // Kills the child so it does not wait forever for messages.
    kill(child, SIGKILL);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // operator[] yields 0 for a benchmark that did not report, which skips the ratio.
  double raw = reporter.per_iter["BM_RawDatagramRoundTrip"];
  double queue = reporter.per_iter["BM_MsgQueueRoundTrip"];
  if (raw > 0 && queue > 0)
    printf("ratio msgqueue/raw round trip (200 bytes): %.2f\n", queue / raw);

  // STOP on both channels ends the child's raw thread and queue loop; waitpid then reaps the child
  // before the queues are closed.
  send(g_raw, "STOP", 4, MSG_NOSIGNAL);
  VX_MsgQueueWrite(g_out, "STOP", 4);
  waitpid(child, nullptr, 0);
  VX_MsgQueueClose(g_in);
  VX_MsgQueueClose(g_out);
  close(g_raw);
  // Removes the temporary directory that holds the socket names and that ZUVAN_QUEUE_DIR points
  // to.
  std::string cmd = "rm -rf '" + g_dir + "'";
  (void)!system(cmd.c_str());
  return 0;
}
