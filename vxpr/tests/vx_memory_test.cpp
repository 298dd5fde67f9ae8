/*
 * Tests the allocator: zero-byte requests share one marker address, blocks report their requested
 * size and come zero-filled, and resizes either round to multiples of 4 or keep the exact size
 * when the block was made with VX_MEM_NOWIPE. Failures return null and send a trace record of the
 * alloc type. The MemoryFailure fixture registers a Recorder as trace handler in SetUp and removes
 * it in TearDown, so each failure test sees only its own records.
 */
#include "vxpr/vx_memory.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxpr/vx_trace.h"

namespace {

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// The marker is returned whatever the flags, so a zero-byte request never allocates.
TEST(Memory, ZeroByteRequestsShareAMarkerThatNeedsNoFree) {
  void* a = VX_Malloc(0);
  void* b = VX_MallocFlags(0, VX_MEM_ZERO | VX_MEM_NOWIPE);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, static_cast<void*>(VX_MemZeroSize));
  EXPECT_EQ(VX_MemSize(a), 0u);
  VX_Free(a);  // does nothing; a second free of the same marker is fine too
  VX_Free(a);

  // Resizing the marker gives a real, zero-filled block; resizing a real
  // block to 0 gives the marker back.
  char* p = static_cast<char*>(VX_Realloc(a, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), a);
  EXPECT_EQ(VX_MemSize(p), 10u);
  EXPECT_TRUE(AllZero(p, 10));
  memcpy(p, "0123456789", 10);
  EXPECT_EQ(VX_Realloc(p, 0), static_cast<void*>(VX_MemZeroSize));
}

TEST(Memory, BlockKeepsItsRequestedSizeAndIsZeroFilled) {
  for (size_t n : {1u, 7u, 13u, 4096u, 100000u}) {
    void* p = VX_Malloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VX_MemSize(p), n);
    EXPECT_TRUE(AllZero(p, n)) << n;
    memset(p, 0xA5, n);
    VX_Free(p);
  }
  void* c = VX_Calloc(3, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(VX_MemSize(c), 15u);
  EXPECT_TRUE(AllZero(c, 15));
  VX_Free(c);
  EXPECT_EQ(VX_MemSize(nullptr), 0u);
  VX_Free(nullptr);
}

// Default resizes round the size up to a multiple of 4 and return the same block only when the
// rounded size equals the current one: 11 and 3 give new blocks of 12 and 4, while 9 keeps the
// block of 12.
TEST(Memory, WipingResizeRoundsToFourAndKeepsTheBlockWhenTheSizeMatches) {
  char* p = static_cast<char*>(VX_Malloc(10));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcdefghij", 10);

  // 11 rounds to 12: not the block's 10, so the bytes move to a new block.
  char* q = static_cast<char*>(VX_Realloc(p, 11));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(VX_MemSize(q), 12u);
  EXPECT_EQ(std::string(q, 10), "abcdefghij");
  EXPECT_TRUE(AllZero(q + 10, 2));

  // 9 rounds to 12 as well: same block, untouched.
  EXPECT_EQ(VX_Realloc(q, 9), static_cast<void*>(q));
  EXPECT_EQ(VX_MemSize(q), 12u);

  // Shrinking keeps the common part.
  char* r = static_cast<char*>(VX_Realloc(q, 3));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(VX_MemSize(r), 4u);
  EXPECT_EQ(std::string(r, 3), "abc");
  VX_Free(r);
}

// The NOWIPE flag given at allocation also governs later resizes, which keep the exact sizes 5000
// and 2.
TEST(Memory, NonWipingResizeUsesTheExactSizeAndZeroesTheGrownPart) {
  char* p = static_cast<char*>(VX_MallocFlags(5, VX_MEM_ZERO | VX_MEM_NOWIPE));
  ASSERT_NE(p, nullptr);
  memcpy(p, "hello", 5);
  char* q = static_cast<char*>(VX_Realloc(p, 5000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(VX_MemSize(q), 5000u);
  EXPECT_EQ(std::string(q, 5), "hello");
  EXPECT_TRUE(AllZero(q + 5, 4995));
  q = static_cast<char*>(VX_Realloc(q, 2));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(VX_MemSize(q), 2u);
  EXPECT_EQ(std::string(q, 2), "he");
  VX_Free(q);
}

TEST(Memory, StrdupCopiesTheText) {
  char* s = VX_Strdup("card");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "card");
  // The reported size counts the terminator: 4 letters plus 1.
  EXPECT_EQ(VX_MemSize(s), 5u);
  VX_Free(s);
  char* e = VX_STRDUP("");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "");
  VX_Free(e);
  EXPECT_EQ(VX_Strdup(nullptr), nullptr);
}

// Records what the allocator reports; registered for the length of a test.
struct AllocSeen {
  std::string module, function, file, caller_file, caller_function;
  int level = 0, line = 0, caller_line = 0;
  size_t size = 0;
  const void* old_block = nullptr;
  uint32_t flags = 0;
};

// The registry gets a pointer to base, and Record casts that pointer back to Recorder, which only
// works while base is the first member.
struct Recorder {
  VX_TRACE_HANDLER base;  // first member: the registry calls through it
  std::vector<AllocSeen> seen;
};

// Records of other types are ignored; fields of alloc records are copied into std::string values
// so each entry in seen keeps its own text.
int Record(const VX_TRACEMSG* record, VX_TRACE_HANDLER* self) {
  Recorder* r = reinterpret_cast<Recorder*>(self);
  if (strcmp(record->type->type_name, VX_TRACEMSG_ALLOC) != 0) return VX_SUCCESS;
  const auto* a = reinterpret_cast<const VX_TRACEMSG_ALLOC_T*>(record->type);
  AllocSeen s;
  s.module = record->module;
  s.function = record->function;
  s.file = record->file;
  s.line = record->line;
  s.level = record->level;
  s.size = a->size;
  s.old_block = a->old_block;
  s.flags = a->flags;
  s.caller_file = a->caller_file;
  s.caller_function = a->caller_function;
  s.caller_line = a->caller_line;
  r->seen.push_back(s);
  EXPECT_EQ(std::string(record->tag), "VX_TRACEMSG");
  return VX_SUCCESS;
}

class MemoryFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_.base.fn = Record;
    ASSERT_EQ(VX_TraceHandlerSet(&recorder_.base, "vx_memory_test", 3), VX_SUCCESS);
  }
  void TearDown() override { VX_TraceHandlerSet(nullptr, "vx_memory_test", 6); }
  Recorder recorder_{};
};

TEST_F(MemoryFailure, FailedRequestsReturnNullAndDispatchAnAllocRecord) {
  // The macro call is on the next line, so that line is the one expected as both the record's line
  // and the caller's line.
  const int line = __LINE__ + 1;
  void* p = VX_MALLOC_FLAGS(16, VX_MEM_FAIL);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(recorder_.seen.size(), 1u);
  const AllocSeen& s = recorder_.seen[0];
  EXPECT_EQ(s.module, "vxpr/memory");
  EXPECT_EQ(s.level, 20);
  EXPECT_EQ(s.size, 16u);
  EXPECT_EQ(s.flags, static_cast<uint32_t>(VX_MEM_FAIL));
  EXPECT_EQ(s.old_block, nullptr);
  EXPECT_EQ(s.caller_file, __FILE__);
  EXPECT_EQ(s.caller_function, __func__);
  EXPECT_EQ(s.caller_line, line);
  EXPECT_EQ(s.line, line);

  // Other ways to fail: too large, an overflowing product, the plain form.
  EXPECT_EQ(VX_Malloc(static_cast<size_t>(VX_MEM_MAX) + 1), nullptr);
  EXPECT_EQ(VX_Calloc(SIZE_MAX / 2, 3), nullptr);
  // VX_MEM_FAIL forces the failure even for 0 bytes, so the zero-size marker is not returned.
  EXPECT_EQ(VX_MallocFlags(0, VX_MEM_FAIL | VX_MEM_ZERO), nullptr);  // fails even for 0 bytes
  ASSERT_EQ(recorder_.seen.size(), 4u);
  EXPECT_EQ(recorder_.seen[1].size, static_cast<size_t>(VX_MEM_MAX) + 1);
  EXPECT_EQ(recorder_.seen[1].flags, static_cast<uint32_t>(VX_MEM_DEFAULT));
  EXPECT_EQ(recorder_.seen[1].function, "VX_Malloc");
  EXPECT_EQ(recorder_.seen[2].size, SIZE_MAX);
  EXPECT_EQ(recorder_.seen[3].size, 0u);
}

// A failed resize returns null but leaves the old block valid with its content and size, and the
// record names that block.
TEST_F(MemoryFailure, FailedResizeKeepsTheOldBlockAndNamesIt) {
  char* p = static_cast<char*>(VX_Malloc(8));
  ASSERT_NE(p, nullptr);
  memcpy(p, "keepme!", 8);
  EXPECT_EQ(VX_REALLOC(p, static_cast<size_t>(VX_MEM_MAX) + 4), nullptr);
  ASSERT_EQ(recorder_.seen.size(), 1u);
  EXPECT_EQ(recorder_.seen[0].old_block, p);
  EXPECT_EQ(recorder_.seen[0].size, static_cast<size_t>(VX_MEM_MAX) + 4);
  EXPECT_EQ(recorder_.seen[0].flags, static_cast<uint32_t>(VX_MEM_DEFAULT));
  EXPECT_STREQ(p, "keepme!");
  EXPECT_EQ(VX_MemSize(p), 8u);
  VX_Free(p);
}

// With VX_MEM_ABORT a failure stops the process instead of returning null.
TEST(MemoryDeathTest, AbortFlagStopsTheProcessOnFailure) {
  EXPECT_DEATH(VX_MallocFlags(1, VX_MEM_FAIL | VX_MEM_ABORT), "");
}

}  // namespace
