// HTTPS requests of the web-service client against floors measured in the
// same run on the same in-process TLS server (127.0.0.1):
//   pooled POST of a 300-byte form  vs  a bare mbed TLS client writing the
//                                       same request on an open connection;
//   request with connect+handshake  vs  a bare connect + TLS handshake.
// The POST ratio is also taken from alternating batches of the two (the
// median of the per-pair ratios), with every thread on one processor: on a
// shared machine the load drifts over milliseconds, and a wake-up across
// processors costs nothing or tens of microseconds depending on where the
// scheduler put each thread, which would swamp the difference measured.
// BENCH_ANY_CPU=1 leaves the placement to the system.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "libwebsvc/contingencia.h"
#include "libwebsvc/pool.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "libwebsvc/websvc_tls.h"
#include "vxpr/vx_memory.h"

namespace {

// Temporary directory holding the generated certificates; main removes it at the end.
std::string g_dir;
int g_port = 0;
// Filled by TLS_LoadCaDir from the directory that holds the copy of the generated CA.
TlsCaSet* g_ca = nullptr;
mbedtls_x509_crt g_srv_cert;
mbedtls_pk_context g_srv_key;
mbedtls_entropy_context g_entropy;
mbedtls_ctr_drbg_context g_drbg;
mbedtls_ssl_config g_srv_conf;
// "buffer=" is 7 bytes, so with 293 filler bytes the form is exactly 300 bytes.
const std::string kForm = "buffer=" + std::string(293, 'a');

// MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; negative results map to mbed TLS
// errors, while recv's 0 on close passes through as 0.
int NetSend(void* ctx, const unsigned char* b, size_t n) {
  ssize_t r = send(*static_cast<int*>(ctx), b, n, MSG_NOSIGNAL);
  return r < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : static_cast<int>(r);
}
int NetRecv(void* ctx, unsigned char* b, size_t n) {
  ssize_t r = recv(*static_cast<int*>(ctx), b, n, 0);
  return r < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : static_cast<int>(r);
}

// One connection of the server: answers every request with "ok".
void Serve(int fd) {
  // Runs on its own thread per accepted socket, until the client closes or a TLS error occurs.
  mbedtls_ssl_context ssl;
  mbedtls_ssl_init(&ssl);
  // Every connection shares g_srv_conf, which StartServer fills before the acceptor thread starts.
  mbedtls_ssl_setup(&ssl, &g_srv_conf);
  // The BIO context points at the fd parameter, which lives until this function returns.
  mbedtls_ssl_set_bio(&ssl, &fd, NetSend, NetRecv, nullptr);
  if (mbedtls_ssl_handshake(&ssl) == 0) {
    std::string in;
    unsigned char buf[4096];
    for (;;) {
      int n = mbedtls_ssl_read(&ssl, buf, sizeof buf);
      if (n <= 0) break;
      in.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      // Answers every whole request already buffered, so pipelined requests each get a reply.
      for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) break;
        size_t len = 0;
        size_t cl = in.find("Content-Length: ");
        // "Content-Length: " is 16 characters, so for "Content-Length: 300" the parse starts at
        // the digits and len is 300.
        if (cl != std::string::npos && cl < end) len = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
        // The body is not all here yet; wait for more bytes before answering.
        if (in.size() < end + 4 + len) break;
        in.erase(0, end + 4 + len);
        // The answer is exactly 40 bytes, the count the clients below read before counting a reply
        // done.
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(kAnswer), sizeof kAnswer - 1);
      }
    }
  }
  mbedtls_ssl_free(&ssl);
  close(fd);
}

// Creates a CA and a server certificate signed by it, loads them into the server configuration,
// starts listening, and loads the CA for the client side.
bool StartServer() {
  g_dir = "/tmp/websvc-bench-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which data() allows on the string's own buffer.
  if (mkdtemp(g_dir.data()) == nullptr) return false;
  std::string cmd = "cd " + g_dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=Bench CA'"
      " -addext basicConstraints=critical,CA:TRUE"
      " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
      " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
      " && mkdir cadir && cp ca.crt cadir/) >/dev/null 2>&1";
  // The opening parenthesis matches the one before the redirection, so the output of every step in
  // the chain is silenced, not just the last.
  cmd = "(" + cmd;
  if (std::system(cmd.c_str()) != 0) return false;
  mbedtls_x509_crt_init(&g_srv_cert);
  mbedtls_pk_init(&g_srv_key);
  mbedtls_entropy_init(&g_entropy);
  mbedtls_ctr_drbg_init(&g_drbg);
  mbedtls_ssl_config_init(&g_srv_conf);
  if (mbedtls_x509_crt_parse_file(&g_srv_cert, (g_dir + "/server.crt").c_str()) != 0) return false;
  if (mbedtls_pk_parse_keyfile(&g_srv_key, (g_dir + "/server.key").c_str(), nullptr) != 0) return false;
  // The generator must be seeded before the configuration's rng uses it during handshakes.
  mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, &g_entropy, nullptr, 0);
  mbedtls_ssl_config_defaults(&g_srv_conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                              MBEDTLS_SSL_PRESET_DEFAULT);
  mbedtls_ssl_conf_rng(&g_srv_conf, mbedtls_ctr_drbg_random, &g_drbg);
  mbedtls_ssl_conf_own_cert(&g_srv_conf, &g_srv_cert, &g_srv_key);
  // Port 0 leaves the choice to the system; the port actually bound is read back with getsockname.
  int l = TCP_AcceptConnection("127.0.0.1", 0);
  if (l < 0) return false;
  sockaddr_in in{};
  socklen_t len = sizeof in;
  getsockname(l, reinterpret_cast<sockaddr*>(&in), &len);
  g_port = ntohs(in.sin_port);
  // The acceptor thread and each connection thread are detached and run until the process exits.
  std::thread([l] {
    for (;;) {
      uint32_t peer = 0;
      int s = TCP_WaitConnection(l, &peer);
      if (s >= 0) std::thread(Serve, s).detach();
    }
  }).detach();
  return TLS_LoadCaDir((g_dir + "/cadir").c_str(), &g_ca) == 0;
}

// The floor client: the same TLS configuration as the library's.
struct FloorClient {
  int fd = -1;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  // Every context is initialised before the connect, so Close can free them all even after a
  // failed Open.
  bool Open() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    fd = TCP_ConnectEx("127.0.0.1", g_port, 5);
    if (fd < 0) return false;
    // The same socket settings as the library's connections, so that the
    // floor does not pay Nagle's delay the measured side avoids.
    TCP_SetTcpNoDelay(fd, 1);
    mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                MBEDTLS_SSL_PRESET_DEFAULT);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_setup(&ssl, &conf);
    mbedtls_ssl_set_hostname(&ssl, "127.0.0.1");
    mbedtls_ssl_set_bio(&ssl, &fd, NetSend, NetRecv, nullptr);
    return mbedtls_ssl_handshake(&ssl) == 0;
  }
  void Close() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// One handshake up front; each iteration is one POST and its reply on that open connection.
void BM_FloorPost(benchmark::State& state) {
  FloorClient c;
  if (!c.Open()) {
    state.SkipWithError("floor handshake failed");
    return;
  }
  std::string req = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(kForm.size()) + "\r\n\r\n" + kForm;
  unsigned char buf[512];
  for (auto _ : state) {
    mbedtls_ssl_write(&c.ssl, reinterpret_cast<const unsigned char*>(req.data()), req.size());
    std::string got;
    // Stops at 40 bytes, the length of the server's fixed answer, or when a read fails or the
    // connection ends.
    while (got.size() < 40) {
      int n = mbedtls_ssl_read(&c.ssl, buf, sizeof buf);
      if (n <= 0) break;
      got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(got);
  }
  c.Close();
}

// Library side of the open-connection comparison: requests go through the pool created here, kept
// across iterations.
void BM_PooledPost(benchmark::State& state) {
  ConnectionPool* pool = nullptr;
  PoolCreate(&pool, 2, 60);
  std::string url = "https://127.0.0.1:" + std::to_string(g_port) + "/";
  HttpRequest req{};
  req.body = kForm.data();
  req.body_length = kForm.size();
  req.content_type = "application/x-www-form-urlencoded";
  HttpOptions opt{};
  opt.pool = pool;
  for (auto _ : state) {
    HttpResponse resp{};
    int rc = ExecRequisicao(HTTP_POST, url.c_str(), &req, &resp, &opt);
    if (rc != 0) state.SkipWithError("request failed");
    // Each response body is freed every iteration so memory does not grow over the run.
    VX_Free(resp.body);
  }
  PoolDestroy(&pool);
}

// The POST exchange of each kind once, on connections kept open between
// calls (the floor's) or in the pool (the library's).
struct PostPair {
  FloorClient floor;
  std::string raw;
  ConnectionPool* pool = nullptr;
  std::string url;
  HttpRequest req{};
  HttpOptions opt{};
  // Builds the same 300-byte form request for both sides so their batches send identical work.
  bool Open() {
    if (!floor.Open()) return false;
    raw = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(kForm.size()) + "\r\n\r\n" + kForm;
    PoolCreate(&pool, 2, 60);
    url = "https://127.0.0.1:" + std::to_string(g_port) + "/";
    req.body = kForm.data();
    req.body_length = kForm.size();
    req.content_type = "application/x-www-form-urlencoded";
    opt.pool = pool;
    return true;
  }
  // False on a short write or when a read fails before the 40-byte answer is complete.
  bool FloorOnce() {
    if (mbedtls_ssl_write(&floor.ssl, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) !=
        static_cast<int>(raw.size()))
      return false;
    unsigned char buf[512];
    size_t got = 0;
    while (got < 40) {
      int n = mbedtls_ssl_read(&floor.ssl, buf, sizeof buf);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  bool PooledOnce() {
    HttpResponse resp{};
    int rc = ExecRequisicao(HTTP_POST, url.c_str(), &req, &resp, &opt);
    VX_Free(resp.body);
    return rc == 0;
  }
  void Close() {
    floor.Close();
    PoolDestroy(&pool);
  }
};

// Median over pairs of (batch of pooled POSTs) / (batch of floor POSTs);
// which goes first alternates. 0 when an exchange failed.
double PairedPostRatio(int pairs = 201, int batch = 40) {
  PostPair pp;
  if (!pp.Open()) return 0;
  std::vector<double> ratios;
  // Returns the batch time in seconds, or -1 when an exchange fails, stopping the batch early.
  auto time_batch = [&](bool pooled) -> double {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!(pooled ? pp.PooledOnce() : pp.FloorOnce())) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int p = 0; p < pairs; ++p) {
    double a = 0, b = 0;
    // Odd pairs run pooled first and even pairs floor first, so any advantage of going second
    // falls equally on both sides.
    if (p % 2) {
      a = time_batch(true);
      b = time_batch(false);
    } else {
      b = time_batch(false);
      a = time_batch(true);
    }
    // b <= 0 also keeps the division below from dividing by zero.
    if (a < 0 || b <= 0) {
      pp.Close();
      return 0;
    }
    ratios.push_back(a / b);
  }
  pp.Close();
  std::sort(ratios.begin(), ratios.end());
  // With the default 201 pairs this takes index 100, the middle ratio after sorting.
  return ratios[ratios.size() / 2];
}

// Restricts the process to the lowest-numbered CPU it may already run on; called before any thread
// exists so the threads started later inherit the mask.
void PinToOneCpu() {
  const char* any = std::getenv("BENCH_ANY_CPU");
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

// Every iteration makes a new connection and a full handshake, then tears them down.
void BM_FloorHandshake(benchmark::State& state) {
  for (auto _ : state) {
    FloorClient c;
    if (!c.Open()) state.SkipWithError("floor handshake failed");
    c.Close();
  }
}

// No pool is set in opt; this is the request-with-handshake side compared against
// BM_FloorHandshake.
void BM_RequestWithHandshake(benchmark::State& state) {
  std::string url = "https://127.0.0.1:" + std::to_string(g_port) + "/";
  HttpRequest req{};
  req.body = kForm.data();
  req.body_length = kForm.size();
  req.content_type = "application/x-www-form-urlencoded";
  HttpOptions opt{};
  for (auto _ : state) {
    HttpResponse resp{};
    int rc = ExecRequisicao(HTTP_POST, url.c_str(), &req, &resp, &opt);
    if (rc != 0) state.SkipWithError("request failed");
    VX_Free(resp.body);
  }
}

// MinTime adds a "/min_time:1.000" style suffix to each name, which is the key main looks up in
// the reporter.
BENCHMARK(BM_FloorPost)->MinTime(1.0);
BENCHMARK(BM_PooledPost)->MinTime(1.0);
BENCHMARK(BM_FloorHandshake)->MinTime(2.0);
BENCHMARK(BM_RequestWithHandshake)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> per_iter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Mean wall time per iteration, kept by name so main can divide one benchmark's by
      // another's.
      if (r.iterations > 0) per_iter[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Pinning comes before the server's threads are created, so they all run on the same processor.
  PinToOneCpu();
  WebSvcInitialize(nullptr, nullptr);
  if (!StartServer()) {
    std::fprintf(stderr, "cannot start the TLS server\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto ratio = [&](const char* a, const char* b) {
    auto ia = rep.per_iter.find(a), ib = rep.per_iter.find(b);
    // -1 signals a benchmark that did not run or took no measurable time.
    if (ia == rep.per_iter.end() || ib == rep.per_iter.end() || ib->second <= 0) return -1.0;
    return ia->second / ib->second;
  };
  std::printf("separate runs, ratio pooled POST / floor POST: %.3f\n",
              ratio("BM_PooledPost/min_time:1.000", "BM_FloorPost/min_time:1.000"));
  // Measured after all benchmarks, on fresh connections to the same server.
  std::printf("ratio pooled POST / floor POST on open connection: %.3f (target <= 1.3)\n", PairedPostRatio());
  std::printf("ratio request with handshake / bare handshake: %.3f (target <= 1.2)\n",
              ratio("BM_RequestWithHandshake/min_time:2.000", "BM_FloorHandshake/min_time:2.000"));
  std::string rm = "rm -rf " + g_dir;
  int rc = std::system(rm.c_str());
  (void)rc;
  return 0;
}
