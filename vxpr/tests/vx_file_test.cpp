// File objects: flags, dispositions, every kind's operations, positioned I/O,
// line reading, duplicates and the sharing-violation retry rule.
#include "vxpr/vx_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

// Fixture that runs each test in its own temporary directory under the "vxfile" name and, on
// teardown, clears any fault hook a test installed before the base class cleans the directory, so
// a hook never outlives the test that set it.
class FileTest : public testsupport::DirTempTest {
 protected:
  FileTest() : testsupport::DirTempTest("vxfile") {}
  // The hook is cleared first because the fault hook is global; a test that fails between
  // VX_FileFaultHookSet and its end would otherwise leave it active for later tests.
  void TearDown() override {
    VX_FileFaultHookSet(nullptr);
    testsupport::DirTempTest::TearDown();
  }
};

// Every case below must fail with VX_EINVAL during argument checking, which the test proves by
// showing that no file named "x" is ever created.
TEST_F(FileTest, BadFlagsAndOptionsAreRefusedBeforeTheSystemIsAsked) {
  // Raw flag values, not named constants; each one must be refused by VX_FileOpen.
  const uint32_t bad_flags[] = {0x00, 0x02, 0x60, 0x01 | 0x60, 0x08 | 0x60, 0x0E | 0x60, 0x62 | 0x100,
                                0x20 | 0x2, 0x40 | 0x2, 0x70 | 0x2, 0xF0 | 0x2};
  for (uint32_t flags : bad_flags) {
    VX_FILE f;
    // A nonzero marker before the call lets the next check prove that a refused open resets the
    // marker to 0 rather than leaving whatever was there.
    f.marker = 1234;
    EXPECT_EQ(VX_FileOpen(&f, "x", flags, nullptr), VX_EINVAL) << std::hex << flags;
    EXPECT_EQ(f.marker, 0u);
  }
  // The first three entries each set two option bits together; the last two change only the third
  // and fourth fields. VX_FileOpen must refuse all five.
  const VX_FILE_OPTIONS bad_options[] = {
      {0, VX_FOPT_NOBUFFER | VX_FOPT_STREAM, 0, 1},
      {0, VX_FOPT_STREAM | VX_FOPT_VXSTREAM, 0, 1},
      {0, VX_FOPT_BUF_FILESIZE | VX_FOPT_BUF_SIZE, 0, 1},
      {0, 0, 1, 0},
      {0, 0, 10, 0},
  };
  for (const VX_FILE_OPTIONS& o : bad_options) {
    VX_FILE f;
    EXPECT_EQ(VX_FileOpen(&f, "x", VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS, &o), VX_EINVAL);
  }
  EXPECT_FALSE(std::filesystem::exists("x"));  // nothing reached the disk
  VX_FILE f;
  EXPECT_EQ(VX_FileOpen(&f, nullptr, VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_EINVAL);
  // A null file object is an argument error (VX_EINVAL), checked before any test of whether the
  // file is open.
  EXPECT_EQ(VX_FileRead(nullptr, nullptr, 0, nullptr), VX_EINVAL);
  size_t got;
  char b;
  // f has only been through the refused open above, so read and close treat it as not open and
  // return VX_EBADF, not VX_EINVAL.
  EXPECT_EQ(VX_FileRead(&f, &b, 1, &got), VX_EBADF);  // never opened
  EXPECT_EQ(VX_FileClose(&f), VX_EBADF);
}

// Walks the four dispositions against a present and an absent name. On success the marker becomes
// VX_FILE_MARKER; after close or a failed open it is back to 0.
TEST_F(FileTest, Dispositions) {
  VX_FILE f;
  EXPECT_EQ(VX_FileOpen(&f, "absent", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_ENOENT);
  EXPECT_EQ(f.marker, 0u);

  Escreve("data", "0123456789");
  // CREATE_NEW refuses a name that already exists, whatever the access mode.
  EXPECT_EQ(VX_FileOpen(&f, "data", VX_FILE_WRITE | VX_FILE_CREATE_NEW, nullptr), VX_EEXIST);

  // OPEN_ALWAYS on an existing file opens it as it is; the content check after close shows nothing
  // was truncated.
  ASSERT_EQ(VX_FileOpen(&f, "data", VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS, nullptr), VX_SUCCESS);
  EXPECT_EQ(f.marker, VX_FILE_MARKER);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(f.marker, 0u);
  EXPECT_EQ(Le("data"), "0123456789");

  // CREATE_ALWAYS on an existing file truncates it to 0 bytes.
  ASSERT_EQ(VX_FileOpen(&f, "data", VX_FILE_WRITE | VX_FILE_CREATE_ALWAYS, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(Le("data"), "");

  ASSERT_EQ(VX_FileOpen(&f, "fresh", VX_FILE_WRITE | VX_FILE_CREATE_NEW, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists("fresh"));

  ASSERT_EQ(mkdir("adir", 0777), 0);
  // Opening a directory as a file fails with VX_EISDIR, and the marker stays 0 as for any failed
  // open.
  EXPECT_EQ(VX_FileOpen(&f, "adir", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_EISDIR);
  EXPECT_EQ(f.marker, 0u);

  // A read-only file refuses writes and size changes.
  Escreve("ro", "abc");
  ASSERT_EQ(VX_FileOpen(&f, "ro", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  // A handle opened with read access only refuses both writing and resizing with VX_EBADF, and the
  // file's bytes stay as they were.
  EXPECT_EQ(VX_FileWrite(&f, "x", 1), VX_EBADF);
  EXPECT_EQ(VX_FileSetSize(&f, 0), VX_EBADF);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(Le("ro"), "abc");
}

// ---- every kind through the same operations ----

struct Kind {
  // Suffix that names each parameterized test instance.
  const char* name;
  // Options passed to VX_FileOpen for this kind.
  VX_FILE_OPTIONS options;
  // Whether the opened file is expected to have fd >= 0.
  bool has_fd;
  // Whether the opened file is expected to have a non-null buffer.
  bool buffered;
};

// Six ways to open the same file. In this table has_fd is true exactly for the entries whose last
// options field is 1, and buffered is true for the stream and vxstream entries; the "_small"
// entries use an 8-byte buffer so that most writes below overflow it.
const Kind kKinds[] = {
    {"handle", {0, 0, 0, 0}, false, false},
    {"descriptor", {0, VX_FOPT_NOBUFFER, 0, 1}, true, false},
    {"stream", {0, 0, 0, 1}, true, true},
    {"stream_small", {8, VX_FOPT_STREAM | VX_FOPT_BUF_SIZE, 0, 1}, true, true},
    {"vxstream", {0, VX_FOPT_VXSTREAM, 0, 0}, false, true},
    {"vxstream_small", {8, VX_FOPT_VXSTREAM | VX_FOPT_BUF_SIZE, 0, 1}, true, true},
};

// Runs every TEST_P below once for each entry in kKinds, inside FileTest's temporary directory.
class FileKindTest : public FileTest, public ::testing::WithParamInterface<Kind> {
 protected:
  // Opens with the current kind's options and checks that the resulting object has the fd and
  // buffer shape the kind promises.
  void Open(VX_FILE* f, const char* path, uint32_t flags) {
    ASSERT_EQ(VX_FileOpen(f, path, flags, &GetParam().options), VX_SUCCESS);
    EXPECT_EQ(f->fd >= 0, GetParam().has_fd);
    EXPECT_EQ(f->buffer != nullptr, GetParam().buffered);
  }
};

// A single file is driven through sequential, positioned, seek and resize operations, with each
// step checked against the offsets left by the steps before it.
TEST_P(FileKindTest, SequentialAndPositionedIoAgree) {
  VX_FILE f;
  Open(&f, "f.dat", VX_FILE_RDWR | VX_FILE_CREATE_NEW);
  // Twelve bytes at offset 0; the position is now 12.
  ASSERT_EQ(VX_FileWrite(&f, "hello world\n", 12), VX_SUCCESS);

  // Positioned I/O sees pending writes and leaves the position alone.
  char buf[64];
  size_t got = 0;
  // Reads bytes 6..10 of a write that a buffered kind may not yet have handed to the system.
  ASSERT_EQ(VX_FileReadAt(&f, buf, 5, 6, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "world");
  // Bytes 20 and 21 are written; 12..19 were never written, and the size becomes 22.
  ASSERT_EQ(VX_FileWriteAt(&f, "XY", 2, 20), VX_SUCCESS);  // leaves a hole of zeros
  int64_t pos = -1, size = -1;
  ASSERT_EQ(VX_FilePosSize(&f, &pos, &size), VX_SUCCESS);
  EXPECT_EQ(pos, 12);
  EXPECT_EQ(size, 22);
  // The positioned write left the position at 12, so "!" lands at byte 12 inside the zero gap.
  ASSERT_EQ(VX_FileWrite(&f, "!", 1), VX_SUCCESS);  // continues at 12

  // A positioned read past the end is 0 bytes, not an error.
  ASSERT_EQ(VX_FileReadAt(&f, buf, sizeof buf, 22, &got), VX_SUCCESS);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(VX_FileReadAt(&f, buf, sizeof buf, 1000, &got), VX_SUCCESS);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(VX_FileReadAt(&f, buf, sizeof buf, 0, &got), VX_SUCCESS);
  // 22 bytes: 12 of text, "!" at 12, seven zeros at 13..19, then "XY" at 20..21.
  EXPECT_EQ(std::string(buf, got), std::string("hello world\n!\0\0\0\0\0\0\0XY", 22));
  // Negative offsets are refused for both positioned read and positioned write.
  EXPECT_EQ(VX_FileReadAt(&f, buf, 1, -1, &got), VX_EINVAL);
  EXPECT_EQ(VX_FileWriteAt(&f, buf, 1, -1), VX_EINVAL);

  // Seek and sequential read, including a switch from reading to writing.
  int64_t np = -1;
  // Whence 0 counts from the start, 2 from the end (22 - 2 = 20), 1 from the current position (20
  // - 1 = 19); 3 is not a valid whence.
  ASSERT_EQ(VX_FileSeek(&f, 6, 0, &np), VX_SUCCESS);
  EXPECT_EQ(np, 6);
  ASSERT_EQ(VX_FileRead(&f, buf, 5, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "world");
  // Reading bytes 6..10 leaves the position at 11, so this write replaces the newline there;
  // switching from read to write must keep that position in every kind.
  ASSERT_EQ(VX_FileWrite(&f, "#", 1), VX_SUCCESS);  // overwrites the '\n' at 11
  // After the write the position is 12, which holds the "!".
  ASSERT_EQ(VX_FileRead(&f, buf, 1, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "!");
  ASSERT_EQ(VX_FileSeek(&f, -2, 2, &np), VX_SUCCESS);
  EXPECT_EQ(np, 20);
  ASSERT_EQ(VX_FileSeek(&f, -1, 1, &np), VX_SUCCESS);
  EXPECT_EQ(np, 19);
  EXPECT_EQ(VX_FileSeek(&f, 0, 3, &np), VX_EINVAL);
  // From 19 the read returns the zero at 19 and "XY", stops at the end of the file, and the next
  // read returns 0 bytes with success.
  ASSERT_EQ(VX_FileRead(&f, buf, sizeof buf, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), std::string("\0XY", 3));
  ASSERT_EQ(VX_FileRead(&f, buf, sizeof buf, &got), VX_SUCCESS);
  EXPECT_EQ(got, 0u);

  // Grow with zeros, shrink; the position stays.
  ASSERT_EQ(VX_FileSetSize(&f, 10000), VX_SUCCESS);
  ASSERT_EQ(VX_FilePosSize(&f, &pos, &size), VX_SUCCESS);
  EXPECT_EQ(size, 10000);
  EXPECT_EQ(pos, 22);
  // Shrinking to 5 leaves "hello" once the file is closed.
  ASSERT_EQ(VX_FileSetSize(&f, 5), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(Le("f.dat"), "hello");

  Open(&f, "f.dat", VX_FILE_RDWR | VX_FILE_OPEN_EXISTING);
  // Growing an existing file from 5 to 9000 bytes must fill bytes 5..8999 with zeros, as the
  // checks below confirm.
  ASSERT_EQ(VX_FileSetSize(&f, 9000), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  std::string grown = Le("f.dat");
  ASSERT_EQ(grown.size(), 9000u);
  EXPECT_EQ(grown.substr(0, 5), "hello");
  EXPECT_EQ(grown.find_first_not_of('\0', 5), std::string::npos);
}

// Written data must be visible to an outside reader after a buffer flush, and all of it, in order,
// after close.
TEST_P(FileKindTest, WritesReachTheFileByFlushAndClose) {
  VX_FILE f;
  Open(&f, "w.dat", VX_FILE_WRITE | VX_FILE_CREATE_ALWAYS);
  std::string big(3000, 'b');
  ASSERT_EQ(VX_FileWrite(&f, "abc", 3), VX_SUCCESS);
  // FLUSH_BUFFER is enough for a separate reader to see "abc" while the file is still open.
  ASSERT_EQ(VX_FileFlush(&f, VX_FILE_FLUSH_BUFFER), VX_SUCCESS);
  EXPECT_EQ(Le("w.dat"), "abc");
  // 3000 bytes are far more than the 8-byte buffer of the small kinds, so those kinds write
  // through and keep the byte order.
  ASSERT_EQ(VX_FileWrite(&f, big.data(), big.size()), VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "z", 1), VX_SUCCESS);
  ASSERT_EQ(VX_FileFlush(&f, VX_FILE_FLUSH_SYNC), VX_SUCCESS);
  // An unknown flush mode is refused, and the write after it shows the file is still usable.
  EXPECT_EQ(VX_FileFlush(&f, 7), VX_EINVAL);
  ASSERT_EQ(VX_FileWrite(&f, "end", 3), VX_SUCCESS);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  EXPECT_EQ(Le("w.dat"), "abc" + big + "zend");
}

// A duplicate gets a new handle and no buffer of its own, but shares the open file's position and
// data with the original.
TEST_P(FileKindTest, DuplicateSharesTheOpenFile) {
  Escreve("d.dat", "0123456789");
  VX_FILE f, d;
  Open(&f, "d.dat", VX_FILE_RDWR | VX_FILE_OPEN_EXISTING);
  char buf[8];
  size_t got;
  // The read leaves the position at 3; the write replaces bytes 3..5 and moves the position to 6.
  ASSERT_EQ(VX_FileRead(&f, buf, 3, &got), VX_SUCCESS);
  ASSERT_EQ(VX_FileWrite(&f, "abc", 3), VX_SUCCESS);  // pending in a buffered kind
  ASSERT_EQ(VX_FileDuplicate(&f, &d), VX_SUCCESS);
  EXPECT_EQ(d.marker, VX_FILE_MARKER);
  // The duplicate has no buffer, so the original's pending "abc" must reach the file by the time
  // the duplicate is made for the reads below to see it.
  EXPECT_EQ(d.buffer, nullptr);
  EXPECT_EQ(d.fd >= 0, f.fd >= 0);
  EXPECT_NE(d.handle, f.handle);
  // The duplicate sees the original's writes and continues at its position.
  int64_t pos;
  ASSERT_EQ(VX_FilePosSize(&d, &pos, nullptr), VX_SUCCESS);
  // The duplicate starts at the original's position of 6, not at 0.
  EXPECT_EQ(pos, 6);
  ASSERT_EQ(VX_FileRead(&d, buf, 4, &got), VX_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "6789");
  // Closing the original does not close the duplicate's separate handle.
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
  // Still usable after the original is closed.
  ASSERT_EQ(VX_FileReadAt(&d, buf, 6, 0, &got), VX_SUCCESS);
  // Bytes 0..2 are the original digits and bytes 3..5 are the "abc" written through the original.
  EXPECT_EQ(std::string(buf, got), "012abc");
  ASSERT_EQ(VX_FileClose(&d), VX_SUCCESS);
}

// The lambda names each instance after Kind::name, for example
// Kinds/FileKindTest.WritesReachTheFileByFlushAndClose/stream.
INSTANTIATE_TEST_SUITE_P(Kinds, FileKindTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

// ---- line reading ----

std::vector<std::pair<int, std::string>> ReadAllLines(VX_FILE* f, size_t bufsize) {
  std::vector<std::pair<int, std::string>> out;
  std::vector<char> buf(bufsize);
  // The cap of 100 calls stops a reader that never reports the end from looping forever.
  for (int i = 0; i < 100; i++) {
    // Starting len at 99, which is larger than any bufsize used, lets the checks prove that every
    // call, including VX_FINISHED, sets len to a value below the buffer size.
    size_t len = 99;
    int rc = VX_FileReadLine(f, buf.data(), buf.size(), &len);
    EXPECT_LT(len, buf.size());
    // Each result must be NUL-terminated at len, even when it is empty.
    EXPECT_EQ(buf[len], '\0');
    out.emplace_back(rc, std::string(buf.data(), len));
    // The first result other than a whole or cut line is kept as the last entry and ends the loop,
    // so each expected list ends with its END pair.
    if (rc != VX_SUCCESS && rc != VX_ERANGE) break;
  }
  return out;
}

TEST_F(FileTest, ReadLineCases) {
  using Lines = std::vector<std::pair<int, std::string>>;
  const int OK = VX_SUCCESS, CUT = VX_ERANGE, END = VX_FINISHED;
  struct Case {
    std::string content;
    size_t bufsize;
    Lines expect;
  };
  // Each content is read through every buffered kind in stream_kinds. A bufsize of 5 holds at most
  // 4 characters plus the NUL, which is why "abcdefghij\n" comes back as "abcd", "efgh" and
  // "ij\n".
  const Case cases[] = {
      {"", 16, {{END, ""}}},
      {"a\nbb\n\nccc", 16, {{OK, "a\n"}, {OK, "bb\n"}, {OK, "\n"}, {OK, "ccc"}, {END, ""}}},
      {"crlf\r\nnext\n", 16, {{OK, "crlf\r\n"}, {OK, "next\n"}, {END, ""}}},
      // A long line comes in pieces, each piece flagged as cut.
      {"abcdefghij\nk\n", 5, {{CUT, "abcd"}, {CUT, "efgh"}, {OK, "ij\n"}, {OK, "k\n"}, {END, ""}}},
      // Exactly full at the end of the file is a whole line.
      {"abcd", 5, {{OK, "abcd"}, {END, ""}}},
      // Full just before the newline: the newline comes alone.
      {"abcd\nx", 5, {{CUT, "abcd"}, {OK, "\n"}, {OK, "x"}, {END, ""}}},
      {std::string("a\0b\nc", 5), 16, {{OK, std::string("a\0b\n", 4)}, {OK, "c"}, {END, ""}}},
  };
  // The kinds differ in buffer size and type; the 3-byte buffer forces a refill in the middle of
  // most lines, and line results must not change with it.
  const VX_FILE_OPTIONS stream_kinds[] = {
      {0, 0, 0, 1},
      {0, VX_FOPT_VXSTREAM, 0, 0},
      {3, VX_FOPT_VXSTREAM | VX_FOPT_BUF_SIZE, 0, 0},  // refills in the middle of lines
      {0, VX_FOPT_VXSTREAM | VX_FOPT_BUF_FILESIZE, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = "lines" + std::to_string(n++);
    // Binary mode so the embedded NUL and "\r\n" reach the file unchanged.
    std::ofstream(path, std::ios::binary).write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    for (const VX_FILE_OPTIONS& o : stream_kinds) {
      VX_FILE f;
      ASSERT_EQ(VX_FileOpen(&f, path.c_str(), VX_FILE_READ | VX_FILE_OPEN_EXISTING, &o), VX_SUCCESS);
      EXPECT_EQ(ReadAllLines(&f, c.bufsize), c.expect) << path << " flags " << o.flags;
      ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
    }
  }

  // Lines written after the end was met are read by the next call.
  VX_FILE f;
  // stream_kinds[1] is the vxstream kind with the default buffer size.
  ASSERT_EQ(VX_FileOpen(&f, "grow", VX_FILE_RDWR | VX_FILE_CREATE_NEW, &stream_kinds[1]), VX_SUCCESS);
  char buf[16];
  size_t len;
  // A new, empty file reports the end at once.
  EXPECT_EQ(VX_FileReadLine(&f, buf, sizeof buf, &len), VX_FINISHED);
  ASSERT_EQ(VX_FileWrite(&f, "one\n", 4), VX_SUCCESS);
  // After the write and a seek back to 0 the line is read, so an earlier VX_FINISHED does not
  // stick to the file.
  ASSERT_EQ(VX_FileSeek(&f, 0, 0, nullptr), VX_SUCCESS);
  ASSERT_EQ(VX_FileReadLine(&f, buf, sizeof buf, &len), VX_SUCCESS);
  EXPECT_STREQ(buf, "one\n");
  // A 1-byte buffer leaves room for the NUL only, which is refused with VX_EINVAL.
  EXPECT_EQ(VX_FileReadLine(&f, buf, 1, &len), VX_EINVAL);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // Unbuffered kinds have no line reading.
  ASSERT_EQ(VX_FileOpen(&f, "grow", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  EXPECT_EQ(VX_FileReadLine(&f, buf, sizeof buf, &len), VX_EOPNOTSUPP);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);
}

// ---- the sharing-violation retry rule ----

std::atomic<int> g_calls{0};
// Number of leading open attempts that FaultHook refuses.
std::atomic<int> g_fail_first{0};
// Code returned for each refused attempt; a test may change it but must restore it, because these
// globals outlive a single test.
std::atomic<int> g_fault{VX_ERROR_SHARING_VIOLATION};

// Only open operations are counted. Attempt numbers must arrive as 1, 2, 3 and so on, matching the
// call count. The hook returns the fault for attempts up to g_fail_first and 0 afterwards, and 0
// lets the open go ahead.
int FaultHook(int operation, const char*, int attempt) {
  if (operation != VX_FILE_HOOK_OPEN) return 0;
  g_calls++;
  EXPECT_EQ(attempt, g_calls.load());
  return attempt <= g_fail_first ? g_fault.load() : 0;
}

TEST_F(FileTest, SharingViolationIsRetriedAndThenReported) {
  Escreve("held", "data");
  VX_FileFaultHookSet(FaultHook);

  // Refused twice, then free: the open succeeds on the third try.
  g_calls = 0;
  // Two refusals followed by success mean three calls in total.
  g_fail_first = 2;
  VX_FILE f;
  ASSERT_EQ(VX_FileOpen(&f, "held", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  EXPECT_EQ(g_calls, 3);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // Refused five times: the sixth and last try still succeeds.
  g_calls = 0;
  // Five refusals: the sixth attempt is the last one allowed and still succeeds.
  g_fail_first = 5;
  ASSERT_EQ(VX_FileOpen(&f, "held", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_SUCCESS);
  EXPECT_EQ(g_calls, 6);
  ASSERT_EQ(VX_FileClose(&f), VX_SUCCESS);

  // Held for good: six tries, then the sharing code, and no open file.
  g_calls = 0;
  // Every attempt is refused; the open stops after six and returns the sharing code unchanged.
  g_fail_first = 1000;
  EXPECT_EQ(VX_FileOpen(&f, "held", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(g_calls, 6);
  EXPECT_EQ(f.marker, 0u);

  // Other failures are not retried.
  g_calls = 0;
  // A fault other than the sharing code ends the open after its first attempt.
  g_fault = VX_EACCES;
  EXPECT_EQ(VX_FileOpen(&f, "held", VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr), VX_EACCES);
  EXPECT_EQ(g_calls, 1);
  // Restores the default fault for any later test that installs FaultHook.
  g_fault = VX_ERROR_SHARING_VIOLATION;
}

}  // namespace
