// Byte-range locks: opens exclude each other in one process and across
// processes; shared locks coexist; closing releases.
#include "vxpr/vx_filelock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

class FileLockTest : public testsupport::DirTempTest {
 protected:
  FileLockTest() : testsupport::DirTempTest("vxlock") {}
  void SetUp() override {
    testsupport::DirTempTest::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream("log.dat") << "0123456789";
  }
  static void Open(VX_FILE* f, uint32_t access = VX_FILE_RDWR) {
    ASSERT_EQ(VX_FileOpen(f, "log.dat", access | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  }
};

TEST_F(FileLockTest, TwoOpensInOneProcessExcludeEachOther) {
  VX_FILE a, b, dup;
  Open(&a);
  Open(&b);
  ASSERT_EQ(VX_FileLock(&a, 0, 1, 0), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&b, 0, 1, 0), VX_EACCES);
  EXPECT_EQ(VX_FileLock(&b, 0, 5, VX_LOCK_SHARED), VX_EACCES);  // overlaps byte 0
  EXPECT_EQ(VX_FileLock(&b, 1, 4, 0), VX_SUCCESS);              // a range beside it
  EXPECT_EQ(VX_FileLock(&a, 3, 1, 0), VX_EACCES);

  // A duplicate is the same open file: it holds a's locks and may release them.
  ASSERT_EQ(VX_FileDuplicate(&a, &dup), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&dup, 0, 1, 0), VX_SUCCESS);
  EXPECT_EQ(VX_FileUnlock(&dup, 0, 1), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&b, 0, 1, 0), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&a, 0, 1, 0), VX_EACCES);
  ASSERT_EQ(VX_FileClose(&dup), VX_SUCCESS);

  // Closing b gives its ranges back.
  ASSERT_EQ(VX_FileClose(&b), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&a, 0, 10, 0), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&a), VX_SUCCESS);
}

TEST_F(FileLockTest, SharedLocksCoexistUntilAnExclusiveIsAsked) {
  VX_FILE a, b, c;
  Open(&a);
  Open(&b, VX_FILE_READ);
  Open(&c);
  ASSERT_EQ(VX_FileLock(&a, 0, 1, VX_LOCK_SHARED), VX_SUCCESS);
  ASSERT_EQ(VX_FileLock(&b, 0, 1, VX_LOCK_SHARED), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&c, 0, 1, 0), VX_EACCES);
  ASSERT_EQ(VX_FileUnlock(&a, 0, 1), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&c, 0, 1, 0), VX_EACCES);  // b still shares it
  ASSERT_EQ(VX_FileUnlock(&b, 0, 1), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&c, 0, 1, 0), VX_SUCCESS);
  // An exclusive lock needs write access.
  EXPECT_EQ(VX_FileLock(&b, 5, 1, 0), VX_EBADF);
  for (VX_FILE* f : {&a, &b, &c}) ASSERT_EQ(VX_FileClose(f), VX_SUCCESS);
}

TEST_F(FileLockTest, ArgumentsAreCheckedFirst) {
  VX_FILE f;
  Open(&f);
  struct Case {
    int64_t offset, length;
    uint32_t flags;
  };
  const Case bad[] = {{-1, 1, 0}, {0, -1, 0}, {0, 0, 0}, {0, 1, 2}, {INT64_MAX, 2, 0}};
  for (const Case& c : bad) {
    EXPECT_EQ(VX_FileLock(&f, c.offset, c.length, c.flags), VX_EINVAL) << c.offset << " " << c.length;
  }
  EXPECT_EQ(VX_FileUnlock(&f, -1, 1), VX_EINVAL);
  EXPECT_EQ(VX_FileLock(nullptr, 0, 1, 0), VX_EINVAL);
  // Ranges beyond the end of the file are lockable.
  EXPECT_EQ(VX_FileLock(&f, 1000000, 1, 0), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(VX_FileLock(&f, 0, 1, 0), VX_EBADF);
}

TEST_F(FileLockTest, AnotherProcessIsRefusedUntilTheHolderLetsGo) {
  VX_FILE f;
  Open(&f);
  ASSERT_EQ(VX_FileLock(&f, 0, 1, 0), VX_SUCCESS);

  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: its own open. Report the first try, wait for the parent to
    // unlock, report the second.
    VX_FILE g;
    if (VX_FileOpen(&g, "log.dat", VX_FILE_RDWR | VX_FILE_OPEN_EXISTING, nullptr) != VX_SUCCESS) _exit(2);
    int rc = VX_FileLock(&g, 0, 1, 0);
    char c = rc == VX_EACCES ? 'r' : 'x';
    if (write(to_parent[1], &c, 1) != 1) _exit(3);
    if (read(to_child[0], &c, 1) != 1) _exit(4);
    rc = VX_FileLock(&g, 0, 1, 0);
    c = rc == VX_SUCCESS ? 'l' : 'x';
    if (write(to_parent[1], &c, 1) != 1) _exit(5);
    if (read(to_child[0], &c, 1) != 1) _exit(6);  // hold until told
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'r');  // refused while the parent holds byte 0
  ASSERT_EQ(VX_FileUnlock(&f, 0, 1), VX_SUCCESS);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'l');  // the child has it now
  EXPECT_EQ(VX_FileLock(&f, 0, 1, 0), VX_EACCES);
  EXPECT_EQ(VX_FileLock(&f, 1, 1, 0), VX_SUCCESS);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's end released its lock.
  EXPECT_EQ(VX_FileLock(&f, 0, 1, 0), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
