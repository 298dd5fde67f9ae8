/*
 * Tests the keyed table of fixed-size entries. It covers exclusive holding of an entry across
 * threads, re-taking by the holder, deferred removal, capacity limits with dropping or waiting,
 * purging by idle age, and prefix walks in both orders. A caller gets an entry with BZ_RadixObtem,
 * which creates it, or BZ_RadixBusca, and must give it back with BZ_RadixLibera. Another thread
 * asking for a held entry waits until the last release. A fake clock replaces the table's time
 * source for the age test, and a counting release callback shows when entries are really dropped.
 */
#include "biblzuvan/bz_radix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bz_relogio.h"
#include "vxpr/vx_errno.h"

namespace {

std::atomic<int64_t> g_fake_seconds{0};
void FakeClock(timespec* ts) {
  // Time stands still unless a test moves g_fake_seconds, which makes idle ages exact.
  ts->tv_sec = g_fake_seconds.load();
  ts->tv_nsec = 0;
}

std::atomic<int> g_released{0};
// Called by the table when an entry is finally dropped. It counts the drops across all tables.
void CountRelease(void*) { ++g_released; }
// Marks entries to keep: the entry data starts with its key, so every key beginning with 'k' is
// kept.
int KeepK(void* user) { return static_cast<char*>(user)[0] == 'k'; }

struct Table {
  BZ_RADIX* t = nullptr;
  // Wraps creation and configuration. The counter is reset here, so each test counts only its own
  // drops.
  explicit Table(uint32_t size = 32, uint32_t max = 0, uint32_t flags = 0, BZ_RadixMantemFn keep = nullptr) {
    g_released = 0;
    EXPECT_EQ(BZ_RadixCria(&t, size, CountRelease), 0);
    // Fields in order: maximum entry count, walk context 7 (which Collect checks), flags, 0, and
    // the keep callback.
    BZ_RADIX_CONFIG c{max, 7, flags, 0, keep};
    EXPECT_EQ(BZ_RadixConfigura(t, &c, sizeof c), 0);
  }
  ~Table() {
    // Skips destruction when a test has already destroyed the table and left t null.
    if (t != nullptr) BZ_RadixDestroi(&t);
  }
};

// Gives another thread time to reach its wait; a correct table never
// depends on it, a broken one is caught by it.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(BZ_Radix, SecondThreadWaitsForNewKeyAndSeesCreatorsChanges) {
  Table tb;
  char* a = static_cast<char*>(BZ_RadixObtem(tb.t, "loja"));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "loja");
  // A new entry holds its key followed by zeros, so byte 10 of a 32-byte entry starts at 0.
  EXPECT_EQ(a[10], 0);  // new: zero beyond the key
  std::atomic<bool> got{false};
  char seen = 0;
  std::thread th([&] {
    char* b = static_cast<char*>(BZ_RadixObtem(tb.t, "loja"));
    seen = b[10];
    got = true;
    BZ_RadixLibera(b);
  });
  Pause();
  // The second thread is still blocked in BZ_RadixObtem while this thread holds the entry.
  EXPECT_FALSE(got);
  a[10] = 'X';
  EXPECT_EQ(BZ_RadixLibera(a), 0);
  th.join();
  EXPECT_TRUE(got);
  // The waiter sees 'X', which was written before the release, so the change is handed over with
  // the entry.
  EXPECT_EQ(seen, 'X');
  EXPECT_EQ(BZ_RadixQuantidade(tb.t), 1u);
}

TEST(BZ_Radix, OwnerTakesAgainAndHoldsUntilLastRelease) {
  Table tb;
  void* a = BZ_RadixObtem(tb.t, "k1");
  // The holding thread can look up its own entry again without blocking, and receives the same
  // pointer with a second hold.
  void* b = BZ_RadixBusca(tb.t, "k1");
  ASSERT_EQ(a, b);
  std::atomic<bool> got{false};
  std::thread th([&] {
    void* c = BZ_RadixBusca(tb.t, "k1");
    got = true;
    BZ_RadixLibera(c);
  });
  BZ_RadixLibera(a);
  Pause();
  EXPECT_FALSE(got) << "one release of two must not free the entry";
  BZ_RadixLibera(b);
  th.join();
  EXPECT_TRUE(got);
}

TEST(BZ_Radix, RemovingHeldEntryDefersDropToLastRelease) {
  Table tb;
  void* a = BZ_RadixObtem(tb.t, "abc");
  EXPECT_EQ(BZ_RadixRemove(tb.t, "abc"), 0);
  void* again = BZ_RadixBusca(tb.t, "abc");
  EXPECT_EQ(again, a);
  BZ_RadixLibera(again);
  // Dropping waits for the last of the two holds. Each release before that leaves the callback
  // count at 0.
  EXPECT_EQ(g_released, 0);
  BZ_RadixLibera(a);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(BZ_RadixBusca(tb.t, "abc"), nullptr);
  EXPECT_EQ(BZ_RadixRemove(tb.t, "abc"), VX_ENOENT);
  EXPECT_EQ(BZ_RadixQuantidade(tb.t), 0u);
}

TEST(BZ_Radix, FullTableDropsIdleEntriesNotKeptOrHeld) {
  // At most 2 entries, idle ones may be dropped for room, and keys starting with 'k' are kept.
  Table tb(32, 2, BZ_RADIX_LIBERA_OCIOSOS, KeepK);
  BZ_RadixLibera(BZ_RadixObtem(tb.t, "k-kept"));
  BZ_RadixLibera(BZ_RadixObtem(tb.t, "idle"));
  void* c = BZ_RadixObtem(tb.t, "third");
  ASSERT_NE(c, nullptr);
  // Making "third" drops "idle" but not "k-kept", which KeepK protects.
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(BZ_RadixBusca(tb.t, "idle"), nullptr);
  void* k = BZ_RadixBusca(tb.t, "k-kept");
  ASSERT_NE(k, nullptr);
  BZ_RadixLibera(k);
  // Now every entry is held or kept: one pass, then null, nothing dropped.
  EXPECT_EQ(BZ_RadixObtem(tb.t, "fourth"), nullptr);
  EXPECT_EQ(BZ_RadixQuantidade(tb.t), 2u);
  BZ_RadixLibera(c);
}

TEST(BZ_Radix, FullTableWithoutFlagsRefusesAndWaitFlagWaitsForRoom) {
  {
    Table tb(32, 1, 0);
    BZ_RadixLibera(BZ_RadixObtem(tb.t, "a"));
    EXPECT_EQ(BZ_RadixObtem(tb.t, "b"), nullptr);
    // A full table still serves a key it already holds. Only new keys are refused.
    void* a = BZ_RadixObtem(tb.t, "a");  // an existing key is still served
    EXPECT_NE(a, nullptr);
    BZ_RadixLibera(a);
  }
  Table tb(32, 1, BZ_RADIX_ESPERA_ESPACO | BZ_RADIX_LIBERA_OCIOSOS);
  void* a = BZ_RadixObtem(tb.t, "a");
  std::atomic<bool> got{false};
  std::thread th([&] {
    void* b = BZ_RadixObtem(tb.t, "b");
    got = b != nullptr;
    BZ_RadixLibera(b);
  });
  Pause();
  EXPECT_FALSE(got);
  BZ_RadixLibera(a);  // idle now: the waiter drops it and makes "b"
  th.join();
  EXPECT_TRUE(got);
  // "a" was dropped to make room for "b", so it can no longer be found.
  EXPECT_EQ(BZ_RadixBusca(tb.t, "a"), nullptr);
}

TEST(BZ_Radix, KeyLengthLimitIsEntrySizeLessOne) {
  // With 8-byte entries, a key may have at most 7 characters, leaving room for its terminator.
  Table tb(8);
  void* ok = BZ_RadixObtem(tb.t, "1234567");
  ASSERT_NE(ok, nullptr);
  BZ_RadixLibera(ok);
  EXPECT_EQ(BZ_RadixObtem(tb.t, "12345678"), nullptr);
  EXPECT_EQ(BZ_RadixQuantidade(tb.t), 1u);
  EXPECT_EQ(BZ_RadixObtem(nullptr, "x"), nullptr);
  EXPECT_EQ(BZ_RadixLibera(nullptr), VX_EINVAL);
  BZ_RADIX_CONFIG c{};
  // A configuration size of 16 is refused with VX_EINVAL. The Table helper passes sizeof c
  // instead.
  EXPECT_EQ(BZ_RadixConfigura(tb.t, &c, 16), VX_EINVAL);
}

TEST(BZ_Radix, PurgeDropsOnlyEntriesIdleLongerThanAge) {
  g_fake_seconds = 1'000'000;
  BZ_RelogioDefine(FakeClock);
  {
    Table tb(32, 0, 0, KeepK);
    BZ_RadixLibera(BZ_RadixObtem(tb.t, "old"));
    BZ_RadixLibera(BZ_RadixObtem(tb.t, "k-old"));
    // "held" is never released during the purges, so its age cannot apply.
    void* held = BZ_RadixObtem(tb.t, "held");
    g_fake_seconds += 20000;
    BZ_RadixLibera(BZ_RadixObtem(tb.t, "recent"));
    g_fake_seconds += 8800;  // "old" is now exactly 28800 s idle
    // At exactly 28800 s idle "old" is dropped, so an age equal to the limit counts. "recent" has
    // only 8800 s and "k-old" is kept.
    EXPECT_EQ(BZ_RadixLiberaOciosos(tb.t, 28800), 0);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(BZ_RadixBusca(tb.t, "old"), nullptr);
    for (const char* k : {"recent", "k-old"}) {
      void* e = BZ_RadixBusca(tb.t, k);
      EXPECT_NE(e, nullptr) << k;
      BZ_RadixLibera(e);
    }
    // The lookups just renewed "recent", so it is again exactly 28800 s idle and is dropped,
    // leaving "held" and "k-old".
    g_fake_seconds += 28800;
    EXPECT_EQ(BZ_RadixLiberaOciosos(tb.t, 28800), 0);
    EXPECT_EQ(BZ_RadixQuantidade(tb.t), 2u);  // the held and the kept one
    BZ_RadixLibera(held);
  }
  BZ_RelogioDefine(nullptr);
}

// The walk passes its own argument as data and the entry as user, whose bytes begin with the key.
// Returning 99 once three keys follow "stop" ends the walk, and the walk returns that value.
int Collect(BZ_RADIX*, void* data, uint32_t ctx, void* user) {
  auto* v = static_cast<std::vector<std::string>*>(data);
  v->push_back(static_cast<char*>(user));
  EXPECT_EQ(ctx, 7u);
  return v->size() == 3 && v->front() == "stop" ? 99 : 0;
}

TEST(BZ_Radix, WalksByPrefixInBothOrders) {
  Table tb;
  // "ab\xff" sorts after "abd", so bytes compare as unsigned.
  for (const char* k : {"ab", "a", "abd", "b", "abc", "aa", "ab\xff"}) BZ_RadixLibera(BZ_RadixObtem(tb.t, k));
  struct Case {
    const char* prefix;
    int asc;
    std::vector<std::string> want;
  } cases[] = {
      {"ab", 1, {"ab", "abc", "abd", "ab\xff"}},
      {"ab", 0, {"ab\xff", "abd", "abc", "ab"}},
      {nullptr, 1, {"a", "aa", "ab", "abc", "abd", "ab\xff", "b"}},
      {"", 0, {"b", "ab\xff", "abd", "abc", "ab", "aa", "a"}},
      {"c", 1, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    EXPECT_EQ(BZ_RadixPercorre(tb.t, c.prefix, Collect, c.asc, &got), 0);
    EXPECT_EQ(got, c.want) << (c.prefix ? c.prefix : "(null)") << " asc=" << c.asc;
  }
  std::vector<std::string> got{"stop"};
  // "stop" plus "ab" and "abc" reach three elements, so the walk ends after two visits.
  EXPECT_EQ(BZ_RadixPercorre(tb.t, "ab", Collect, 1, &got), 99);
  EXPECT_EQ(got.size(), 3u);
}

TEST(BZ_Radix, DestroyDropsHeldEntriesThroughCallback) {
  Table tb;
  BZ_RadixObtem(tb.t, "held");
  BZ_RadixLibera(BZ_RadixObtem(tb.t, "idle"));
  // Destroying drops held and idle entries alike, so both go through CountRelease.
  EXPECT_EQ(BZ_RadixDestroi(&tb.t), 0);
  EXPECT_EQ(tb.t, nullptr);
  EXPECT_EQ(g_released, 2);
}

TEST(BZ_RadixDeathTest, ReleasingMoreThanTakenEndsProcess) {
  // The threadsafe style re-runs the test in the child, which matters since the table uses
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Table tb;
  void* a = BZ_RadixObtem(tb.t, "x");
  BZ_RadixLibera(a);
  EXPECT_DEATH(BZ_RadixLibera(a), "");
}

TEST(BZ_Radix, ManyThreadsShareEntriesWithoutLosingUpdates) {
  Table tb(32, 4, BZ_RADIX_ESPERA_ESPACO | BZ_RADIX_LIBERA_OCIOSOS);
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> ths;
  for (int i = 0; i < kThreads; ++i) {
    ths.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        std::string key = "key" + std::to_string((r + i) % 3);
        char* e = static_cast<char*>(BZ_RadixObtem(tb.t, key.c_str()));
        ASSERT_NE(e, nullptr);
        uint32_t n;
        // Bytes 16–19 lie past every "keyN" key and its terminator and start at zero. Only the
        // holder touches them, so no increment is lost.
        std::memcpy(&n, e + 16, 4);
        ++n;
        std::memcpy(e + 16, &n, 4);
        BZ_RadixLibera(e);
      }
    });
  }
  for (auto& t : ths) t.join();
  uint32_t total = 0;
  for (const char* k : {"key0", "key1", "key2"}) {
    char* e = static_cast<char*>(BZ_RadixBusca(tb.t, k));
    ASSERT_NE(e, nullptr);
    uint32_t n;
    std::memcpy(&n, e + 16, 4);
    total += n;
    BZ_RadixLibera(e);
  }
  EXPECT_EQ(total, uint32_t(kThreads * kRounds));
}

// Waiting threads are handed a held entry one at a time; their waiting
// places outlive them and serve the threads of later waves, on either table.
TEST(BZ_Radix, WavesOfThreadsWaitingOnTwoTablesEachGetEveryEntryInTurn) {
  // With no limit flags, every Obtem on the one hot key of each table waits for the current
  // holder.
  Table a(32, 0, 0), b(32, 0, 0);
  constexpr int kWaves = 3, kThreads = 8, kRounds = 300;
  for (int w = 0; w < kWaves; ++w) {
    std::vector<std::thread> ths;
    for (int i = 0; i < kThreads; ++i) {
      ths.emplace_back([&, i] {
        for (int r = 0; r < kRounds; ++r) {
          BZ_RADIX* t = (r + i) % 2 == 0 ? a.t : b.t;
          char* e = static_cast<char*>(BZ_RadixObtem(t, "hot"));
          ASSERT_NE(e, nullptr);
          uint32_t n;
          std::memcpy(&n, e + 16, 4);
          std::this_thread::yield();   // held a while: the others queue
          ++n;
          std::memcpy(e + 16, &n, 4);
          BZ_RadixLibera(e);
        }
      });
    }
    for (auto& t : ths) t.join();
  }
  uint32_t total = 0;
  for (BZ_RADIX* t : {a.t, b.t}) {
    char* e = static_cast<char*>(BZ_RadixBusca(t, "hot"));
    ASSERT_NE(e, nullptr);
    uint32_t n;
    std::memcpy(&n, e + 16, 4);
    total += n;
    BZ_RadixLibera(e);
  }
  // 3 waves × 8 threads × 300 rounds = 7200 increments, split over both tables.
  EXPECT_EQ(total, uint32_t(kWaves * kThreads * kRounds));
}

}  // namespace

namespace {

int RemoveEachAndTakeOther(BZ_RADIX* t, void* data, uint32_t, void* user) {
  // Removing the entry being visited succeeds, and the drop happens after the callback returns.
  EXPECT_EQ(BZ_RadixRemove(t, static_cast<char*>(user)), 0);  // dropped after the callback
  // Inside a walk callback, a lookup of an entry another thread holds returns null at once instead
  // of waiting.
  void* other = BZ_RadixBusca(t, "z-held");  // held by another thread: no wait, no deadlock
  EXPECT_EQ(other, nullptr);
  ++*static_cast<int*>(data);
  return 0;
}

TEST(BZ_Radix, WalkCallbackMayCallItsOwnTable) {
  Table tb;
  for (const char* k : {"a1", "a2", "a3"}) BZ_RadixLibera(BZ_RadixObtem(tb.t, k));
  std::atomic<bool> held{false}, done{false};
  // Holds "z-held" for the whole walk, so the callback's lookup always meets a held entry.
  std::thread holder([&] {
    void* z = BZ_RadixObtem(tb.t, "z-held");
    held = true;
    while (!done) std::this_thread::yield();
    BZ_RadixLibera(z);
  });
  while (!held) std::this_thread::yield();
  int visited = 0;
  EXPECT_EQ(BZ_RadixPercorre(tb.t, "a", RemoveEachAndTakeOther, 0, &visited), 0);
  done = true;
  holder.join();
  EXPECT_EQ(visited, 3);
  // Each of the three "a" entries was dropped once, and only "z-held" remains.
  EXPECT_EQ(g_released, 3);
  EXPECT_EQ(BZ_RadixQuantidade(tb.t), 1u);
}

}  // namespace
