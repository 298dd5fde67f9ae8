// Path operations and time functions.
#include "vxpr/vx_fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

// Fixture using a "vxfutil" temporary directory; its teardown clears the global fault hook before
// the base teardown, as in FileTest.
class FileUtilTest : public testsupport::DirTempTest {
 protected:
  FileUtilTest() : testsupport::DirTempTest("vxfutil") {}
  void TearDown() override {
    VX_FileFaultHookSet(nullptr);
    testsupport::DirTempTest::TearDown();
  }
  // Names (not full paths) of a directory's entries, collected into a set so that comparisons
  // ignore listing order.
  static std::set<std::string> List(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
};

// ---- status ----

TEST_F(FileUtilTest, StatusAndIdentity) {
  Escreve("a.dat", "12345");
  VX_FILE_STATUS st;
  // The file was created as "a.dat" but is found through "A.DAT", so name lookup ignores case.
  ASSERT_EQ(VX_FileStatus("A.DAT", 0, &st), VX_SUCCESS);
  EXPECT_EQ(st.kind, VX_ENTRY_FILE);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.attributes, VX_ATTR_NORMAL);
  // Without VX_STAT_IDENTITY the identity flag in mask stays clear.
  EXPECT_EQ(st.mask & VX_STAT_HAS_IDENTITY, 0u);
  EXPECT_NE(st.write_ns, 0);

  VX_FILE_STATUS id1, id2, id_open;
  ASSERT_EQ(VX_FileStatus("a.dat", VX_STAT_IDENTITY, &id1), VX_SUCCESS);
  EXPECT_NE(id1.mask & VX_STAT_HAS_IDENTITY, 0u);
  // The identity follows the file through a rename and is the open file's.
  ASSERT_EQ(VX_FileRename("a.dat", "b.dat", 0), VX_SUCCESS);
  // Identity survives a rename, also when combined with VX_STAT_DIRENTRY.
  ASSERT_EQ(VX_FileStatus("b.dat", VX_STAT_IDENTITY | VX_STAT_DIRENTRY, &id2), VX_SUCCESS);
  EXPECT_EQ(id1.identity, id2.identity);
  VX_FILE f;
  ASSERT_EQ(VX_FileOpen(&f, "b.dat", VX_FILE_RDWR | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  // The status of an open file reports the same identity as a lookup by path.
  ASSERT_EQ(VX_FileStatusOpen(&f, VX_STAT_IDENTITY, &id_open), VX_SUCCESS);
  EXPECT_EQ(id_open.identity, id1.identity);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // A file written in place of it (delete and create) is another file, even
  // while the old one is still open and so keeps its inode.
  VX_FILE keep;
  // keep holds the old file open, so its inode cannot be reused for the new "b.dat"; the
  // identities must still differ.
  ASSERT_EQ(VX_FileOpen(&keep, "b.dat", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileDelete("b.dat", 0), VX_SUCCESS);
  Escreve("b.dat", "new");
  ASSERT_EQ(VX_FileStatus("b.dat", VX_STAT_IDENTITY, &id2), VX_SUCCESS);
  EXPECT_NE(id1.identity, id2.identity);
  ASSERT_EQ(VX_FileClose(&keep), VX_SUCCESS);

  // A buffered open file's size includes bytes not yet handed to the system.
  VX_FILE_OPTIONS stream{0, VX_FOPT_VXSTREAM, 0, 0};
  // After a seek to the end (3) and a 4-byte write kept in the buffer, the reported size is 3 + 4
  // = 7.
  ASSERT_EQ(VX_FileOpen(&f, "b.dat", VX_FILE_RDWR | VX_FILE_OPEN_EXISTING, &stream), VX_SUCCESS);
  ASSERT_EQ(VX_FileSeek(&f, 0, 2, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "more", 4), VX_SUCCESS);
  ASSERT_EQ(VX_FileStatusOpen(&f, 0, &st), VX_SUCCESS);
  EXPECT_EQ(st.size, 7);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // Created as "Sub" and looked up as "sub".
  ASSERT_EQ(mkdir("Sub", 0777), 0);
  ASSERT_EQ(VX_FileStatus("sub", 0, &st), VX_SUCCESS);
  EXPECT_EQ(st.kind, VX_ENTRY_DIRECTORY);
  EXPECT_NE(st.attributes & VX_ATTR_DIRECTORY, 0u);
  // Permissions 0444 make the status report VX_ATTR_READONLY.
  ASSERT_EQ(chmod("b.dat", 0444), 0);
  ASSERT_EQ(VX_FileStatus("b.dat", 0, &st), VX_SUCCESS);
  EXPECT_NE(st.attributes & VX_ATTR_READONLY, 0u);

  EXPECT_EQ(VX_FileStatus("missing", 0, &st), VX_ENOENT);
  // A path that continues below a regular file reports VX_ENOENT.
  EXPECT_EQ(VX_FileStatus("b.dat/below", 0, &st), VX_ENOENT);
  // An options bit outside those the status call accepts is refused, as is a null result pointer.
  EXPECT_EQ(VX_FileStatus("b.dat", 0x1, &st), VX_EINVAL);
  EXPECT_EQ(VX_FileStatus("b.dat", 0, nullptr), VX_EINVAL);
}

// ---- directory walks ----

TEST_F(FileUtilTest, DirectoryWalkWithPatterns) {
  // Two names that differ only in case, an unrelated file, a directory that matches "*.cnf" and a
  // name starting with a dot.
  ASSERT_EQ(mkdir("config", 0777), 0);
  Escreve("config/emp00001.cnf", "1");
  Escreve("config/EMP00002.CNF", "22");
  Escreve("config/notes.txt", "x");
  ASSERT_EQ(mkdir("config/dir.cnf", 0777), 0);
  Escreve("config/.hidden.cnf", "h");

  // Opens a walk, collects every returned name, checks each entry's kind and size against
  // std::filesystem, and checks that the walk ends with VX_FINISHED and stays finished; on a
  // failed open it returns an empty set with the code in rc_open.
  auto walk = [](const char* dir, uint32_t options, const char* pattern, int* rc_open) {
    std::set<std::string> names;
    VX_DIRWALK w;
    *rc_open = VX_DirWalkOpen(&w, dir, options, pattern);
    if (*rc_open != VX_SUCCESS) return names;
    const char* name;
    VX_FILE_STATUS st;
    int rc;
    while ((rc = VX_DirWalkNext(&w, &name, 0, &st)) == VX_SUCCESS) {
      names.insert(name);
      // w.directory is the directory as the open resolved it, so joining it with the entry name
      // must give a path that std::filesystem can find.
      std::string full = std::string(w.directory) + "/" + name;
      EXPECT_EQ(st.kind == VX_ENTRY_DIRECTORY, std::filesystem::is_directory(full)) << full;
      if (st.kind == VX_ENTRY_FILE) {
        EXPECT_EQ(st.size, static_cast<int64_t>(std::filesystem::file_size(full)));
      }
    }
    EXPECT_EQ(rc, VX_FINISHED);
    EXPECT_EQ(VX_DirWalkNext(&w, &name, 0, nullptr), VX_FINISHED);  // and it stays finished
    EXPECT_EQ(VX_DirWalkClose(&w), VX_SUCCESS);
    return names;
  };
  using S = std::set<std::string>;
  int rc;
  // Both the directory name and the pattern match without regard to case, so "EMP00002.CNF" is
  // found by "*.cnf"; the directory "dir.cnf" and the dot-file match as well.
  EXPECT_EQ(walk("CONFIG", 0, "*.cnf", &rc), (S{"emp00001.cnf", "EMP00002.CNF", "dir.cnf", ".hidden.cnf"}));
  // Each "?" matches exactly one character, so five of them match "00001" and "00002".
  EXPECT_EQ(walk("/zuvan/./config", VX_DIRWALK_SKIP_DIRS, "emp?????.CNF", &rc), (S{"emp00001.cnf", "EMP00002.CNF"}));
  // A null pattern matches everything, and VX_DIRWALK_SKIP_FILES leaves only the directory.
  EXPECT_EQ(walk("config", VX_DIRWALK_SKIP_FILES, nullptr, &rc), (S{"dir.cnf"}));
  // An empty pattern lists all five entries.
  EXPECT_EQ(walk("config", 0, "", &rc).size(), 5u);  // "." and ".." never appear
  EXPECT_EQ(walk("config", 0, "*.xyz", &rc), S{});
  // An empty directory finishes with no names.
  EXPECT_EQ(walk("config/dir.cnf", 0, "*", &rc), S{});

  VX_DIRWALK w;
  // A pattern containing either kind of separator is refused.
  EXPECT_EQ(VX_DirWalkOpen(&w, "config", 0, "sub/*.cnf"), VX_EINVAL);
  EXPECT_EQ(VX_DirWalkOpen(&w, "config", 0, "sub\\*.cnf"), VX_EINVAL);
  EXPECT_EQ(VX_DirWalkOpen(&w, "config", 0x4, "*"), VX_EINVAL);
  EXPECT_EQ(VX_DirWalkOpen(&w, "missing", 0, "*"), VX_ENOENT);
  // A regular file in place of the directory gives VX_ENOTDIR.
  EXPECT_EQ(VX_DirWalkOpen(&w, "config/notes.txt", 0, "*"), VX_ENOTDIR);
  const char* name;
  // w was only passed to failed opens, so stepping it returns VX_EBADF.
  EXPECT_EQ(VX_DirWalkNext(&w, &name, 0, nullptr), VX_EBADF);
}

// ---- directories ----

TEST_F(FileUtilTest, DirectoryChains) {
  // A final separator makes every component a directory; all three levels are created.
  ASSERT_EQ(VX_DirCreateChain("a/b/c/"), VX_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory("a/b/c"));
  // Running it again when all levels exist succeeds.
  ASSERT_EQ(VX_DirCreateChain("a/b/c/"), VX_SUCCESS);  // all there already

  // Without a final separator the last component is a file's name.
  ASSERT_EQ(VX_DirCreateChain("/zuvan/./tmp/sub/arq.tmp"), VX_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory("tmp/sub"));
  EXPECT_FALSE(std::filesystem::exists("tmp/sub/arq.tmp"));

  // Existing levels are reused in whatever case they have.
  ASSERT_EQ(VX_DirCreateChain("A/B/New/"), VX_SUCCESS);
  // "A" and "B" reuse the existing "a" and "b", and only "New" is created, under "a/b".
  EXPECT_TRUE(std::filesystem::is_directory("a/b/New"));
  EXPECT_FALSE(std::filesystem::exists("A"));

  // Second level is a regular file: VX_ENOTDIR, the first level stays.
  ASSERT_EQ(mkdir("x", 0777), 0);
  Escreve("x/f", "file");
  // The chain stops at the regular file "x/f"; the existing "x" and the file's bytes are left as
  // they were.
  EXPECT_EQ(VX_DirCreateChain("x/f/c/"), VX_ENOTDIR);
  EXPECT_TRUE(std::filesystem::is_directory("x"));
  EXPECT_EQ(Le("x/f"), "file");
  // The same chain shape under a fresh name succeeds, so the failure above came from the file in
  // the way.
  EXPECT_EQ(VX_DirCreateChain("y/f2/c/"), VX_SUCCESS);
  Escreve("z", "file");
  EXPECT_EQ(VX_DirCreateChain("z/b/"), VX_ENOTDIR);

  // VX_DirCreate refuses an existing name, and removal finds "NEWDIR" through "newdir".
  EXPECT_EQ(VX_DirCreate("x"), VX_EEXIST);
  EXPECT_EQ(VX_DirCreate("NEWDIR"), VX_SUCCESS);
  EXPECT_EQ(VX_DirRemove("newdir"), VX_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists("NEWDIR"));
  // A directory that still holds entries is not removed.
  EXPECT_EQ(VX_DirRemove("a"), VX_ENOTEMPTY);
}

// ---- rename ----

TEST_F(FileUtilTest, RenameWithoutReplacementNeverTouchesTheTarget) {
  Escreve("from", "new");
  Escreve("to", "old");
  // With flags 0 an existing target refuses the rename, and both files keep their content.
  EXPECT_EQ(VX_FileRename("from", "to", 0), VX_EEXIST);
  EXPECT_EQ(Le("from"), "new");
  EXPECT_EQ(Le("to"), "old");
  // A case variant of the target is the target.
  EXPECT_EQ(VX_FileRename("from", "TO", 0), VX_EEXIST);
  EXPECT_FALSE(std::filesystem::exists("TO"));

  // With VX_RENAME_REPLACE both names are found in spite of their case; the source disappears and
  // the target takes its content.
  ASSERT_EQ(VX_FileRename("FROM", "To", VX_RENAME_REPLACE), VX_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists("from"));
  EXPECT_EQ(Le("to"), "new");

  ASSERT_EQ(VX_FileRename("to", "fresh", 0), VX_SUCCESS);
  EXPECT_EQ(Le("fresh"), "new");
  EXPECT_EQ(VX_FileRename("missing", "other", 0), VX_ENOENT);
  EXPECT_EQ(VX_FileRename("missing", "other", VX_RENAME_REPLACE), VX_ENOENT);
  // This pair of flags, like the unknown bit after it, is refused before anything is moved, as the
  // final check on "fresh" shows.
  EXPECT_EQ(VX_FileRename("fresh", "x", VX_RENAME_REPLACE | VX_RENAME_COPY_ALLOWED), VX_EINVAL);
  EXPECT_EQ(VX_FileRename("fresh", "x", 0x4), VX_EINVAL);
  EXPECT_EQ(Le("fresh"), "new");
}

// Number of rename operations seen by RenameHook.
std::atomic<int> g_rename_calls{0};
// Number of leading rename attempts that RenameHook refuses.
std::atomic<int> g_rename_fail_first{0};

// Counts only rename operations and returns the sharing code for attempts up to
// g_rename_fail_first, and 0 afterwards.
int RenameHook(int operation, const char*, int attempt) {
  if (operation != VX_FILE_HOOK_RENAME) return 0;
  g_rename_calls++;
  return attempt <= g_rename_fail_first ? VX_ERROR_SHARING_VIOLATION : 0;
}

TEST_F(FileUtilTest, RenameRefusedBySharingIsRetried) {
  Escreve("src", "s");
  Escreve("dst", "d");
  VX_FileFaultHookSet(RenameHook);
  g_rename_calls = 0;
  g_rename_fail_first = 3;
  // Three refusals and one success mean four calls.
  ASSERT_EQ(VX_FileRename("src", "dst", VX_RENAME_REPLACE), VX_SUCCESS);
  EXPECT_EQ(g_rename_calls, 4);
  EXPECT_EQ(Le("dst"), "s");

  // Refused for good: the first try and 7 more, then the sharing code.
  Escreve("src", "s2");
  g_rename_calls = 0;
  g_rename_fail_first = 1000;
  // Eight attempts in total, all refused; the last refusal's code is returned.
  EXPECT_EQ(VX_FileRename("src", "dst", VX_RENAME_REPLACE), VX_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(g_rename_calls, 8);
  // Neither file changed: dst still holds the earlier "s" and src still exists with "s2".
  EXPECT_EQ(Le("dst"), "s");
  EXPECT_EQ(Le("src"), "s2");
}

// ---- delete ----

TEST_F(FileUtilTest, RobustDeleteFreesTheNameWhileAnotherProcessHoldsTheFile) {
  // The child keeps the file open across the delete; the parent deletes it, reuses the name, and
  // the child then checks that it still reads the old bytes.
  Escreve("held.dat", "original");
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: hold the file open, wait for the parent's delete and reuse of
    // the name, then check that the old content is still readable.
    VX_FILE f;
    // ok records whether the child's open succeeded; the parent receives it as 'o' or 'x'.
    int ok = VX_FileOpen(&f, "held.dat", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr) == VX_SUCCESS;
    char c = ok ? 'o' : 'x';
    if (write(to_parent[1], &c, 1) != 1) _exit(3);
    if (read(to_child[0], &c, 1) != 1) _exit(4);
    char buf[16];
    size_t got = 0;
    // Reads from offset 0 through the handle opened before the delete.
    if (!ok || VX_FileReadAt(&f, buf, sizeof buf, 0, &got) != VX_SUCCESS) _exit(5);
    VX_FileClose(&f);
    // Exit status 0 only when the bytes read are the original content.
    _exit(std::string(buf, got) == "original" ? 0 : 6);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');

  // The delete goes through the upper-case name with default flags while the child still holds the
  // file.
  ASSERT_EQ(VX_FileDelete("HELD.DAT", 0), VX_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists("held.dat"));
  // The name is free at once: a create-new under it succeeds.
  VX_FILE f;
  ASSERT_EQ(VX_FileOpen(&f, "held.dat", VX_FILE_WRITE | VX_FILE_CREATE_NEW, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "replacement", 11), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  // Nothing else is left behind in the directory.
  EXPECT_EQ(List("."), std::set<std::string>{"held.dat"});

  // Releases the child to read the old content through its handle.
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Le("held.dat"), "replacement");
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);

  // After a plain delete the name is gone, and both delete modes then report VX_ENOENT.
  EXPECT_EQ(VX_FileDelete("held.dat", VX_DELETE_PLAIN), VX_SUCCESS);
  EXPECT_EQ(VX_FileDelete("held.dat", VX_DELETE_PLAIN), VX_ENOENT);
  EXPECT_EQ(VX_FileDelete("held.dat", 0), VX_ENOENT);
}

// ---- temporary files ----

bool MatchesTempName(const std::string& name, const std::string& prefix, size_t n, const std::string& suffix) {
  // True only when name is prefix, then exactly n characters each found in VX_FILE_NAME_CHARS,
  // then suffix, with no other characters.
  if (name.size() != prefix.size() + n + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(prefix.size() + n, suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + n; i++)
    if (!strchr(VX_FILE_NAME_CHARS, name[i])) return false;
  return true;
}

// VX_FileTemp places the file in the neighbour's directory, in the explicit directory when one is
// given, and otherwise in ".".
TEST_F(FileUtilTest, TemporaryFileNextToANeighbour) {
  ASSERT_EQ(mkdir("config", 0777), 0);
  Escreve("config/norvask.ini", "[Geral]\n");

  char name[VX_PATH_MAX];
  VX_FILE f;
  // The neighbour is named by a path in other case; the result starts with "config/", the spelling
  // of the existing directory.
  ASSERT_EQ(VX_FileTemp(&f, nullptr, name, sizeof name, nullptr, "/zuvan/./CONFIG/NORVASK.INI", "ini", 6, ".tmp"),
            VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "x=1\n", 4), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  std::string path = name;
  ASSERT_EQ(path.rfind("config/", 0), 0u) << path;
  // Drops the 7 characters of "config/" to keep the bare file name.
  std::string base = path.substr(7);
  EXPECT_TRUE(MatchesTempName(base, "ini", 6, ".tmp")) << base;
  EXPECT_EQ(Le(path), "x=1\n");
  // Only the neighbour and the new file are in the directory.
  EXPECT_EQ(List("config"), (std::set<std::string>{"norvask.ini", base}));

  // Without a file object the name is reserved by an empty file; the default
  // is 5 random characters; with no directory and no neighbour, ".".
  ASSERT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, nullptr, nullptr, "arq_", 0, nullptr), VX_SUCCESS);
  path = name;
  ASSERT_EQ(path.rfind("./", 0), 0u) << path;
  EXPECT_TRUE(MatchesTempName(path.substr(2), "arq_", 5, "")) << path;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  // An explicit directory wins over the neighbour; names do not repeat.
  ASSERT_EQ(mkdir("tmp", 0777), 0);
  std::set<std::string> seen;
  for (int i = 0; i < 50; i++) {
    // The explicit "TMP" resolves to "tmp" and wins over the neighbour in "config"; no name
    // repeats over 50 calls.
    ASSERT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, "TMP", "config/norvask.ini", "q", 2, ".t"), VX_SUCCESS);
    EXPECT_EQ(std::string(name).rfind("tmp/", 0), 0u) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }

  // With one random character only 37 names differ without regard to case
  // ('_', digits, letters): all of them are found, none twice.
  ASSERT_EQ(mkdir("one", 0777), 0);
  std::set<std::string> folded;
  // Each call must return a name not yet taken in any case; after 37 calls all 37 are used, and
  // each exists as a file.
  for (int i = 0; i < 37; i++) {
    ASSERT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, "one", nullptr, "t", 1, nullptr), VX_SUCCESS) << i;
    std::string n = name;
    for (char& ch : n) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(folded.insert(n).second) << name;
  }
  EXPECT_EQ(List("one").size(), 37u);

  // The buffer must hold the path, its NUL and 3 spare bytes.
  const size_t need = strlen("config/") + 3 + 6 + 4 + 1 + 3;
  EXPECT_EQ(VX_FileTemp(nullptr, nullptr, name, need - 1, "config", nullptr, "ini", 6, ".tmp"), VX_ENAMETOOLONG);
  EXPECT_EQ(VX_FileTemp(nullptr, nullptr, name, need, "config", nullptr, "ini", 6, ".tmp"), VX_SUCCESS);
  // A missing directory gives VX_ENOENT; a prefix with a separator and a negative count are
  // refused with VX_EINVAL.
  EXPECT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, "missing", nullptr, "ini", 6, ".tmp"), VX_ENOENT);
  EXPECT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, nullptr, nullptr, "a/b", 6, ".tmp"), VX_EINVAL);
  EXPECT_EQ(VX_FileTemp(nullptr, nullptr, name, sizeof name, nullptr, nullptr, "a", -1, ".tmp"), VX_EINVAL);
}

// ---- copy ----

TEST_F(FileUtilTest, CopyIsWholeOrNothing) {
  // 200000 bytes with a newline at 12345.
  std::string big(200000, 'c');
  big[12345] = '\n';
  Escreve("src.dat", big);
  // Mode 0640 lets the next checks show that permissions and write time are copied along with the
  // bytes.
  ASSERT_EQ(chmod("src.dat", 0640), 0);
  ASSERT_EQ(VX_FileCopy("SRC.DAT", "dst.dat", 1), VX_SUCCESS);
  EXPECT_EQ(Le("dst.dat"), big);
  EXPECT_EQ(std::filesystem::status("dst.dat").permissions(), std::filesystem::status("src.dat").permissions());
  EXPECT_EQ(std::filesystem::last_write_time("dst.dat"), std::filesystem::last_write_time("src.dat"));

  Escreve("other.dat", "keep");
  // With 1 as the last argument an existing target, found in any case, gives VX_EEXIST and is left
  // as it was; with 0 it is replaced.
  EXPECT_EQ(VX_FileCopy("src.dat", "OTHER.DAT", 1), VX_EEXIST);
  EXPECT_EQ(Le("other.dat"), "keep");
  ASSERT_EQ(VX_FileCopy("src.dat", "Other.dat", 0), VX_SUCCESS);
  EXPECT_EQ(Le("other.dat"), big);
  EXPECT_EQ(VX_FileCopy("missing", "x.dat", 0), VX_ENOENT);
  // No temporary file is left behind by either outcome.
  EXPECT_EQ(List("."), (std::set<std::string>{"src.dat", "dst.dat", "other.dat"}));
}

}  // namespace
