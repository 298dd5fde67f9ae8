// Path resolution: the "/zuvan/" prefix, the length limit and letter-case
// independent lookup and creation.
#include "vxpr/vx_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_fileutil.h"

namespace {

// Each test runs in its own fresh directory, which is also the working
// directory (the switch root) for its duration.
class PathTest : public testsupport::DirTempTest {
 protected:
  PathTest() : testsupport::DirTempTest("vxpath") {}
  static bool ExistsExactly(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
};

TEST(PathNormalize, PrefixSeparatorsAndLimits) {
  struct Case {
    std::string in;
    int rc;
    std::string out;
  };
  const std::string l259(259, 'a');
  const Case cases[] = {
      {"/zuvan/./config/conflog.ini", VX_SUCCESS, "config/conflog.ini"},
      {"/ZuVaN/config/x.ini", VX_SUCCESS, "config/x.ini"},
      {"\\zuvan\\.\\config\\x.ini", VX_SUCCESS, "config/x.ini"},
      {"/zuvan", VX_SUCCESS, "."},
      {"/zuvan/./", VX_SUCCESS, "."},
      {"/zuvanx/a", VX_SUCCESS, "/zuvanx/a"},
      {"/zuva/a", VX_SUCCESS, "/zuva/a"},
      {"zuvan/a", VX_SUCCESS, "zuvan/a"},
      {"a\\b/c", VX_SUCCESS, "a/b/c"},
      {"/tmp/x", VX_SUCCESS, "/tmp/x"},
      {"", VX_EINVAL, ""},
      {l259, VX_SUCCESS, l259},
      {l259 + "b", VX_ENAMETOOLONG, ""},
      // The limit applies to what is left once the root prefix is dropped.
      {"/zuvan/./" + l259, VX_SUCCESS, l259},
      {"/zuvan/./" + l259 + "b", VX_ENAMETOOLONG, ""},
  };
  for (const Case& c : cases) {
    char out[VX_PATH_MAX];
    EXPECT_EQ(VX_PathNormalize(c.in.c_str(), out, sizeof out), c.rc) << c.in;
    if (c.rc == VX_SUCCESS) {
      EXPECT_EQ(std::string(out), c.out) << c.in;
    }
  }
  char small[8];
  EXPECT_EQ(VX_PathNormalize("config/x.ini", small, sizeof small), VX_ENAMETOOLONG);
  EXPECT_EQ(VX_PathNormalize(nullptr, small, sizeof small), VX_EINVAL);
}

TEST_F(PathTest, ResolvesEveryComponentWithoutRegardToCase) {
  ASSERT_EQ(mkdir("config", 0777), 0);
  ASSERT_EQ(mkdir("config/norvask", 0777), 0);
  Escreve("config/norvask/norvask.ini", "[Geral]\n");

  const char* spellings[] = {"config/NORVASK/Norvask.INI", "/zuvan/./CONFIG/norvask/NORVASK.ini",
                             "/Zuvan/Config\\Norvask\\norvask.ini", "config/norvask/norvask.ini"};
  for (const char* s : spellings) {
    char out[VX_PATH_MAX];
    ASSERT_EQ(VX_PathResolve(s, out, sizeof out), VX_SUCCESS) << s;
    EXPECT_STREQ(out, "config/norvask/norvask.ini") << s;
  }

  // Opening through any spelling reaches the one file.
  VX_FILE f;
  ASSERT_EQ(VX_FileOpen(&f, "/zuvan/./CONFIG/NORVASK/Norvask.INI", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr),
            VX_SUCCESS);
  char buf[32];
  size_t got = 0;
  ASSERT_EQ(VX_FileRead(&f, buf, sizeof buf, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "[Geral]\n");
  EXPECT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // A missing component and everything below it keep the given spelling.
  char out[VX_PATH_MAX];
  ASSERT_EQ(VX_PathResolve("CONFIG/Nope/NORVASK.ini", out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "config/Nope/NORVASK.ini");
  // "." and ".." pass through, and lookups continue after them.
  ASSERT_EQ(VX_PathResolve("./CONFIG/../Config/NORVASK", out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "./config/../config/norvask");
}

TEST_F(PathTest, CreationReusesExistingVariantsAndKeepsNewSpelling) {
  ASSERT_EQ(mkdir("config", 0777), 0);
  ASSERT_EQ(mkdir("config/norvask", 0777), 0);
  Escreve("config/norvask/norvask.ini", "old");

  // Creating a new name goes into the existing directories, spelled as given.
  VX_FILE f;
  ASSERT_EQ(VX_FileOpen(&f, "CONFIG/NorVask/New.Ini", VX_FILE_WRITE | VX_FILE_CREATE_NEW, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_TRUE(ExistsExactly("config/norvask/New.Ini"));
  EXPECT_FALSE(ExistsExactly("CONFIG"));

  // A case variant of an existing file is that file: create-new refuses,
  // create-always rewrites it instead of making a second file.
  EXPECT_EQ(VX_FileOpen(&f, "config/norvask/NORVASK.INI", VX_FILE_WRITE | VX_FILE_CREATE_NEW, nullptr), VX_EEXIST);
  ASSERT_EQ(VX_FileOpen(&f, "config/norvask/NORVASK.INI", VX_FILE_WRITE | VX_FILE_CREATE_ALWAYS, nullptr),
            VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "new", 3), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_FALSE(ExistsExactly("config/norvask/NORVASK.INI"));
  std::ifstream in("config/norvask/norvask.ini");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "new");
}

TEST_F(PathTest, ExactSpellingWinsAndVariantsPickTheLowestName) {
  Escreve("a.txt", "lower");
  Escreve("A.txt", "upper");
  char out[VX_PATH_MAX];
  ASSERT_EQ(VX_PathResolve("a.txt", out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "a.txt");
  ASSERT_EQ(VX_PathResolve("A.txt", out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "A.txt");
  // No exact match: both are variants; "A.txt" sorts first in byte order.
  ASSERT_EQ(VX_PathResolve("a.TXT", out, sizeof out), VX_SUCCESS);
  EXPECT_STREQ(out, "A.txt");
}

TEST_F(PathTest, FullPathCurrentDirectoryAndExists) {
  ASSERT_EQ(mkdir("Sub", 0777), 0);
  Escreve("Sub/f.dat", "x");
  std::string real = std::filesystem::canonical(dir_).string();

  char out[VX_PATH_MAX * 4];
  ASSERT_EQ(VX_PathFull("sub/./x/../F.DAT", out, sizeof out), VX_SUCCESS);
  EXPECT_EQ(std::string(out), real + "/Sub/f.dat");
  ASSERT_EQ(VX_PathFull("/zuvan/./", out, sizeof out), VX_SUCCESS);
  EXPECT_EQ(std::string(out), real);
  ASSERT_EQ(VX_PathFull("..", out, sizeof out), VX_SUCCESS);
  EXPECT_EQ(std::string(out), std::filesystem::path(real).parent_path().string());
  ASSERT_EQ(VX_PathFull("/a/../../b/./c/", out, sizeof out), VX_SUCCESS);
  EXPECT_EQ(std::string(out), "/b/c");
  char tiny[4];
  EXPECT_EQ(VX_PathFull("sub", tiny, sizeof tiny), VX_ENAMETOOLONG);

  EXPECT_EQ(VX_PathExists("SUB/F.dat"), VX_SUCCESS);
  EXPECT_EQ(VX_PathExists("sub/g.dat"), VX_ENOENT);
  EXPECT_EQ(VX_PathExists("sub/f.dat/below"), VX_ENOENT);

  ASSERT_EQ(VX_DirSetCurrent("SUB"), VX_SUCCESS);
  ASSERT_EQ(VX_DirGetCurrent(out, sizeof out), VX_SUCCESS);
  EXPECT_EQ(std::string(out), real + "/Sub");
  EXPECT_EQ(VX_DirGetCurrent(tiny, sizeof tiny), VX_ENAMETOOLONG);
  EXPECT_EQ(VX_DirSetCurrent("missing"), VX_ENOENT);
}

TEST_F(PathTest, OverlongPathsFailInsteadOfBeingCut) {
  // A name that, cut to the limit, would name a file that exists.
  std::string name(259, 'f');
  Escreve(name.substr(0, 200), "x");
  VX_FILE f;
  EXPECT_EQ(VX_FileOpen(&f, (name + "g").c_str(), VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS, nullptr), VX_ENAMETOOLONG);
  EXPECT_EQ(f.marker, 0u);
  VX_FILE_STATUS st;
  EXPECT_EQ(VX_FileStatus((name + "g").c_str(), 0, &st), VX_ENAMETOOLONG);
  EXPECT_EQ(VX_FileRename(name.substr(0, 200).c_str(), (name + "g").c_str(), 0), VX_ENAMETOOLONG);
  EXPECT_TRUE(ExistsExactly(name.substr(0, 200)));
}

}  // namespace
