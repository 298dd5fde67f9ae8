// Contingency sets and connection pools against the Python peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captura_trace.h"
#include "libwebsvc/contingencia.h"
#include "libwebsvc/pool.h"
#include "libwebsvc/tcpip.h"
#include "libwebsvc/webservice.h"
#include "testsupport/processo.h"
#include "vxpr/vx_memory.h"

namespace {

struct Attempts {
  std::vector<std::pair<int, int>> list;   // (URL index, result)
  static void Record(void* data, int index, const char*, int result) {
    static_cast<Attempts*>(data)->list.push_back({index, result});
  }
};

class Contingency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new testsupport::Processo(testsupport::IniciaPeerHttp()); }
  static void TearDownTestSuite() { delete peer_; }
  void SetUp() override {
    ASSERT_GT(peer_->Porta(), 0);
    captura::CaptureInstall(99);
  }
  void TearDown() override { ContingencyDestroy(&set_); }

  static std::string Base(const std::string& prefix) {
    return "http://127.0.0.1:" + std::to_string(peer_->Porta()) + prefix;
  }

  int Exec(const char* path, Attempts* a, std::string* body = nullptr) {
    HttpOptions opt{};
    opt.contingency = set_;
    opt.attempt_callback = Attempts::Record;
    opt.attempt_data = a;
    opt.receive_timeout = 5;
    opt.connect_timeout = 1;
    HttpRequest req{};
    HttpResponse resp{};
    resp.keep_on_error = 1;
    int rc = ExecRequisicao(HTTP_GET, path, &req, &resp, &opt);
    if (body && resp.body) body->assign(resp.body, resp.body_length);
    VX_Free(resp.body);
    return rc;
  }

  static testsupport::Processo* peer_;
  ContingencySet* set_ = nullptr;
};

testsupport::Processo* Contingency::peer_ = nullptr;

TEST_F(Contingency, BlockedPrimaryWithoutAdvanceMovesOn) {
  std::string urls = Base("/status/503") + "|" + Base("/status/200") + "|";
  ASSERT_EQ(ContingencyCreate(&set_, 1, 0, urls.c_str(), nullptr), 1);
  EXPECT_EQ(ContingencyUrlCount(set_), 2);   // the empty last piece is no URL
  Attempts a;
  EXPECT_EQ(Exec(nullptr, &a), 0);
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{0, HTTP_RC_STATUS + 503}, {1, 0}}));
  EXPECT_TRUE(ContingencyIsBlocked(set_, 0));
  EXPECT_EQ(ContingencyStartIndex(set_), 1);
  EXPECT_TRUE(captura::CaptureContains("Bloqueando acesso a URL " + Base("/status/503")));
  // The primary stays blocked for the next requests.
  a.list.clear();
  EXPECT_EQ(Exec(nullptr, &a), 0);
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(Contingency, AdvanceOnFailureEndsTheRequest) {
  ContingencyRules rules{};
  rules.advance_on_failure = 1;
  std::string urls = Base("/status/503") + "|" + Base("/status/201");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 1800, urls.c_str(), &rules), 1);
  Attempts a;
  std::string body;
  EXPECT_EQ(Exec(nullptr, &a, &body), HTTP_RC_STATUS + 503);
  EXPECT_EQ(body, "status 503");
  EXPECT_EQ(a.list.size(), 1u);
  EXPECT_EQ(ContingencyStartIndex(set_), 1);
  a.list.clear();
  EXPECT_EQ(Exec(nullptr, &a), 0);
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(Contingency, BothBlockedAreUnblockedAndTriedAgain) {
  std::string urls = Base("/status/503") + "|" + Base("/status/504");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 1800, urls.c_str(), nullptr), 1);
  Attempts a;
  EXPECT_EQ(Exec(nullptr, &a), HTTP_RC_STATUS + 504);
  EXPECT_TRUE(ContingencyIsBlocked(set_, 0));
  EXPECT_TRUE(ContingencyIsBlocked(set_, 1));
  a.list.clear();
  // Every URL blocked: one repeat of the pass with all unblocked, no spinning.
  EXPECT_EQ(Exec(nullptr, &a), HTTP_RC_STATUS + 504);
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{0, HTTP_RC_STATUS + 503}, {1, HTTP_RC_STATUS + 504}}));
}

std::atomic<uint64_t> g_now{1};
uint64_t TestClock() { return g_now.load(); }

// The sets read g_now instead of the monotonic clock while this lives.
struct TestClockInUse {
  explicit TestClockInUse(uint64_t start_ns) {
    g_now = start_ns;
    ContingencyClockForTest(TestClock);
  }
  ~TestClockInUse() { ContingencyClockForTest(nullptr); }
};

TEST_F(Contingency, BlockEndsAfterBlockTime) {
  TestClockInUse clock(1000000000ull);
  std::string urls = Base("/status/503") + "|" + Base("/status/200");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 1, urls.c_str(), nullptr), 1);
  Attempts a;
  EXPECT_EQ(Exec(nullptr, &a), 0);
  ContingencyDestroy(&set_);
  // Rotation makes the start index move, so that the primary is considered first again.
  ContingencyRules rules{};
  rules.rotation = 1;
  ASSERT_EQ(ContingencyCreate(&set_, 1, 1, urls.c_str(), &rules), 1);
  EXPECT_EQ(Exec(nullptr, &a), 0);      // 0 blocked, 1 answers; start moves to 1
  a.list.clear();
  EXPECT_EQ(Exec(nullptr, &a), 0);      // starts at 1
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{1, 0}}));
  g_now += 2100ull * 1000000ull;        // past the 1-second block
  a.list.clear();
  EXPECT_EQ(Exec(nullptr, &a), 0);      // starts at 0 again: unblocked, fails, then 1
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{0, HTTP_RC_STATUS + 503}, {1, 0}}));
}

// The block lasts until more than its time has passed, measured to the
// millisecond: half a second past it the URL is tried again.
TEST_F(Contingency, BlockTimeIsMeasuredInMilliseconds) {
  TestClockInUse clock(1000000000ull);
  std::string urls = Base("/status/503") + "|" + Base("/status/200");
  ContingencyRules rules{};
  rules.rotation = 1;   // the start index moves on, so the primary is considered first again
  ASSERT_EQ(ContingencyCreate(&set_, 1, 1800, urls.c_str(), &rules), 1);
  Attempts a;
  EXPECT_EQ(Exec(nullptr, &a), 0);
  ASSERT_TRUE(ContingencyIsBlocked(set_, 0));
  struct Step {
    uint64_t after_ms;   // since the block
    bool still_blocked;
  } steps[] = {{1800000, true}, {1800500, false}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.after_ms);
    g_now = 1000000000ull + st.after_ms * 1000000ull;
    a.list.clear();
    Exec(nullptr, &a);   // two requests: one of them starts at the primary
    Exec(nullptr, &a);
    bool primary_tried = false;
    for (const auto& [index, rc] : a.list) primary_tried |= index == 0;
    EXPECT_EQ(primary_tried, !st.still_blocked);
  }
}

// A listener with a full backlog: connects to it time out.
struct FullListener {
  int l = -1;
  int port = 0;
  std::vector<int> fillers;
  FullListener() {
    l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&in), sizeof in);
    listen(l, 0);
    socklen_t len = sizeof in;
    getsockname(l, reinterpret_cast<sockaddr*>(&in), &len);
    port = ntohs(in.sin_port);
    for (int i = 0; i < 16; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
      fillers.push_back(s);
      pollfd pf{s, POLLOUT, 0};
      if (poll(&pf, 1, 300) == 0) return;
    }
    port = 0;
  }
  ~FullListener() {
    for (int s : fillers) close(s);
    close(l);
  }
};

TEST_F(Contingency, NoSwitchOnConnectTimeout) {
  FullListener full;
  ASSERT_GT(full.port, 0);
  const int no_switch[] = {TCP_ERR_CONNTIMEOUT, HTTP_RC_TIMEOUT};
  const int block[] = {HTTP_RC_STATUS + 408, HTTP_RC_STATUS + 503, HTTP_RC_STATUS + 504, TCP_ERR_CONNECT, -27624};
  ContingencyRules rules{};
  rules.no_switch_list = no_switch;
  rules.no_switch_count = 2;
  rules.block_list = block;
  rules.block_count = 5;
  rules.advance_on_failure = 1;
  std::string urls = "http://127.0.0.1:" + std::to_string(full.port) + "|" + Base("/status/200");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 0, urls.c_str(), &rules), 1);
  Attempts a;
  EXPECT_EQ(Exec("x", &a), TCP_ERR_CONNTIMEOUT);
  EXPECT_EQ(a.list, (std::vector<std::pair<int, int>>{{0, TCP_ERR_CONNTIMEOUT}}));
  EXPECT_EQ(ContingencyStartIndex(set_), 0);
  EXPECT_FALSE(ContingencyIsBlocked(set_, 0));
  EXPECT_TRUE(captura::CaptureContains("com erro configurado para nao trocar de canal."));
}

TEST_F(Contingency, PathJoining) {
  std::string urls = Base("");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 0, urls.c_str(), nullptr), 1);
  Attempts a;
  std::string body;
  EXPECT_EQ(Exec("echo", &a, &body), 0);
  EXPECT_EQ(body.substr(0, 19), "GET /echo HTTP/1.1\r");
  EXPECT_EQ(Exec("?x=1", &a, &body), HTTP_RC_STATUS + 404);   // "/?x=1"
  EXPECT_EQ(Exec("", &a, &body), HTTP_RC_STATUS + 404);
  std::string long_path(600, 'p');
  EXPECT_EQ(Exec(long_path.c_str(), &a), HTTP_RC_URL);
  EXPECT_EQ(ContingencyCreate(&set_, 1, 0, "", nullptr), 0);
  EXPECT_TRUE(captura::CaptureContains("Nao foram fornecedias URLs de contingencia"));
}

TEST_F(Contingency, PooledConnectionsAreReusedAndChecked) {
  ContingencyRules rules{};
  rules.pools = 1;
  rules.pool_size = 2;
  rules.pool_lifetime = 30;
  std::string urls = Base("");
  ASSERT_EQ(ContingencyCreate(&set_, 1, 0, urls.c_str(), &rules), 1);
  ConnectionPool* pool = ContingencyPool(set_, 0);
  ASSERT_NE(pool, nullptr);
  Attempts a;
  std::string first, second;
  ASSERT_EQ(Exec("conn", &a, &first), 0);
  EXPECT_EQ(PoolIdleCount(pool), 1);
  ASSERT_EQ(Exec("conn", &a, &second), 0);
  // Same client port, second request on that connection.
  EXPECT_EQ(second, first.substr(0, first.find(':')) + ":2");
  EXPECT_TRUE(captura::CaptureContains("Socket de Saida Reaproveitado"));

  // The peer closes the idle connection: the next request notices before
  // sending, opens a new one and is posted exactly once.
  ASSERT_EQ(Exec("then-close", &a), 0);
  std::string count_before, count_after;
  usleep(200 * 1000);
  ASSERT_EQ(Exec("count", &a, &count_before), 0);
  ASSERT_EQ(Exec("count", &a, &count_after), 0);
  EXPECT_EQ(std::stoi(count_after), std::stoi(count_before) + 1);
  // A close-delimited body leaves nothing in the pool; 404 neither.
  ContingencyDestroy(&set_);
}

TEST(Pool, IdleConnectionPastItsLifetimeIsClosed) {
  testsupport::Processo p = testsupport::IniciaPeerHttp();
  ASSERT_GT(p.Porta(), 0);
  captura::CaptureInstall(99);
  ConnectionPool* pool = nullptr;
  ASSERT_EQ(PoolCreate(&pool, 2, 1), 1);
  HttpOptions opt{};
  opt.pool = pool;
  HttpRequest req{};
  HttpResponse resp{};
  std::string url = "http://127.0.0.1:" + std::to_string(p.Porta()) + "/conn";
  ASSERT_EQ(ExecRequisicao(HTTP_GET, url.c_str(), &req, &resp, &opt), 0);
  std::string first(resp.body, resp.body_length);
  VX_Free(resp.body);
  EXPECT_EQ(PoolIdleCount(pool), 1);
  // The management thread closes it once the lifetime has passed.
  for (int i = 0; i < 100 && PoolIdleCount(pool) > 0; ++i) usleep(50 * 1000);
  EXPECT_EQ(PoolIdleCount(pool), 0);
  EXPECT_TRUE(captura::CaptureContains("desconectado do Pool Http por inatividade."));
  ASSERT_EQ(ExecRequisicao(HTTP_GET, url.c_str(), &req, &resp, &opt), 0);
  std::string second(resp.body, resp.body_length);
  VX_Free(resp.body);
  EXPECT_EQ(second.substr(second.find(':')), ":1");   // a new connection
  // Destroying the pool closes what it holds.
  int before = testsupport::DescritoresAbertos();
  EXPECT_EQ(PoolIdleCount(pool), 1);
  PoolDestroy(&pool);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(testsupport::DescritoresAbertos(), before - 1);
}

// Many threads over one set and one pool: the pool never hands one
// connection to two requests at once. The peer answers /conn with the
// client's port and the number of the request on that connection, so each
// connection's numbers must be 1, 2, 3... with none missing or repeated.
TEST_F(Contingency, ConcurrentRequestsShareThePool) {
  ContingencyRules rules{};
  rules.pools = 1;
  rules.pool_size = 3;
  rules.pool_lifetime = 30;
  ASSERT_EQ(ContingencyCreate(&set_, 1, 0, Base("").c_str(), &rules), 1);
  std::mutex m;
  std::map<std::string, std::vector<int>> per_connection;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Attempts a;
        std::string body;
        const size_t colon = Exec("conn", &a, &body) == 0 ? body.find(':') : std::string::npos;
        if (colon == std::string::npos) {
          ++failures;
          continue;
        }
        std::lock_guard<std::mutex> lock(m);
        per_connection[body.substr(0, colon)].push_back(std::atoi(body.c_str() + colon + 1));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (auto& [port, numbers] : per_connection) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(numbers.size());
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected) << "connection from port " << port;
  }
  EXPECT_LE(PoolIdleCount(ContingencyPool(set_, 0)), 3);
}

}  // namespace
