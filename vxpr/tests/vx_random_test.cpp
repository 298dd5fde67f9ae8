/*
 * Tests the Keccak permutation and SHA3-256 against fixed expected values, then the random source:
 * that its output is roughly balanced and does not repeat, that concurrent callers get distinct
 * values and that a forked child does not repeat its parent. Hex renders digests as lowercase hex
 * for comparison with the expected strings.
 */
#include "vxpr/vx_random.h"

#include <sys/wait.h>
#include <unistd.h>

#include <bitset>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vx_keccak.h"
#include "vxpr/vx_errno.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Applies the permutation once and then once more to all-zero lanes, checking lanes against
// expected values after each pass.
TEST(Keccak, PermutationOfTheZeroState) {
  uint64_t lanes[25] = {};
  vx::KeccakF1600(lanes);
  EXPECT_EQ(lanes[0], 0xF1258F7940E1DDE7ull);
  EXPECT_EQ(lanes[1], 0x84D5CCF933C0478Aull);
  vx::KeccakF1600(lanes);
  EXPECT_EQ(lanes[0], 0x2D5C954DF96ECB3Cull);
}

TEST(Keccak, Sha3_256TestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      // 200 bytes of 0xA3: two blocks of the 136-byte rate.
      {std::string(200, '\xA3'), "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
  };
  for (const Case& c : cases) {
    uint8_t digest[32];
    vx::Sha3_256(c.message.data(), c.message.size(), digest);
    EXPECT_EQ(Hex(digest, 32), c.digest) << c.message.size();
  }
}

TEST(Random, BytesLookUniformAndDoNotRepeat) {
  std::vector<uint8_t> a(4096), b(4096);
  ASSERT_EQ(VX_RandomBytes(a.data(), a.size()), VX_SUCCESS);
  ASSERT_EQ(VX_RandomBytes(b.data(), b.size()), VX_SUCCESS);
  EXPECT_NE(a, b);
  // 32768 bits: the count of ones stays within 8 standard deviations (90).
  size_t ones = 0;
  for (uint8_t v : a) ones += std::bitset<8>(v).count();
  EXPECT_GT(ones, 16384u - 720u);
  EXPECT_LT(ones, 16384u + 720u);

  // Of 64 draws of 32 bits at most 3 may repeat.
  std::set<uint32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(VX_Random32());
  EXPECT_GT(seen.size(), 60u);

  // A null destination is accepted only when no bytes are asked for.
  EXPECT_EQ(VX_RandomBytes(nullptr, 0), VX_SUCCESS);
  EXPECT_EQ(VX_RandomBytes(nullptr, 1), VX_EINVAL);
}

// 2000 draws of 64 bits from 4 threads must all be distinct; each thread pushes only to its own
// vector, so the vectors need no lock.
TEST(Random, ConcurrentCallersGetDistinctValues) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) {
        uint64_t v;
        VX_RandomBytes(&v, sizeof v);
        got[t].push_back(v);
      }
    });
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Random, ForkedChildDoesNotRepeatTheParent) {
  uint8_t warm[8];
  VX_RandomBytes(warm, sizeof warm);  // the parent's state exists before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint8_t mine[16];
    VX_RandomBytes(mine, sizeof mine);
    const ssize_t w = write(fds[1], mine, sizeof mine);
    // _exit ends the child without running atexit handlers or flushing stdio buffers inherited
    // from the parent.
    _exit(w == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  // Closing the parent's write end lets read report end of file if the child exits before writing
  // all 16 bytes.
  close(fds[1]);
  uint8_t child[16] = {};
  size_t got = 0;
  while (got < sizeof child) {
    const ssize_t n = read(fds[0], child + got, sizeof child - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, sizeof child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent draws after the fork from its own state; equal output would mean the child reused
  // that state.
  uint8_t parent[16];
  VX_RandomBytes(parent, sizeof parent);
  EXPECT_NE(memcmp(parent, child, sizeof parent), 0);
}

}  // namespace
