/*
 * Tests the scheduling queue through its public calls. Events are inserted with a name, a payload
 * and a delay in milliseconds, and waits hand them back once they are due. A stop refuses new
 * events but still delivers the queued ones. Tests that install the fixed clock with
 * BZ_RelogioDefine take no queue argument, so the clock is global, and they reset it with nullptr
 * before ending. The threaded tests check that waiters wake, that their time-outs are independent,
 * and that each event is received once.
 */
#include "biblzuvan/bz_agenda.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bz_relogio.h"
#include "vxpr/vx_errno.h"

namespace {

// Owns one queue per test, so destruction runs even when an assertion ends the test early.
struct Queue {
  BZ_AGENDA* q = nullptr;
  Queue() { EXPECT_EQ(BZ_AgendaCria(&q), 0); }
  ~Queue() { BZ_AgendaDestroi(&q); }
};

// Every reading returns the same instant, so due times computed from it can be predicted exactly.
void FrozenClock(timespec* ts) {
  ts->tv_sec = 1'800'000'000;
  ts->tv_nsec = 123'456'789;
}

TEST(BZ_Agenda, TwoEventsInOneNanosecondKeepTheirOrder) {
  // Both inserts read the same frozen instant with the same 1 ms delay, so only their insertion
  // order can decide which comes out first.
  BZ_RelogioDefine(FrozenClock);
  Queue qu;
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "primeiro", "1", 1, 0), 0);
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "segundo", "2", 1, 0), 0);
  EXPECT_EQ(BZ_AgendaQuantidade(qu.q), 2u);
  EXPECT_TRUE(BZ_AgendaExiste(qu.q, "primeiro"));
  EXPECT_TRUE(BZ_AgendaExiste(qu.q, "segundo"));
  EXPECT_FALSE(BZ_AgendaExiste(qu.q, "segund"));
  char buf[4];
  ASSERT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "1");
  ASSERT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "2");
  BZ_RelogioDefine(nullptr);
}

TEST(BZ_Agenda, ZeroTimeoutDeliversDueEventElseTimesOut) {
  Queue qu;
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, 0), VX_ETIMEDOUT);
  EXPECT_EQ(buf[0], 0) << "a wait without event leaves the buffer zero";
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "later", "L", 1, 60'000), 0);
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, 0), VX_ETIMEDOUT);
  EXPECT_EQ(BZ_AgendaInsere(qu.q, nullptr, "abcdefghij", 10, -5), 0);  // negative: now
  std::memset(buf, 'x', sizeof buf);
  // Only 4 of the 10 payload bytes fit, and the wait still succeeds; the event due in 60 s stays
  // queued.
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, 4, 0), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd") << "cut at the buffer size";
  EXPECT_TRUE(BZ_AgendaExiste(qu.q, "later"));
  char big[16];
  std::memset(big, 'x', sizeof big);
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "n", "ab", 2, 0), 0);
  EXPECT_EQ(BZ_AgendaEspera(qu.q, big, sizeof big, 0), 0);
  EXPECT_EQ(std::string(big, 3), std::string("ab\0", 3)) << "rest of the buffer zero-filled";
  EXPECT_EQ(big[15], 0);
}

TEST(BZ_Agenda, UnnamedEventIsNamedByItsDueText) {
  BZ_RelogioDefine(FrozenClock);
  Queue qu;
  EXPECT_EQ(BZ_AgendaInsere(qu.q, nullptr, "x", 1, 1500), 0);
  tm cal{};
  // Adding 1500 ms to 123,456,789 ns gives 1,623,456,789 ns, which carries one second, so the due
  // time is second 1'800'000'001 and nanosecond 623456789, and the seconds are formatted in local
  // time.
  time_t t = 1'800'000'001;
  localtime_r(&t, &cal);
  char want[32];
  strftime(want, sizeof want, "%Y%m%d%H%M%S", &cal);
  std::strcat(want, "623456789");  // 123456789 ns + 1.5 s, sequence 0
  EXPECT_TRUE(BZ_AgendaExiste(qu.q, want)) << want;
  BZ_RelogioDefine(nullptr);
}

TEST(BZ_Agenda, StopDeliversWhatIsLeftThenInterrupts) {
  Queue qu;
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "a", "A", 1, 3'600'000), 0);
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "b", "B", 1, 7'200'000), 0);
  // With 0 the stop does not wait for the queue to empty: later inserts fail with VX_EINTR, yet
  // unlimited waits still return the two events, due in one and two hours, in due order before
  // they report VX_EINTR.
  EXPECT_EQ(BZ_AgendaPara(qu.q, 0), 0);
  EXPECT_EQ(BZ_AgendaInsere(qu.q, "c", "C", 1, 0), VX_EINTR);
  char buf[2] = {};
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, -1), 0);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, -1), 0);
  EXPECT_EQ(buf[0], 'B');
  EXPECT_EQ(BZ_AgendaEspera(qu.q, buf, sizeof buf, -1), VX_EINTR);
}

TEST(BZ_Agenda, StopWakesThreadsWaitingWithoutLimit) {
  Queue qu;
  std::vector<std::thread> ths;
  std::atomic<int> interrupted{0};
  for (int i = 0; i < 3; ++i)
    ths.emplace_back([&] { interrupted += BZ_AgendaEspera(qu.q, nullptr, 0, -1) == VX_EINTR; });
  // The pause lets the three waiters block before the stop, so the test exercises a wake-up rather
  // than a wait begun after stopping.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  BZ_AgendaPara(qu.q, 0);
  for (auto& t : ths) t.join();
  EXPECT_EQ(interrupted, 3);
}

// Several threads waiting with time-outs each get their own time-out, even
// though they share the queue.
TEST(BZ_Agenda, ConcurrentTimedWaitsAllEnd) {
  Queue qu;
  std::vector<std::thread> ths;
  std::atomic<int> timeouts{0};
  for (int i = 0; i < 4; ++i)
    ths.emplace_back([&, i] { timeouts += BZ_AgendaEspera(qu.q, nullptr, 0, 20 + 10 * i) == VX_ETIMEDOUT; });
  for (auto& t : ths) t.join();
  EXPECT_EQ(timeouts, 4);
}

TEST(BZ_Agenda, WaiterReceivesEventsFromOtherThreads) {
  Queue qu;
  constexpr int kEvents = 200;
  std::atomic<int> sum{0};
  std::thread consumer([&] {
    for (int i = 0; i < kEvents; ++i) {
      int v = 0;
      ASSERT_EQ(BZ_AgendaEspera(qu.q, &v, sizeof v, -1), 0);
      sum += v;
    }
  });
  std::thread producer([&] {
    // The values 1 to 200 are sent with delays of 0, 1 or 2 ms, and their sum, 200·201/2 = 20100,
    // shows each one arrived exactly once.
    for (int i = 1; i <= kEvents; ++i) ASSERT_EQ(BZ_AgendaInsere(qu.q, nullptr, &i, sizeof i, i % 3), 0);
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(sum, kEvents * (kEvents + 1) / 2);
  EXPECT_EQ(BZ_AgendaPara(qu.q, 1), 0);  // already empty: returns
}

TEST(BZ_Agenda, StopWithWaitUntilEmptyLetsConsumerDrain) {
  Queue qu;
  for (int i = 0; i < 5; ++i) BZ_AgendaInsere(qu.q, nullptr, "e", 1, 10);
  std::atomic<int> got{0};
  std::thread consumer([&] {
    while (BZ_AgendaEspera(qu.q, nullptr, 0, -1) == 0) ++got;
  });
  // With 1 the stop returns only after the five 10 ms events are drained, and the consumer's next
  // wait then fails, which ends its loop.
  EXPECT_EQ(BZ_AgendaPara(qu.q, 1), 0);
  consumer.join();
  EXPECT_EQ(got, 5);
}

}  // namespace
