/*
 * Tests a growable byte buffer whose used bytes lie between start and end inside storage of size
 * bytes, with room both before start and after end. Storage is either allocated and owned by the
 * buffer or wrapped from the caller, and the FIXED, OWNED and NOTSENSITIVE flags decide whether it
 * may grow, who frees it and whether bytes left behind are overwritten. Bytes a move, consume,
 * drop or remove leaves behind read 0xED unless NOTSENSITIVE is set, which the Vacated helper
 * checks. A buffer is set up with init or wrap and released with free or detach.
 */
#include "vxpr/vx_membuf.h"

#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"

namespace {

// Copies the used range, start to end, into a string so that tests can compare contents directly.
std::string Used(vx_membuf* b) {
  return std::string(reinterpret_cast<const char*>(vx_membuf_ptr(b)), vx_membuf_length(b));
}

// True when n bytes of storage from offset read 0xED.
bool Vacated(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xED) return false;
  return true;
}

// A buffer holding "abcdef" in owned storage, the letters at start.
struct Abcdef : ::testing::Test {
  // Appending 6 bytes to an empty buffer makes it allocate owned storage, so every test using this
  // fixture starts from an OWNED buffer.
  void SetUp() override {
    vx_membuf_init(&b);
    ASSERT_EQ(vx_membuf_append(&b, "abcdef", 6), VX_SUCCESS);
  }
  void TearDown() override { vx_membuf_free(&b); }
  vx_membuf b;
};

// A value-initialized record needs no init call: it reads as empty, its pointers still give an
// empty string rather than null, and free accepts it.
TEST(Membuf, ZeroRecordIsAnEmptyBufferWithoutStorage) {
  vx_membuf b{};
  EXPECT_EQ(vx_membuf_length(&b), 0u);
  EXPECT_EQ(vx_membuf_room(&b), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(vx_membuf_ptr(&b)), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(vx_membuf_free_ptr(&b)), "");
  EXPECT_EQ(vx_membuf_get_flags(&b), 0u);
  EXPECT_EQ(vx_membuf_detach(&b), nullptr);
  vx_membuf_free(&b);
}

TEST(Membuf, GrowthRoundsEachSideToEightAndAddsAnEighth) {
  const std::string hundred(100, 'x');
  vx_membuf b;
  vx_membuf_init(&b);
  ASSERT_EQ(vx_membuf_append(&b, hundred.data(), 100), VX_SUCCESS);
  EXPECT_EQ(b.size, 104u);
  EXPECT_EQ(b.start, 0u);
  EXPECT_EQ(vx_membuf_get_flags(&b), static_cast<uint32_t>(VX_MEMBUF_OWNED));

  // From 100 used and 4 free: one byte fits in place; five do not, and the
  // new room after end is max(4 + 4/8, 5) rounded up to 8.
  vx_membuf c = b;
  // The struct copy shares b's storage, so c gets its own copy of the block; without it both
  // appends would act on one allocation and the two frees would release it twice.
  c.data = static_cast<uint8_t*>(VX_Malloc(b.size));
  memcpy(c.data, b.data, b.size);
  ASSERT_EQ(vx_membuf_append(&b, "y", 1), VX_SUCCESS);
  EXPECT_EQ(b.size, 104u);
  ASSERT_EQ(vx_membuf_append(&c, "12345", 5), VX_SUCCESS);
  EXPECT_EQ(c.size, 108u);
  EXPECT_EQ(Used(&c), hundred + "12345");

  // After the 1-byte append 3 bytes are free: 101 + max(3, 5) -> 8 = 109.
  ASSERT_EQ(vx_membuf_append(&b, "12345", 5), VX_SUCCESS);
  EXPECT_EQ(b.size, 109u);
  EXPECT_EQ(Used(&b), hundred + "y12345");
  vx_membuf_free(&b);
  vx_membuf_free(&c);
}

TEST(Membuf, GrowthInFrontGivesNewStorageWithTheBodyAtTheNewStart) {
  vx_membuf b;
  vx_membuf_init(&b);
  // From empty, reserving 16 before and 16 after gives start 16 and size 32.
  ASSERT_EQ(vx_membuf_reserve(&b, 16, 16), VX_SUCCESS);
  EXPECT_EQ(b.start, 16u);
  EXPECT_EQ(b.size, 32u);
  ASSERT_EQ(vx_membuf_append(&b, "0123456789", 10), VX_SUCCESS);
  // before: max(16 + 2, 40) -> 40; after: max(6 + 0, 0) -> 8.
  ASSERT_EQ(vx_membuf_reserve(&b, 40, 0), VX_SUCCESS);
  // Size 58 is 40 in front, 10 used and 8 behind.
  EXPECT_EQ(b.start, 40u);
  EXPECT_EQ(b.size, 58u);
  EXPECT_EQ(Used(&b), "0123456789");

  // The room before start takes a header without moving the body.
  memcpy(b.data + b.start - 4, "HDR:", 4);
  ASSERT_EQ(vx_membuf_move_start(&b, b.start - 4), VX_SUCCESS);
  EXPECT_EQ(Used(&b), "HDR:0123456789");
  // Moving start 4 bytes back into the front room succeeds, but moving it one byte forward, into
  // the used bytes, is refused.
  EXPECT_EQ(vx_membuf_move_start(&b, b.start + 1), VX_ENOBUFS);
  vx_membuf_free(&b);
}

TEST(Membuf, MoveInsideStorageOverwritesTheBytesLeftUnlessNotSensitive) {
  // The loop runs once without flags and once with NOTSENSITIVE, so the two outcomes for the old
  // positions can be compared.
  for (uint32_t flags : {0u, static_cast<uint32_t>(VX_MEMBUF_NOTSENSITIVE)}) {
    uint8_t storage[16];
    memset(storage, '.', sizeof storage);
    memcpy(storage + 8, "WXYZ", 4);
    vx_membuf b;
    // Wraps 16 bytes of storage with start 8 and 4 used bytes; the 8 bytes in front are enough to
    // take the move.
    ASSERT_EQ(vx_membuf_wrap(&b, storage, 16, 8, 4, flags), VX_SUCCESS);
    // 4 free after end, 8 wanted: the body moves to the front instead of
    // the buffer growing.
    ASSERT_EQ(vx_membuf_reserve(&b, 0, 8), VX_SUCCESS);
    EXPECT_EQ(b.data, storage);
    EXPECT_EQ(b.start, 0u);
    EXPECT_EQ(Used(&b), "WXYZ");
    // Without NOTSENSITIVE the old positions 8 to 11 are overwritten; with it they still hold the
    // old text.
    if (flags == 0)
      EXPECT_TRUE(Vacated(storage + 8, 4));
    else
      EXPECT_EQ(std::string(reinterpret_cast<char*>(storage) + 8, 4), "WXYZ");
    EXPECT_EQ(vx_membuf_get_flags(&b), flags);
  }
}

// 8 bytes of FIXED storage: "abc" plus 9 more would need 12, so the append fails and the content
// stays as it was; 5 more fill the storage exactly, after which any commit or reserve fails too.
TEST(Membuf, FixedWrappedBufferRefusesToGrowAndKeepsItsContent) {
  uint8_t storage[8];
  vx_membuf b;
  ASSERT_EQ(vx_membuf_wrap(&b, storage, sizeof storage, 0, 0, VX_MEMBUF_FIXED), VX_SUCCESS);
  ASSERT_EQ(vx_membuf_append(&b, "abc", 3), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_append(&b, "123456789", 9), VX_ENOBUFS);
  EXPECT_EQ(Used(&b), "abc");
  EXPECT_EQ(b.data, storage);
  EXPECT_EQ(vx_membuf_append(&b, "12345", 5), VX_SUCCESS);  // exactly full
  EXPECT_EQ(vx_membuf_room(&b), 0u);
  EXPECT_EQ(vx_membuf_commit(&b, 1), VX_ENOBUFS);
  EXPECT_EQ(vx_membuf_reserve(&b, 1, 0), VX_ENOBUFS);
  EXPECT_EQ(Used(&b), "abc12345");
}

// The wrapped storage is not FIXED, so an append needing 14 bytes moves the body into new owned
// storage. The 4 bytes left in the caller's storage are overwritten, and the new block's allocated
// size equals the buffer size.
TEST(Membuf, GrowingWrappedSensitiveStorageLeavesNoCopyBehind) {
  uint8_t storage[8];
  memcpy(storage, "PAN4", 4);
  vx_membuf b;
  ASSERT_EQ(vx_membuf_wrap(&b, storage, sizeof storage, 0, 4, 0), VX_SUCCESS);
  ASSERT_EQ(vx_membuf_append(&b, "5678901234", 10), VX_SUCCESS);
  EXPECT_NE(b.data, storage);
  EXPECT_EQ(Used(&b), "PAN45678901234");
  EXPECT_TRUE(Vacated(storage, 4));
  EXPECT_EQ(vx_membuf_get_flags(&b), static_cast<uint32_t>(VX_MEMBUF_OWNED));
  EXPECT_EQ(VX_MemSize(b.data), b.size);
  vx_membuf_free(&b);
}

// The source of each append points into the buffer itself, which the append may reallocate; the
// length doubles five times, 4 to 128, and every 4-byte group must still read "abcd".
TEST(Membuf, AppendFromItsOwnStorage) {
  vx_membuf b;
  vx_membuf_init(&b);
  ASSERT_EQ(vx_membuf_append(&b, "abcd", 4), VX_SUCCESS);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(vx_membuf_append(&b, vx_membuf_ptr(&b), vx_membuf_length(&b)), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_length(&b), 128u);
  for (size_t i = 0; i < 128; i += 4) ASSERT_EQ(Used(&b).substr(i, 4), "abcd");
  vx_membuf_free(&b);
}

// Start stays where it was, so the remaining "def" is moved down to it, and the 3 positions after
// the new end are overwritten. Asking for more than is left fails and changes nothing.
TEST_F(Abcdef, ConsumeKeepsStartAndOverwritesTheTailLeft) {
  const size_t start = b.start;
  ASSERT_EQ(vx_membuf_consume(&b, 3), VX_SUCCESS);
  EXPECT_EQ(b.start, start);
  EXPECT_EQ(Used(&b), "def");
  EXPECT_TRUE(Vacated(b.data + b.end, 3));
  EXPECT_EQ(vx_membuf_consume(&b, 4), VX_ENODATA);
  EXPECT_EQ(Used(&b), "def");
  ASSERT_EQ(vx_membuf_consume(&b, 3), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_length(&b), 0u);
  EXPECT_TRUE(Vacated(b.data + b.start, 6));
}

// Dropping 7 of 6 bytes fails; dropping 2 shortens from the end and overwrites the 2 freed
// positions.
TEST_F(Abcdef, DropTailOverwritesTheDroppedBytes) {
  EXPECT_EQ(vx_membuf_drop_tail(&b, 7), VX_ENODATA);
  ASSERT_EQ(vx_membuf_drop_tail(&b, 2), VX_SUCCESS);
  EXPECT_EQ(Used(&b), "abcd");
  EXPECT_TRUE(Vacated(b.data + b.end, 2));
}

// For {1, 2} one byte lies before the gap and three after, so "a" moves up and start shifts by 2;
// for {3, 2} only "f" moves down. Offsets past the length, and an offset plus n that goes past it
// or overflows, as with SIZE_MAX, fail with VX_ENODATA and leave the buffer unchanged.
TEST(Membuf, RemoveClosesTheGapFromTheShorterSide) {
  struct Case {
    size_t offset, n;
    int rc;
    const char* left;
    size_t start_shift;   // how far start moved
  } cases[] = {
      {1, 2, VX_SUCCESS, "adef", 2},   // front side shorter: start moves up
      {3, 2, VX_SUCCESS, "abcf", 0},   // back side shorter: end moves down
      {0, 6, VX_SUCCESS, "", 6},
      {0, 0, VX_SUCCESS, "abcdef", 0},
      {6, 0, VX_SUCCESS, "abcdef", 0},
      {5, 2, VX_ENODATA, "abcdef", 0},
      {7, 0, VX_ENODATA, "abcdef", 0},
      {2, SIZE_MAX, VX_ENODATA, "abcdef", 0},
  };
  for (const Case& c : cases) {
    uint8_t storage[16];
    memcpy(storage + 4, "abcdef", 6);
    vx_membuf b;
    ASSERT_EQ(vx_membuf_wrap(&b, storage, sizeof storage, 4, 6, 0), VX_SUCCESS);
    EXPECT_EQ(vx_membuf_remove(&b, c.offset, c.n), c.rc) << c.offset << "," << c.n;
    EXPECT_EQ(Used(&b), c.left) << c.offset << "," << c.n;
    EXPECT_EQ(b.start, 4 + c.start_shift) << c.offset << "," << c.n;
    if (c.rc == VX_SUCCESS) {
      // Every position of the old range that is no longer in use reads 0xED.
      for (size_t i = 4; i < 10; ++i) {
        if (i < b.start || i >= b.end) {
          EXPECT_EQ(storage[i], 0xED) << c.offset << "," << c.n << " @" << i;
        }
      }
    }
  }
}

// Each rejected call has start plus length beyond the storage, an overflowing length, a null
// pointer with a nonzero size or length, or flag bit 8. All zeros with a null pointer, and start
// at the very end with no used bytes, are accepted, and the flags given are stored as they are.
TEST(Membuf, WrapRejectsRangesOutsideTheStorage) {
  uint8_t storage[8];
  vx_membuf b;
  EXPECT_EQ(vx_membuf_wrap(&b, storage, 8, 6, 3, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, storage, 8, 9, 0, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, storage, 8, 2, SIZE_MAX, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, nullptr, 0, 0, 1, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, nullptr, 8, 0, 0, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, storage, 8, 0, 0, 8), VX_EINVAL);
  EXPECT_EQ(vx_membuf_wrap(&b, nullptr, 0, 0, 0, 0), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_wrap(&b, storage, 8, 8, 0, 7), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_get_flags(&b), 7u);
}

// The second argument of set_flags is set and the third cleared: unknown bits, or one bit in both,
// fail with VX_EINVAL and leave the flags as they were.
TEST(Membuf, FlagRules) {
  uint8_t storage[8];
  memcpy(storage, "xxSECRET", 8);
  vx_membuf b;
  ASSERT_EQ(vx_membuf_wrap(&b, storage, 8, 2, 6, VX_MEMBUF_FIXED), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_set_flags(&b, 8, 0), VX_EINVAL);
  EXPECT_EQ(vx_membuf_set_flags(&b, 0, 0x10), VX_EINVAL);
  EXPECT_EQ(vx_membuf_set_flags(&b, VX_MEMBUF_NOTSENSITIVE, VX_MEMBUF_NOTSENSITIVE), VX_EINVAL);
  EXPECT_EQ(vx_membuf_get_flags(&b), static_cast<uint32_t>(VX_MEMBUF_FIXED));

  // Owning copies the wrapped storage, same offsets, and wipes the original.
  ASSERT_EQ(vx_membuf_set_flags(&b, VX_MEMBUF_OWNED, VX_MEMBUF_FIXED), VX_SUCCESS);
  EXPECT_EQ(vx_membuf_get_flags(&b), static_cast<uint32_t>(VX_MEMBUF_OWNED));
  EXPECT_NE(b.data, storage);
  EXPECT_EQ(b.start, 2u);
  EXPECT_EQ(Used(&b), "SECRET");
  EXPECT_TRUE(Vacated(storage + 2, 6));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 2), "xx");

  // No longer fixed: it grows.
  ASSERT_EQ(vx_membuf_append(&b, "+more", 5), VX_SUCCESS);
  EXPECT_EQ(Used(&b), "SECRET+more");
  ASSERT_EQ(vx_membuf_set_flags(&b, VX_MEMBUF_NOTSENSITIVE | VX_MEMBUF_FIXED, 0), VX_SUCCESS);
  // The value 7 is OWNED, NOTSENSITIVE and FIXED together, since OWNED was kept and the other two
  // were added.
  EXPECT_EQ(vx_membuf_get_flags(&b), 7u);
  vx_membuf_free(&b);
}

// Free zeroes only the used bytes 2 to 5 of wrapped storage, not the bytes around them, and resets
// the record; with NOTSENSITIVE the storage is left untouched.
TEST(Membuf, FreeZeroesWrappedSensitiveBytesOnly) {
  uint8_t storage[8];
  memcpy(storage, "ab123456", 8);
  vx_membuf b;
  ASSERT_EQ(vx_membuf_wrap(&b, storage, 8, 2, 4, 0), VX_SUCCESS);
  vx_membuf_free(&b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 8), std::string("ab\0\0\0\0" "56", 8));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);

  memcpy(storage, "ab123456", 8);
  ASSERT_EQ(vx_membuf_wrap(&b, storage, 8, 2, 4, VX_MEMBUF_NOTSENSITIVE), VX_SUCCESS);
  vx_membuf_free(&b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 8), "ab123456");
}

// The 5 appended bytes include the terminator, so the detached storage reads as a C string at the
// old start. The caller then owns it and releases it with VX_Free, while the buffer is left empty
// with no flags.
TEST(Membuf, DetachHandsOverTheStorage) {
  vx_membuf b;
  vx_membuf_init(&b);
  ASSERT_EQ(vx_membuf_append(&b, "body", 5), VX_SUCCESS);
  const size_t start = b.start;
  char* storage = static_cast<char*>(vx_membuf_detach(&b));
  ASSERT_NE(storage, nullptr);
  EXPECT_STREQ(storage + start, "body");
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(vx_membuf_length(&b), 0u);
  EXPECT_EQ(vx_membuf_get_flags(&b), 0u);
  VX_Free(storage);
}

// Each call checks that start <= end <= size, even the length getter, and a broken record stops
// the process with a message that names the failed condition, the source file and a line.
TEST(MembufDeathTest, BrokenInvariantStopsTheProcessNamingIt) {
  vx_membuf b;
  vx_membuf_init(&b);
  ASSERT_EQ(vx_membuf_append(&b, "abc", 3), VX_SUCCESS);
  vx_membuf bad = b;
  bad.start = bad.end + 1;
  EXPECT_DEATH(vx_membuf_length(&bad),
               ::testing::AllOf(::testing::HasSubstr("(b)->start <= (b)->end && (b)->end <= (b)->size"),
                                ::testing::HasSubstr("vxpr\\src\\vx_membuf"), ::testing::HasSubstr("line ")));
  bad = b;
  bad.end = bad.size + 1;
  EXPECT_DEATH(vx_membuf_append(&bad, "x", 1), ::testing::HasSubstr("(b)->end <= (b)->size"));
  vx_membuf_free(&b);
}

}  // namespace
