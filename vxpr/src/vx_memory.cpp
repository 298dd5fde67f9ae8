// The runtime allocator.
//
// Every block is a malloc'd region with a 16-byte header in front that keeps
// the size the caller asked for and the block's flags: the heap's usable size
// is not the requested size, and the flags decide how the block is wiped
// when it is given back or moved. The header keeps the user part aligned as
// malloc's own result is.
#include "vxpr/vx_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxpr/vx_trace.h"

char VX_MemZeroSize[1];

namespace {

constexpr uint32_t kMagic = 0x564D454Du;      // "VMEM": a live runtime block
constexpr uint32_t kMagicFreed = 0x66726565u; // set just before the heap gets it back
constexpr const char kModule[] = "vxpr/memory";
constexpr const char kSource[] = "vxpr\\src\\vx_memory";

// Flags stay with the block (a resize uses them) except VX_MEM_FAIL, which
// belongs to one call only.
constexpr uint32_t kKeptFlags = ~static_cast<uint32_t>(VX_MEM_FAIL);

struct BlockHeader {
  size_t size;      // bytes the caller asked for
  uint32_t flags;   // kKeptFlags of the allocation
  uint32_t magic;   // kMagic while the block is live
};
static_assert(sizeof(BlockHeader) == 16, "header keeps the user part 16-byte aligned");

BlockHeader* HeaderOf(const void* block) {
  BlockHeader* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                                  sizeof(BlockHeader));
  if (h->magic != kMagic) {
    // Not a block of this allocator, or given back twice: a programming
    // error that must not go on to corrupt the heap.
    static const char msg[] = "vxpr/memory: pointer is not a live runtime block\n";
    fwrite(msg, 1, sizeof msg - 1, stderr);
    abort();
  }
  return h;
}

void* UserPart(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

bool Wipes(uint32_t flags) { return (flags & VX_MEM_WIPE) && !(flags & VX_MEM_NOWIPE); }

// Reports a failed allocation or resize and returns null, or stops the
// process when the caller asked for that.
void* Fail(size_t size, const void* old_block, uint32_t flags, const char* file, const char* function,
           int line, const char* operation, int own_line) {
  VX_TRACEMSG_ALLOC_T part{};
  part.head.type_name = VX_TRACEMSG_ALLOC;
  part.head.frame = VX_TraceFrameCurrent();
  part.size = size;
  part.old_block = old_block;
  part.flags = flags;
  part.caller_file = file ? file : "";
  part.caller_function = function ? function : "";
  part.caller_line = line;

  VX_TRACEMSG record{};
  memcpy(record.tag, "VX_TRACEMSG", sizeof record.tag);
  record.type = &part.head;
  record.module = kModule;
  // The record points at the caller when it is known: that is where the
  // failed request was made; the plain forms only know themselves.
  record.function = function ? function : operation;
  record.file = file ? file : kSource;
  record.line = file ? line : own_line;
  record.level = VX_TRACE_LEVEL_EXCEPTION;
  VX_TraceDispatch(&record);

  if (flags & VX_MEM_ABORT) abort();
  return nullptr;
}

void* Allocate(size_t size, uint32_t flags, const char* file, const char* function, int line,
               const char* operation, int own_line) {
  if (flags & VX_MEM_FAIL) return Fail(size, nullptr, flags, file, function, line, operation, own_line);
  if (size == 0) return VX_MemZeroSize;
  if (size > VX_MEM_MAX) return Fail(size, nullptr, flags, file, function, line, operation, own_line);
  void* raw = (flags & VX_MEM_ZERO) ? calloc(1, sizeof(BlockHeader) + size)
                                    : malloc(sizeof(BlockHeader) + size);
  if (!raw) return Fail(size, nullptr, flags, file, function, line, operation, own_line);
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->flags = flags & kKeptFlags;
  h->magic = kMagic;
  return UserPart(h);
}

void Release(void* block) {
  if (!block || block == VX_MemZeroSize) return;
  BlockHeader* h = HeaderOf(block);
  if (Wipes(h->flags)) explicit_bzero(block, h->size);
  h->magic = kMagicFreed;
  free(h);
}

void* Resize(void* block, size_t size, const char* file, const char* function, int line,
             const char* operation, int own_line) {
  if (!block || block == VX_MemZeroSize)
    return Allocate(size, VX_MEM_DEFAULT, file, function, line, operation, own_line);
  BlockHeader* h = HeaderOf(block);
  const uint32_t flags = h->flags;
  if (size == 0) {
    // Same as any 0-byte request: the shared marker. The old block goes
    // back the way a free would give it back.
    Release(block);
    return VX_MemZeroSize;
  }
  if (size > VX_MEM_MAX) return Fail(size, block, flags, file, function, line, operation, own_line);

  const size_t old_size = h->size;
  if (Wipes(flags)) {
    // The heap's own resize may move the bytes and leave the old copy
    // behind unwiped, so a wiping block moves itself.
    const size_t rounded = (size + 3) & ~size_t{3};
    if (rounded == old_size) return block;
    void* raw = (flags & VX_MEM_ZERO) ? calloc(1, sizeof(BlockHeader) + rounded)
                                      : malloc(sizeof(BlockHeader) + rounded);
    if (!raw) return Fail(size, block, flags, file, function, line, operation, own_line);
    BlockHeader* nh = static_cast<BlockHeader*>(raw);
    nh->size = rounded;
    nh->flags = flags;
    nh->magic = kMagic;
    memcpy(UserPart(nh), block, old_size < rounded ? old_size : rounded);
    Release(block);
    return UserPart(nh);
  }

  void* raw = realloc(h, sizeof(BlockHeader) + size);
  if (!raw) return Fail(size, block, flags, file, function, line, operation, own_line);
  BlockHeader* nh = static_cast<BlockHeader*>(raw);
  nh->size = size;
  // A zero-filling block stays zero-filled when it grows.
  if ((flags & VX_MEM_ZERO) && size > old_size) memset(static_cast<char*>(UserPart(nh)) + old_size, 0, size - old_size);
  return UserPart(nh);
}

}  // namespace

void* VX_MallocLoc(size_t size, uint32_t flags, const char* file, const char* function, int line) {
  return Allocate(size, flags, file, function, line, "VX_MallocLoc", __LINE__);
}

void* VX_ReallocLoc(void* block, size_t size, const char* file, const char* function, int line) {
  return Resize(block, size, file, function, line, "VX_ReallocLoc", __LINE__);
}

char* VX_StrdupLoc(const char* text, const char* file, const char* function, int line) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(Allocate(n, VX_MEM_DEFAULT, file, function, line, "VX_StrdupLoc", __LINE__));
  if (copy) memcpy(copy, text, n);
  return copy;
}

void* VX_Malloc(size_t size) {
  return Allocate(size, VX_MEM_DEFAULT, nullptr, nullptr, 0, "VX_Malloc", __LINE__);
}

void* VX_Calloc(size_t count, size_t size) {
  size_t total;
  // An overflowing product is passed on as a size no request may have.
  if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
  return Allocate(total, VX_MEM_DEFAULT, nullptr, nullptr, 0, "VX_Calloc", __LINE__);
}

void* VX_MallocFlags(size_t size, uint32_t flags) {
  return Allocate(size, flags, nullptr, nullptr, 0, "VX_MallocFlags", __LINE__);
}

void* VX_Realloc(void* block, size_t size) {
  return Resize(block, size, nullptr, nullptr, 0, "VX_Realloc", __LINE__);
}

void VX_Free(void* block) { Release(block); }

size_t VX_MemSize(const void* block) {
  if (!block || block == VX_MemZeroSize) return 0;
  return HeaderOf(block)->size;
}

char* VX_Strdup(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(Allocate(n, VX_MEM_DEFAULT, nullptr, nullptr, 0, "VX_Strdup", __LINE__));
  if (copy) memcpy(copy, text, n);
  return copy;
}
