#include "mailslot/mailslot.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/dir_temp.h"

namespace {

// Every test gets its own queue directory, so parallel runs share no names.
class Mailslot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("ZUVAN_QUEUE_DIR", dir_.c_str(), 1);
  }
  testsupport::DirTemp temp_{"mslot"};
  std::string dir_ = temp_.caminho();
};

TEST_F(Mailslot, NameMapsToOneFlatFileWithoutCase) {
  char a[108], b[108];
  ASSERT_EQ(MS_PathFor("Zuvan/queues/pdvwr.7b", a, sizeof a), 0);
  EXPECT_EQ(std::string(a), dir_ + "/zuvan%5cqueues%5cpdvwr.7b");
  ASSERT_EQ(MS_PathFor("\\\\.\\MAILSLOT\\zuvan\\Queues\\PDVWR.7B", b, sizeof b), 0);
  EXPECT_STREQ(a, b);
  ASSERT_EQ(MS_PathFor("..", a, sizeof a), 0);
  EXPECT_EQ(std::string(a), dir_ + "/%2e.");
  EXPECT_EQ(MS_PathFor("", a, sizeof a), EINVAL);
  EXPECT_EQ(MS_PathFor(std::string(200, 'x').c_str(), a, sizeof a), ENAMETOOLONG);
}

// A reader uses only a queue directory of its own that nobody else may
// enter; a missing one is made so.
TEST_F(Mailslot, QueueDirectoryMustBeOwnAndClosed) {
  MS_READER* r = nullptr;
  const std::string novo = dir_ + "/novo";
  setenv("ZUVAN_QUEUE_DIR", novo.c_str(), 1);
  EXPECT_STREQ(MS_QueueDir(), novo.c_str());
  ASSERT_EQ(MS_CreateReader("q", MS_MAX_DATAGRAM, &r), 0);
  MS_CloseReader(r);
  struct stat st{};
  ASSERT_EQ(stat(novo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string aberto = dir_ + "/aberto";
  ASSERT_EQ(mkdir(aberto.c_str(), 0700), 0);
  ASSERT_EQ(chmod(aberto.c_str(), 0777), 0);
  const std::string ligacao = dir_ + "/ligacao";
  ASSERT_EQ(symlink(novo.c_str(), ligacao.c_str()), 0);
  const std::string arquivo = dir_ + "/arquivo";
  ASSERT_EQ(close(creat(arquivo.c_str(), 0600)), 0);
  const std::string grupo = dir_ + "/grupo";
  ASSERT_EQ(mkdir(grupo.c_str(), 0700), 0);
  ASSERT_EQ(chmod(grupo.c_str(), 0710), 0);
  for (const std::string& d : {aberto, ligacao, arquivo, grupo}) {
    setenv("ZUVAN_QUEUE_DIR", d.c_str(), 1);
    r = nullptr;
    EXPECT_EQ(MS_CreateReader("q", MS_MAX_DATAGRAM, &r), EPERM) << d;
    EXPECT_EQ(r, nullptr) << d;
  }
  // Another user's directory, however closed (only root can make one here).
  const std::string alheio = dir_ + "/alheio";
  ASSERT_EQ(mkdir(alheio.c_str(), 0700), 0);
  if (chown(alheio.c_str(), 65534, 65534) == 0) {
    setenv("ZUVAN_QUEUE_DIR", alheio.c_str(), 1);
    EXPECT_EQ(MS_CreateReader("q", MS_MAX_DATAGRAM, &r), EPERM);
  }
  setenv("ZUVAN_QUEUE_DIR", dir_.c_str(), 1);
}

TEST_F(Mailslot, WriterNeedsReaderAndDatagramsArriveWhole) {
  MS_WRITER* w = nullptr;
  EXPECT_EQ(MS_OpenWriter("Zuvan/queues/t1", &w), ENOENT);

  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("Zuvan/queues/t1", MS_MAX_DATAGRAM, &r), 0);
  MS_READER* r2 = nullptr;
  EXPECT_EQ(MS_CreateReader("zuvan/QUEUES/t1", MS_MAX_DATAGRAM, &r2), EEXIST);
  ASSERT_EQ(MS_OpenWriter("Zuvan/queues/t1", &w), 0);

  std::vector<uint8_t> big(MS_MAX_DATAGRAM), empty;
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  size_t n = 0;
  ASSERT_EQ(MS_Write(w, big.data(), big.size(), &n), 0);
  EXPECT_EQ(n, big.size());
  ASSERT_EQ(MS_Write(w, "abc", 3, &n), 0);
  ASSERT_EQ(MS_Write(w, nullptr, 0, &n), 0);

  std::vector<uint8_t> buf(MS_MAX_DATAGRAM + 1);
  ASSERT_EQ(MS_Read(r, buf.data(), buf.size(), &n, -1), 0);
  ASSERT_EQ(n, big.size());
  EXPECT_EQ(0, memcmp(buf.data(), big.data(), n));
  ASSERT_EQ(MS_Read(r, buf.data(), buf.size(), &n, -1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), n), "abc");
  ASSERT_EQ(MS_Read(r, buf.data(), buf.size(), &n, -1), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(MS_Read(r, buf.data(), buf.size(), &n, 0), ETIMEDOUT);

  MS_CloseWriter(w);
  MS_CloseReader(r);
  // Closing the reader removes the name: writers fail again.
  EXPECT_EQ(MS_OpenWriter("Zuvan/queues/t1", &w), ENOENT);
}

TEST_F(Mailslot, OversizedDatagramIsConsumedAndReported) {
  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("q/big", MS_MAX_DATAGRAM, &r), 0);
  // A raw socket stands in for a writer that ignores the limit.
  char path[108];
  ASSERT_EQ(MS_PathFor("q/big", path, sizeof path), 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  std::vector<uint8_t> huge(MS_MAX_DATAGRAM + 100, 0x5A);
  ASSERT_EQ(sendto(s, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
            ssize_t(huge.size()));
  ASSERT_EQ(sendto(s, "ok", 2, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 2);
  close(s);

  std::vector<uint8_t> buf(MS_MAX_DATAGRAM + 1);
  size_t n = 0;
  EXPECT_EQ(MS_Read(r, buf.data(), buf.size(), &n, -1), EMSGSIZE);
  EXPECT_EQ(n, huge.size());
  // A datagram larger than the caller's buffer is consumed too.
  EXPECT_EQ(MS_Read(r, buf.data(), 1, &n, -1), EMSGSIZE);
  EXPECT_EQ(n, 2u);

  MS_WRITER* w = nullptr;
  ASSERT_EQ(MS_OpenWriter("q/big", &w), 0);
  ASSERT_EQ(MS_SetWriteLimit(w, 10), 0);
  EXPECT_EQ(MS_Write(w, huge.data(), 11, &n), EMSGSIZE);
  MS_CloseWriter(w);
  MS_CloseReader(r);
}

TEST_F(Mailslot, WakeEndsAWaitAndStaysSetUntilRead) {
  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("q/wake", MS_MAX_DATAGRAM, &r), 0);
  uint8_t buf[16];
  size_t n = 0;
  std::atomic<int> result{-1};
  std::thread t([&] { result = MS_Read(r, buf, sizeof buf, &n, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(MS_Wake(r), 0);
  t.join();
  EXPECT_EQ(result.load(), EINTR);
  // Set before the read: the read answers at once; the event is then reset.
  ASSERT_EQ(MS_Wake(r), 0);
  EXPECT_EQ(MS_Read(r, buf, sizeof buf, &n, -1), EINTR);
  EXPECT_EQ(MS_Read(r, buf, sizeof buf, &n, 0), ETIMEDOUT);
  MS_CloseReader(r);
}

TEST_F(Mailslot, StaleNameFromDeadReaderIsReplaced) {
  char path[108];
  ASSERT_EQ(MS_PathFor("q/stale", path, sizeof path), 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path);
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  close(s);  // the file stays, bound to nobody
  MS_WRITER* w = nullptr;
  EXPECT_EQ(MS_OpenWriter("q/stale", &w), ENOENT);
  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("q/stale", MS_MAX_DATAGRAM, &r), 0);
  ASSERT_EQ(MS_OpenWriter("q/stale", &w), 0);
  MS_CloseWriter(w);
  MS_CloseReader(r);
}

// A reader busy elsewhere while writers send far more datagrams than a
// socket queues: every one arrives, in each writer's order.
TEST_F(Mailslot, BurstWhileReaderIsBusyLosesNothing) {
  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("q/burst", MS_MAX_DATAGRAM, &r), 0);
  constexpr int kWriters = 4, kEach = 250;
  std::atomic<int> sent{0};
  std::vector<std::thread> writers;
  for (int id = 0; id < kWriters; ++id) {
    writers.emplace_back([&, id] {
      MS_WRITER* w = nullptr;
      if (MS_OpenWriter("q/burst", &w) != 0) return;
      MS_SetWriteTimeout(w, 120000);
      std::vector<uint8_t> msg(1200);
      for (int i = 0; i < kEach; ++i) {
        msg[0] = uint8_t(id);
        memcpy(&msg[1], &i, sizeof i);
        memset(&msg[5], i & 0xFF, msg.size() - 5);
        size_t n = 0;
        if (MS_Write(w, msg.data(), msg.size(), &n) == 0 && n == msg.size()) ++sent;
      }
      MS_CloseWriter(w);
    });
  }
  for (auto& t : writers) t.join();  // the reader has not read anything yet
  EXPECT_EQ(sent.load(), kWriters * kEach);

  int next[kWriters] = {};
  std::vector<uint8_t> buf(MS_MAX_DATAGRAM + 1);
  for (int k = 0; k < kWriters * kEach; ++k) {
    size_t n = 0;
    ASSERT_EQ(MS_Read(r, buf.data(), buf.size(), &n, 60000), 0) << k;
    ASSERT_EQ(n, 1200u);
    int id = buf[0], i;
    memcpy(&i, &buf[1], sizeof i);
    ASSERT_LT(id, kWriters);
    EXPECT_EQ(i, next[id]++) << "writer " << id;
    EXPECT_EQ(buf[1199], uint8_t(i & 0xFF));
  }
  size_t n = 0;
  EXPECT_EQ(MS_Read(r, buf.data(), buf.size(), &n, 0), ETIMEDOUT);
  MS_CloseReader(r);
}

TEST_F(Mailslot, WriterSeesReaderGone) {
  MS_READER* r = nullptr;
  ASSERT_EQ(MS_CreateReader("q/gone", MS_MAX_DATAGRAM, &r), 0);
  MS_WRITER* w = nullptr;
  ASSERT_EQ(MS_OpenWriter("q/gone", &w), 0);
  MS_CloseReader(r);
  size_t n = 0;
  EXPECT_EQ(MS_Write(w, "x", 1, &n), ECONNREFUSED);
  MS_CloseWriter(w);
}

}  // namespace

namespace {

// A pool of threads sharing the reading turn, as the module's workers do:
// each holder reads one datagram (or finds a wake-up) and gives the turn
// back. Records what was read, in the order of the reads.
struct PoolDeLeitura {
  MS_READER* r;
  std::atomic<int> holders{0};
  std::atomic<int> twice{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<int> read;   // in the order the turn holders read

  void Run() {
    std::vector<uint8_t> buf(64);
    while (!stop.load()) {
      const int rc = MS_WaitTurn(r, 200);
      if (rc == ETIMEDOUT) continue;
      if (rc != 0) return;
      if (holders.fetch_add(1) != 0) ++twice;
      size_t n = 0;
      const int got = MS_Read(r, buf.data(), buf.size(), &n, 0);
      if (got == 0) {
        int v;
        memcpy(&v, buf.data(), sizeof v);
        std::lock_guard<std::mutex> g(mu);
        read.push_back(v);
      } else if (got == EINTR) {
        stop = true;
      }
      holders.fetch_sub(1);
      MS_ReleaseTurn(r, false);
    }
  }
};

}  // namespace

// Several threads wait for the turn at once: it goes to one at a time, and
// every datagram is read once, in the order written, whether it waited in
// the socket or in the draining thread's queue (the writer sends more than
// the socket holds before any thread waits); a wake-up reaches a holder.
TEST_F(Mailslot, ReadingTurnGoesToOneThreadAtATime) {
  PoolDeLeitura p;
  ASSERT_EQ(MS_CreateReader("q/turn", MS_MAX_DATAGRAM, &p.r), 0);
  MS_WRITER* w = nullptr;
  ASSERT_EQ(MS_OpenWriter("q/turn", &w), 0);
  constexpr int kAntes = 40, kTotal = 400;
  int i = 0;
  for (; i < kAntes; ++i) {
    size_t n = 0;
    ASSERT_EQ(MS_Write(w, &i, sizeof i, &n), 0);
  }
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) ts.emplace_back([&p] { p.Run(); });
  for (; i < kTotal; ++i) {
    size_t n = 0;
    ASSERT_EQ(MS_Write(w, &i, sizeof i, &n), 0);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  for (int k = 0; k < 1000; ++k) {
    {
      std::lock_guard<std::mutex> g(p.mu);
      if (p.read.size() == size_t(kTotal)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(MS_Wake(p.r), 0);
  for (auto& t : ts) t.join();
  EXPECT_TRUE(p.stop.load()) << "the wake-up reached no holder";
  EXPECT_EQ(p.twice.load(), 0);
  ASSERT_EQ(p.read.size(), size_t(kTotal));
  for (int k = 0; k < kTotal; ++k) EXPECT_EQ(p.read[size_t(k)], k);
  EXPECT_EQ(MS_WaitTurn(p.r, 0), ETIMEDOUT) << "the last holder gave the turn back";
  MS_CloseWriter(w);
  MS_CloseReader(p.r);
}
