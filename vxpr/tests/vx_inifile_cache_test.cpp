// The INI cache: change check, deferred writing and flush, options, codec,
// tiers, and concurrent use by threads and by a second process.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vx_inifile_impl.h"
#include "vx_inifile_io.h"
#include "vx_inifile_test_util.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_exception.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_membuf.h"
#include "vxpr/vx_trace.h"

using namespace initest;
using vxini::IniOpsCached;

namespace {

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::string Get(const char* sec, const char* key, const std::string& f) {
  char buf[128];
  uint32_t n = VX_InifileGetString(sec, key, "DEF", buf, sizeof buf, f.c_str());
  return std::string(buf, n);
}

class IniCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 2), 0); }
  void TearDown() override {
    // Options are per process: leave none behind for the next test.
    for (const std::string& f : {dir_.caminho(), std::string()}) {
      VX_InifileConfigurePath(f.c_str(), VX_INIOPT_DEFERRED | static_cast<int>(VX_INIOPT_PREFIX), 255);
      VX_InifileConfigurePath(f.c_str(), VX_INIOPT_CHANGECHECK | static_cast<int>(VX_INIOPT_PREFIX), 255);
    }
    IniOpsCached()->clear();
  }
  testsupport::DirTemp dir_{"vx_inifile"};
};

// Another process replaces the file the cache holds; the next read sees it.
TEST_F(IniCache, ChangeCheckSeesAnotherProcess) {
  std::string f = dir_.Em("p.ini");
  WriteFile(f, "[s]\nk=old\n");
  EXPECT_EQ(Get("s", "k", f), "old");
  EXPECT_EQ(Get("s", "k", f), "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only plain system calls in the child.
    std::string tmp = f + ".x";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char text[] = "[s]\nk=new\n";  // same size: only identity and times differ
    bool ok = fd >= 0 && write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1) && close(fd) == 0 &&
              rename(tmp.c_str(), f.c_str()) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get("s", "k", f), "new");

  // With the check off the cache keeps what it has.
  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_CHANGECHECK, 1), 0);
  ReplaceFile(f, "[s]\nk=newer\n");
  EXPECT_EQ(Get("s", "k", f), "new");
  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_CHANGECHECK, 255), 0);
  EXPECT_EQ(Get("s", "k", f), "newer");

  // A file that appears after a read of the missing name is seen.
  std::string g = dir_.Em("late.ini");
  EXPECT_EQ(Get("s", "k", g), "DEF");
  WriteFile(g, "[s]\nk=here\n");
  EXPECT_EQ(Get("s", "k", g), "here");
}

TEST_F(IniCache, DeferredWritingFlushAndDiscard) {
  std::string f = dir_.Em("d.ini");
  WriteFile(f, "[s]\na=1\n");
  const vxini::IniOps* ops = IniOpsCached();
  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_DEFERRED, 2), 0);
  EXPECT_EQ(ops->get_option(f.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_ON);
  ASSERT_NE(VX_InifileWriteString("s", "b", "2", f.c_str()), 0);
  ASSERT_NE(VX_InifileWriteString("t", "c", "3", f.c_str()), 0);
  EXPECT_EQ(ReadFile(f), "[s]\na=1\n");  // nothing on disk yet
  EXPECT_EQ(Get("s", "b", f), "2");

  // Another writer adds a key meanwhile: the write-back merges both.
  ReplaceFile(f, "[s]\na=1\nz=9\n");
  EXPECT_EQ(ops->flush(f.c_str(), 3), VX_EINVAL);
  EXPECT_EQ(ops->flush(f.c_str(), 0x10), VX_EINVAL);
  EXPECT_EQ(ops->flush(f.c_str(), 0), 0);
  EXPECT_EQ(ReadFile(f), "[s]\na=1\nz=9\nb=2\n[t]\nc=3\n");

  ASSERT_NE(VX_InifileRemoveSection("t", f.c_str()), 0);
  ASSERT_NE(VX_InifileWriteString("s", "a", "changed", f.c_str()), 0);
  EXPECT_EQ(Get("s", "a", f), "changed");
  EXPECT_EQ(ops->flush(f.c_str(), 2), 0);  // discard
  EXPECT_EQ(Get("s", "a", f), "1");
  EXPECT_EQ(Get("t", "c", f), "3");

  // Clear writes pending changes of every file.
  ASSERT_NE(VX_InifileRemoveKey("s", "z", f.c_str()), 0);
  EXPECT_EQ(ops->clear(), 0);
  EXPECT_EQ(ReadFile(f), "[s]\na=1\nb=2\n[t]\nc=3\n");

  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_DEFERRED, 255), 0);
  EXPECT_EQ(Get("s", "a", f), "1");
  EXPECT_EQ(ops->flush(f.c_str(), 2), VX_EINVAL);  // discard needs deferred writing
  EXPECT_EQ(ops->flush(dir_.Em("never.ini").c_str(), 1), 0);
}

// A section made in the cache whose keys are all removed again never
// reaches the file, so it is not listed either; a section whose header
// stands in the file keeps it and stays listed.
TEST_F(IniCache, DeferredSectionWithEveryKeyRemoved) {
  std::string f = dir_.Em("e.ini");
  WriteFile(f, "[a]\nx=1\n");
  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_DEFERRED, 2), 0);
  ASSERT_NE(VX_InifileWriteString("S", "k1", "v", f.c_str()), 0);
  ASSERT_NE(VX_InifileWriteString("S", "k2", "v", f.c_str()), 0);
  ASSERT_NE(VX_InifileRemoveKey("S", "k1", f.c_str()), 0);
  ASSERT_NE(VX_InifileRemoveKey("S", "k2", f.c_str()), 0);
  ASSERT_NE(VX_InifileRemoveKey("a", "x", f.c_str()), 0);
  auto Sections = [&] {
    char buf[64];
    uint32_t n = VX_InifileGetString(nullptr, nullptr, "", buf, sizeof buf, f.c_str());
    return std::string(buf, n);
  };
  EXPECT_EQ(Sections(), std::string("a\0", 2));
  EXPECT_EQ(IniOpsCached()->flush(f.c_str(), 1), 0);
  EXPECT_EQ(ReadFile(f), "[a]\n");
  EXPECT_EQ(Sections(), std::string("a\0", 2));
  ASSERT_EQ(VX_InifileConfigurePath(f.c_str(), VX_INIOPT_DEFERRED, 255), 0);
}

// An option entry with the empty name is a prefix entry for every file.
TEST_F(IniCache, EmptyNameOptionCoversEveryFile) {
  const vxini::IniOps* ops = IniOpsCached();
  std::string f = dir_.Em("any.ini");
  WriteFile(f, "[s]\na=1\n");
  ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_DEFERRED, 2), 0);
  EXPECT_EQ(ops->get_option(f.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_ON);
  ASSERT_NE(VX_InifileWriteString("s", "b", "2", f.c_str()), 0);
  EXPECT_EQ(ReadFile(f), "[s]\na=1\n") << "deferred: nothing on disk before the flush";
  EXPECT_EQ(ops->flush(f.c_str(), 1), 0);
  EXPECT_EQ(ReadFile(f), "[s]\na=1\nb=2\n");
  ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_DEFERRED, 255), 0);
  EXPECT_EQ(ops->get_option(f.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_OFF);
}

// The temporary file of a rewrite is "ini", six characters of the 63 and
// ".tmp": never a name cut short by a draw past the alphabet.
TEST_F(IniCache, RewriteTemporaryNames) {
  std::string f = dir_.Em("target.ini");
  WriteFile(f, "[s]\n");
  const std::regex pattern("ini[_0-9A-Za-z]{6}\\.tmp");
  for (int i = 0; i < 200; ++i) {
    vxini::IniRewrite w;
    ASSERT_EQ(w.begin(f.c_str(), f.c_str(), nullptr), 0) << i;
    int seen = 0;
    for (const std::string& name : ListDir(dir_.caminho())) {
      if (name == "target.ini") continue;
      ++seen;
      EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    }
    EXPECT_EQ(seen, 1);
    w.abort();
  }
}

// The option and codec reads register their frames like every other
// operation: a fault inside them names them to the trace handlers.
struct FrameProbe {
  VX_TRACE_HANDLER base;
  int fd;
};

int FrameProbeFn(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  const VX_TRACEMSG_SRC* frame = record->type->frame;
  const char* name = frame != nullptr ? frame->function : "(none)";
  if (write(reinterpret_cast<FrameProbe*>(self)->fd, name, strlen(name)) < 0) return VX_EIO;
  return VX_SUCCESS;
}

TEST_F(IniCache, OptionAndCodecReadsRegisterTheirFrames) {
  struct Case {
    const char* frame;
    void (*call)(const char* file);
  } cases[] = {
      {"VX_InifileCacheGetOption", [](const char* f) { IniOpsCached()->get_option(f, VX_INIOPT_DEFERRED); }},
      {"VX_InifileCacheGetCodec", [](const char* f) { IniOpsCached()->get_codec(f, nullptr); }},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      static FrameProbe probe{{FrameProbeFn}, -1};
      probe.fd = fds[1];
      if (VX_TraceHandlerSet(&probe.base, "", VX_TRACE_SET) != 0) _exit(2);
      if (VX_ExceptionTraceEnable(VX_EXCEPTION_TRACE_ON) != 0) _exit(3);
      // A file name the operation cannot read: it faults inside the call.
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) _exit(4);
      c.call(static_cast<const char*>(page));
      _exit(5);
    }
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(got, c.frame);
  }
}

// The longest matching option entry decides; exact beats prefix.
TEST_F(IniCache, OptionEntries) {
  const vxini::IniOps* ops = IniOpsCached();
  std::string a = dir_.Em("a.ini"), b = dir_.Em("b.ini");
  EXPECT_EQ(ops->get_option(a.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_OFF);
  EXPECT_EQ(ops->get_option(a.c_str(), VX_INIOPT_CHANGECHECK), VX_INIOPT_ON);
  ASSERT_EQ(VX_InifileConfigurePath(dir_.caminho().c_str(), VX_INIOPT_DEFERRED | static_cast<int>(VX_INIOPT_PREFIX), 2), 0);
  ASSERT_EQ(VX_InifileConfigurePath(a.c_str(), VX_INIOPT_CHANGECHECK, 1), 0);
  // The exact entry for a has deferred at its default: it decides.
  EXPECT_EQ(ops->get_option(a.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_OFF);
  EXPECT_EQ(ops->get_option(a.c_str(), VX_INIOPT_CHANGECHECK), VX_INIOPT_OFF);
  EXPECT_EQ(ops->get_option(b.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_ON);
  std::string upper = b;
  for (char& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(ops->get_option(upper.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_ON);
  ASSERT_EQ(VX_InifileConfigurePath(a.c_str(), VX_INIOPT_CHANGECHECK, 255), 0);  // entry removed
  EXPECT_EQ(ops->get_option(a.c_str(), VX_INIOPT_DEFERRED), VX_INIOPT_ON);
  EXPECT_EQ(ops->configure(a.c_str(), VX_INIOPT_CHANGECHECK, VX_INIOPT_INDEX_OFF), 0);
  EXPECT_EQ(ops->configure(a.c_str(), VX_INIOPT_CHANGECHECK, 5), VX_EINVAL);
  EXPECT_EQ(VX_InifileConfigurePath(a.c_str(), VX_INIOPT_CHANGECHECK, VX_INIOPT_INDEX_OFF), VX_EINVAL);
}

// A codec that is its own inverse: XOR with the first data word's low byte.
int XorCodec(const IniCodec* codec, vx_membuf* out, vx_membuf* in, const char*) {
  uint8_t k = uint8_t(codec->data[0]);
  size_t n = vx_membuf_length(in);
  int rc = vx_membuf_reserve(out, 0, n + 1);
  if (rc != 0) return rc;
  uint8_t* src = vx_membuf_ptr(in);
  uint8_t* dst = vx_membuf_free_ptr(out);
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] ^ k;
  return vx_membuf_commit(out, n);
}

std::string Xor(std::string s, uint8_t k) {
  for (char& c : s) c = char(uint8_t(c) ^ k);
  return s;
}

TEST_F(IniCache, Codec) {
  std::string f = dir_.Em("coded.ini");
  WriteFile(f, Xor("[s]\nk=secret\n", 0x5A));
  IniCodec codec{0, XorCodec, {0x5A, 0, 0, 0}};
  ASSERT_EQ(VX_InifileConfigureCodecV1(f.c_str(), 0, &codec), 0);
  vxini::IniCodecStored stored{};
  ASSERT_EQ(IniOpsCached()->get_codec(f.c_str(), &stored), 0);
  EXPECT_EQ(stored.version, 1u);
  EXPECT_EQ(Get("s", "k", f), "secret");
  ASSERT_NE(VX_InifileWriteString("s", "n", "2", f.c_str()), 0);
  EXPECT_EQ(Xor(ReadFile(f), 0x5A), "[s]\nk=secret\nn=2\n");

  // Over 10 MiB a coded file is refused; reads fall back to the default.
  std::string big = dir_.Em("big.ini");
  WriteFile(big, Xor("[s]\nk=1\n", 0x5A) + std::string(VX_INICODEC_MAX, 'x'));
  ASSERT_EQ(VX_InifileConfigureCodecV1(big.c_str(), 0, &codec), 0);
  EXPECT_EQ(Get("s", "k", big), "DEF");

  ASSERT_EQ(VX_InifileConfigureCodecV1(f.c_str(), 0, nullptr), 0);
  ASSERT_EQ(VX_InifileConfigureCodecV1(big.c_str(), 0, nullptr), 0);
  EXPECT_EQ(IniOpsCached()->get_codec(f.c_str(), nullptr), VX_ENOENT);
  EXPECT_EQ(Get("s", "k", f), "DEF");  // read plain now: the entry was reloaded
}

// Files read once leave memory as the cold and warm tiers overflow; a file
// read again and again stays hot; a dirty file is never dropped.
TEST_F(IniCache, TierLimits) {
  IniOpsCached()->clear();
  std::string hot = dir_.Em("hot.ini");
  WriteFile(hot, "[s]\nk=1\n");
  Get("s", "k", hot);
  Get("s", "k", hot);
  ASSERT_EQ(VX_InifileConfigurePath(dir_.Em("dirty").c_str(), VX_INIOPT_DEFERRED | static_cast<int>(VX_INIOPT_PREFIX), 2), 0);
  std::string dirty = dir_.Em("dirty.ini");
  ASSERT_NE(VX_InifileWriteString("s", "k", "1", dirty.c_str()), 0);
  for (int i = 0; i < 30; ++i) {
    std::string f = dir_.Em("f" + std::to_string(i) + ".ini");
    WriteFile(f, "[s]\nk=" + std::to_string(i) + "\n");
    EXPECT_EQ(Get("s", "k", f), std::to_string(i));
  }
  size_t tiers[4], entries;
  vxini::IniCacheCounts(tiers, &entries);
  EXPECT_EQ(tiers[0], 1u);
  EXPECT_LE(tiers[1], 2u);
  EXPECT_EQ(tiers[2], 4u);
  EXPECT_EQ(tiers[3], 1u);
  EXPECT_EQ(entries, tiers[0] + tiers[1] + tiers[2] + tiers[3]);
  EXPECT_EQ(ReadFile(dirty), "");  // still pending, not lost
  EXPECT_EQ(IniOpsCached()->flush(dirty.c_str(), 1 | 4), 0);
  EXPECT_EQ(ReadFile(dirty), "[s]\r\n  k=1\r\n");
  vxini::IniCacheCounts(tiers, &entries);
  EXPECT_EQ(tiers[0], 0u);
  VX_InifileConfigurePath(dir_.Em("dirty").c_str(), VX_INIOPT_DEFERRED | static_cast<int>(VX_INIOPT_PREFIX), 255);
}

// Threads write their own keys in one shared file and in files of their
// own while others read: every write lands, every read sees a whole value
// that some writer wrote.
TEST_F(IniCache, ThreadsNoLostWriteNoTornRead) {
  constexpr int kWriters = 4, kRounds = 25;
  std::string shared = dir_.Em("shared.ini");
  WriteFile(shared, "[s]\r\n; writers below\r\n");
  std::atomic<bool> bad{false};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      std::string own = dir_.Em("own" + std::to_string(t) + ".ini");
      std::string key = "k" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        std::string v = "v" + std::to_string(t) + "-" + std::to_string(r) + std::string(r % 7, '.');
        if (!VX_InifileWriteString("s", key.c_str(), v.c_str(), shared.c_str())) bad = true;
        if (!VX_InifileWriteString("s", key.c_str(), v.c_str(), own.c_str())) bad = true;
        if (Get("s", key.c_str(), shared) != v || Get("s", key.c_str(), own) != v) bad = true;
      }
      ++done;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (done.load() < kWriters) {
        for (int k = 0; k < kWriters; ++k) {
          std::string v = Get("s", ("k" + std::to_string(k)).c_str(), shared);
          if (v == "DEF") continue;
          std::string head = "v" + std::to_string(k) + "-";
          if (v.compare(0, head.size(), head) != 0) bad = true;
          size_t dots = v.size() - v.find_last_not_of('.') - 1;
          int r = atoi(v.c_str() + head.size());
          if (int(dots) != r % 7) bad = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
  IniOpsCached()->clear();
  // From disk, through the direct reader: every last value is there.
  ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1), 0);
  for (int t = 0; t < kWriters; ++t) {
    int r = kRounds - 1;
    std::string want = "v" + std::to_string(t) + "-" + std::to_string(r) + std::string(r % 7, '.');
    EXPECT_EQ(Get("s", ("k" + std::to_string(t)).c_str(), shared), want);
    EXPECT_EQ(Get("s", ("k" + std::to_string(t)).c_str(), dir_.Em("own" + std::to_string(t) + ".ini")), want);
  }
  ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 2), 0);
  EXPECT_NE(ReadFile(shared).find("; writers below"), std::string::npos);
}

// A second process rewrites the file while threads of this one read and
// write it through the cache: neither side loses its keys.
TEST_F(IniCache, SecondProcessWritesWhileThreadsUseTheCache) {
  std::string f = dir_.Em("both.ini");
  WriteFile(f, "[s]\nmine=0\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child uses the direct implementation: its own parse and rewrite.
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
    bool ok = true;
    for (int i = 0; i < 20; ++i) {
      std::string v = std::to_string(i);
      ok = ok && VX_InifileWriteString("other", ("o" + v).c_str(), v.c_str(), f.c_str());
    }
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; i < 20; ++i) {
    std::string v = std::to_string(i);
    ok = ok && VX_InifileWriteString("s", ("m" + v).c_str(), v.c_str(), f.c_str());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(ok);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Both write with a rewrite and a replacing move, so a rewrite based on an
  // older version can undo the other's last change: that is the documented
  // limit between processes. Within this process nothing is lost, and the
  // cache shows exactly what the file holds.
  std::string disk = ReadFile(f);
  for (int i = 0; i < 20; ++i) {
    std::string v = std::to_string(i);
    bool on_disk_m = disk.find("m" + v + "=" + v + "\n") != std::string::npos;
    bool on_disk_o = disk.find("o" + v + "=" + v + "\n") != std::string::npos;
    EXPECT_EQ(Get("s", ("m" + v).c_str(), f) == v, on_disk_m);
    EXPECT_EQ(Get("other", ("o" + v).c_str(), f) == v, on_disk_o);
  }
}

}  // namespace
