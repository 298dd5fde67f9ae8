#include "biblzuvan/bz_filecache.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bz_relogio.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"

namespace {

// The cache's clock runs ahead of the real one by an offset the test moves,
// so idle deadlines and flushes pass without sleeping for them.
std::atomic<int64_t> g_offset{0};
void AheadClock(timespec* ts) {
  clock_gettime(CLOCK_REALTIME, ts);
  ts->tv_sec += g_offset.load();
}

constexpr uint32_t kRead = VX_FILE_READ | VX_FILE_OPEN_EXISTING;
constexpr uint32_t kRdWr = VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS;

class FileCache : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.caminho();
    ASSERT_FALSE(dir_.empty());
    g_offset = 0;
    BZ_RelogioDefine(AheadClock);
    ASSERT_EQ(BZ_ArqCacheInicializa(0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(BZ_ArqCacheFinaliza(), 0);
    BZ_RelogioDefine(nullptr);
  }
  std::string Make(const char* name, const char* content) {
    std::string p = dir_ + "/" + name;
    int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content, strlen(content)), ssize_t(strlen(content)));
    ::close(fd);
    return p;
  }
  // Descriptors of this process open on the path (by inode).
  static int OpenCount(const std::string& path) {
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return -1;
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* de = readdir(d)) {
      struct stat st {};
      std::string fdp = std::string("/proc/self/fd/") + de->d_name;
      if (de->d_name[0] != '.' && stat(fdp.c_str(), &st) == 0 && st.st_ino == want.st_ino &&
          st.st_dev == want.st_dev)
        ++n;
    }
    closedir(d);
    return n;
  }
  // Polls (bounded, generous) until the condition holds.
  template <class F>
  static bool Eventually(F f) {
    for (int i = 0; i < 600; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  testsupport::DirTemp temp_{"bzcache"};
  std::string dir_;
};

TEST_F(FileCache, ClosedFileStaysOpenUntilIdleTimePassesThenCloserClosesIt) {
  std::string p = Make("idle.dat", "abc");
  BZ_ARQCACHE* e = nullptr;
  ASSERT_EQ(BZ_ArqCacheAbre(&e, p.c_str(), kRead, nullptr, 30000), 0);
  int handle = e->arquivo.handle;
  char buf[4] = {};
  size_t got = 0;
  EXPECT_EQ(BZ_ArqCacheLeEm(e, buf, 3, 0, &got), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(BZ_ArqCacheFecha(&e), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(OpenCount(p), 1);

  g_offset = 20;  // within the idle time: the same open file is reused
  ASSERT_EQ(BZ_ArqCacheAbre(&e, p.c_str(), kRead, nullptr, 30000), 0);
  EXPECT_EQ(e->arquivo.handle, handle);
  EXPECT_EQ(BZ_ArqCacheFecha(&e), 0);  // renews the deadline to now + 30 s

  g_offset = 45;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(OpenCount(p), 1) << "renewed deadline not yet passed";
  g_offset = 52;
  EXPECT_TRUE(Eventually([&] { return OpenCount(p) == 0; }));
}

TEST_F(FileCache, FileReplacedOnDiskIsReopenedAfterTheCheck) {
  std::string p = Make("repl.dat", "old");
  BZ_ARQCACHE* e = nullptr;
  ASSERT_EQ(BZ_ArqCacheAbre(&e, p.c_str(), kRdWr, nullptr, 60000), 0);
  uint64_t old_id = BZ_ArqCacheIdentidade(e);
  EXPECT_NE(old_id, 0u);
  BZ_ArqCacheFecha(&e);
  ASSERT_EQ(unlink(p.c_str()), 0);
  Make("repl.dat", "new");
  VX_FILE_STATUS st{};
  ASSERT_EQ(VX_FileStatus(p.c_str(), VX_STAT_IDENTITY, &st), 0);
  ASSERT_NE(st.identity, old_id);

  g_offset = 7;  // the flush scheduled by the close is due, with its check
  bool reopened = Eventually([&] {
    BZ_ARQCACHE* x = nullptr;
    if (BZ_ArqCacheAbre(&x, p.c_str(), kRdWr, nullptr, 60000) != 0) return false;
    char buf[4] = {};
    size_t got = 0;
    BZ_ArqCacheLeEm(x, buf, 3, 0, &got);
    bool ok = std::string(buf) == "new" && BZ_ArqCacheIdentidade(x) == st.identity;
    BZ_ArqCacheFecha(&x);
    return ok;
  });
  EXPECT_TRUE(reopened);
}

TEST_F(FileCache, AccessModesHaveTheirOwnEntries) {
  std::string p = Make("modes.dat", "0123456789");
  BZ_ARQCACHE* r = nullptr;
  BZ_ARQCACHE* rw = nullptr;
  ASSERT_EQ(BZ_ArqCacheAbre(&r, p.c_str(), kRead, nullptr, 60000), 0);
  ASSERT_EQ(BZ_ArqCacheAbre(&rw, p.c_str(), kRdWr, nullptr, 60000), 0);
  EXPECT_NE(r, rw);
  EXPECT_NE(r->arquivo.handle, rw->arquivo.handle);
  EXPECT_EQ(OpenCount(p), 2);
  EXPECT_EQ(r->chave[0], '2');
  EXPECT_EQ(rw->chave[0], '6');
  EXPECT_EQ(r->chave[1], '0');
  EXPECT_EQ(BZ_ArqCacheEscreveEm(rw, "AB", 2, 0), 0);
  EXPECT_EQ(BZ_ArqCacheEscreveEm(r, "AB", 2, 0), VX_EBADF);
  char buf[3] = {};
  size_t got = 0;
  EXPECT_EQ(BZ_ArqCacheLeEm(r, buf, 2, 0, &got), 0);
  EXPECT_STREQ(buf, "AB");
  BZ_ArqCacheFecha(&r);
  BZ_ArqCacheFecha(&rw);
}

TEST_F(FileCache, PrivateRecordReadsWithoutHoldingTheEntry) {
  std::string p = Make("priv.dat", "private");
  BZ_ARQCACHE* priv = nullptr;
  ASSERT_EQ(BZ_ArqCacheAbrePrivado(&priv, p.c_str(), kRead, nullptr, 60000), 0);
  EXPECT_EQ(priv->privado, 1u);
  // The shared entry is free for another user meanwhile.
  BZ_ARQCACHE* e = nullptr;
  std::thread th([&] { EXPECT_EQ(BZ_ArqCacheAbre(&e, p.c_str(), kRead, nullptr, 60000), 0); });
  th.join();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(BZ_ArqCacheIdentidade(priv), BZ_ArqCacheIdentidade(e));
  char buf[8] = {};
  size_t got = 0;
  EXPECT_EQ(BZ_ArqCacheLeEm(priv, buf, 7, 0, &got), 0);
  EXPECT_STREQ(buf, "private");
  EXPECT_EQ(BZ_ArqCacheFecha(&priv), 0);
  EXPECT_EQ(priv, nullptr);
  BZ_ArqCacheFecha(&e);
}

TEST_F(FileCache, OpenFailuresLeaveNoEntry) {
  BZ_ARQCACHE* e = nullptr;
  std::string missing = dir_ + "/missing.dat";
  EXPECT_EQ(BZ_ArqCacheAbre(&e, missing.c_str(), kRead, nullptr, 1000), VX_ENOENT);
  EXPECT_EQ(e, nullptr);
  std::string longp(300, 'a');
  EXPECT_EQ(BZ_ArqCacheAbre(&e, longp.c_str(), kRead, nullptr, 1000), VX_ENAMETOOLONG);
  EXPECT_EQ(BZ_ArqCacheFecha(&e), VX_EINVAL);
  // After the failure the path opens normally once it exists.
  Make("missing.dat", "x");
  EXPECT_EQ(BZ_ArqCacheAbre(&e, missing.c_str(), kRead, nullptr, 1000), 0);
  BZ_ArqCacheFecha(&e);
}

TEST_F(FileCache, ThreadsTakeTheSharedFileInTurn) {
  std::string p = Make("shared.dat", "");
  constexpr int kThreads = 4, kWrites = 50;
  std::vector<std::thread> ths;
  for (int t = 0; t < kThreads; ++t) {
    ths.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        BZ_ARQCACHE* e = nullptr;
        ASSERT_EQ(BZ_ArqCacheAbre(&e, p.c_str(), kRdWr, nullptr, 60000), 0);
        // Append under the entry: only one thread can be here at a time.
        int64_t size = 0;
        ASSERT_EQ(BZ_ArqCacheStatus(e, &size, nullptr), 0);
        char c = static_cast<char>('a' + t);
        ASSERT_EQ(BZ_ArqCacheEscreveEm(e, &c, 1, size), 0);
        ASSERT_EQ(BZ_ArqCacheFecha(&e), 0);
      }
    });
  }
  for (auto& th : ths) th.join();
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kThreads * kWrites);
}

TEST_F(FileCache, ByteRangeLocksExcludeOtherOpens) {
  std::string p = Make("lock.dat", "0123");
  BZ_ARQCACHE* a = nullptr;
  BZ_ARQCACHE* b = nullptr;
  ASSERT_EQ(BZ_ArqCacheAbre(&a, p.c_str(), kRdWr, nullptr, 60000), 0);
  ASSERT_EQ(BZ_ArqCacheAbre(&b, p.c_str(), kRead, nullptr, 60000), 0);
  EXPECT_EQ(BZ_ArqCacheTrava(a, 0, 1, 0), 0);
  EXPECT_EQ(BZ_ArqCacheTrava(b, 0, 1, 1), VX_EACCES);
  EXPECT_EQ(BZ_ArqCacheDestrava(a, 0, 1), 0);
  EXPECT_EQ(BZ_ArqCacheTrava(b, 0, 1, 1), 0);
  EXPECT_EQ(BZ_ArqCacheDestrava(b, 0, 1), 0);
  BZ_ArqCacheFecha(&a);
  BZ_ArqCacheFecha(&b);
}

// A locked opening confirms the file under its lock: a file replaced on
// disk while its open file is cached is never the one written, however it
// was replaced, and the lock is held until the entry is closed.
TEST_F(FileCache, LockedOpeningFollowsAReplacedFileAndHoldsTheLock) {
  std::string p = Make("trava.dat", "old");
  std::string longe = dir_ + "/trava.bak";
  struct Caso {
    const char* nome;
    std::function<void()> substitui;
  } casos[] = {
      {"renamed away, new file in place", [&] {
         ASSERT_EQ(rename(p.c_str(), longe.c_str()), 0);
         Make("trava.dat", "new");
       }},
      {"deleted and created again", [&] {
         ASSERT_EQ(unlink(p.c_str()), 0);
         Make("trava.dat", "new");
       }},
      {"another file renamed over it", [&] {
         std::string tmp = Make("trava.tmp", "new");
         ASSERT_EQ(rename(tmp.c_str(), p.c_str()), 0);
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Make("trava.dat", "old");
    BZ_ARQCACHE* e = nullptr;
    int64_t tam = -1;
    ASSERT_EQ(BZ_ArqCacheAbreTravado(&e, p.c_str(), kRdWr, 60000, 3, 1, &tam, nullptr), 0);
    EXPECT_EQ(tam, 3);
    BZ_ArqCacheFecha(&e);
    c.substitui();
    // No wait for the closer's check: the opening itself finds the change.
    ASSERT_EQ(BZ_ArqCacheAbreTravado(&e, p.c_str(), kRdWr, 60000, 3, 1, &tam, nullptr), 0);
    ASSERT_EQ(BZ_ArqCacheEscreveEm(e, "NEW", 3, 0), 0);
    EXPECT_EQ(BZ_ArqCacheConfere(e, &tam, nullptr), 0);
    // Another open of the file cannot take byte 0 while the entry holds it.
    int fd = ::open(p.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_len = 1;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), -1);
    BZ_ArqCacheFecha(&e);
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    ::close(fd);
    char buf[4] = {};
    fd = ::open(p.c_str(), O_RDONLY);
    EXPECT_EQ(::read(fd, buf, 3), 3);
    ::close(fd);
    EXPECT_STREQ(buf, "NEW");
    unlink(longe.c_str());
  }
}

TEST_F(FileCache, LockedOpeningGivesUpAfterItsAttempts) {
  std::string p = Make("ocupado.dat", "x");
  int fd = ::open(p.c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  BZ_ARQCACHE* e = nullptr;
  EXPECT_EQ(BZ_ArqCacheAbreTravado(&e, p.c_str(), kRdWr, 60000, 3, 1, nullptr, nullptr), VX_EACCES);
  EXPECT_EQ(e, nullptr);
  ::close(fd);
  // The entry was given back: it opens and locks now.
  ASSERT_EQ(BZ_ArqCacheAbreTravado(&e, p.c_str(), kRdWr, 60000, 3, 1, nullptr, nullptr), 0);
  BZ_ArqCacheFecha(&e);
}

// A program that returns from main while the cache (and its closer thread)
// is active must end normally. The test runs itself as a child that opens a
// cached file and returns without finalising.
TEST(FileCacheSaida, ProgramReturningFromMainWithActiveCacheExitsZero) {
  const char* filho = std::getenv("BZ_ARQCACHE_FILHO");
  if (filho != nullptr) {
    BZ_ARQCACHE* e = nullptr;
    ASSERT_EQ(BZ_ArqCacheAbre(&e, filho, kRdWr, nullptr, 60000), 0);
    ASSERT_EQ(BZ_ArqCacheEscreve(e, "x", 1), 0);
    BZ_ArqCacheFecha(&e);
    return;   // main returns with the closer running
  }
  testsupport::DirTemp dir("bzsaida");
  ASSERT_FALSE(dir.caminho().empty());
  std::string arq = dir.Em("f.dat");
  std::string env = "BZ_ARQCACHE_FILHO=" + arq;
  std::string filtro = "--gtest_filter=FileCacheSaida.*";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  char* argv[] = {exe, filtro.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  struct stat st {};
  EXPECT_EQ(stat(arq.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);
}

}  // namespace
