// The runtime allocator. Every library of the system allocates through it so
// that memory that held card data is wiped when given back.
#ifndef VXPR_VX_MEMORY_H
#define VXPR_VX_MEMORY_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  VX_MEM_ZERO = 0x1,           // zero-fill the new block
  VX_MEM_WIPE = 0x2,           // wipe on free and when a resize moves the block
  VX_MEM_NOWIPE = 0x4,         // never wipe, even with VX_MEM_WIPE
  VX_MEM_ABORT = 0x20000000,   // abort the process when the allocation fails
  VX_MEM_FAIL = 0x40000000,    // always fail (tests of failure paths)
  VX_MEM_DEFAULT = 0xB,
};

// Requests above this many bytes fail.
inline constexpr size_t VX_MEM_MAX = 0xFFFF8000u;

// A request for 0 bytes returns this shared marker; freeing it does nothing.
extern char VX_MemZeroSize[1];

void* VX_MallocLoc(size_t size, uint32_t flags, const char* file, const char* function, int line);
void* VX_ReallocLoc(void* block, size_t size, const char* file, const char* function, int line);
char* VX_StrdupLoc(const char* text, const char* file, const char* function, int line);

// A failed request (flag VX_MEM_FAIL, a size above VX_MEM_MAX, or no heap
// memory) dispatches a VX_TRACEMSG_ALLOC record of module "vxpr/memory" at
// level 20 with the caller's location, then returns null, or aborts with
// VX_MEM_ABORT.
//
// Resize keeps the block's flags. A null block or the 0-byte marker is
// allocated afresh with the default flags; a new size of 0 frees the block
// and returns the marker. A wiping block (VX_MEM_WIPE without
// VX_MEM_NOWIPE) is never resized by the heap: the size is rounded up to a
// multiple of 4, the same block comes back if that is its size, else the
// bytes move to a new block and the old one is wiped and freed. A zero-fill
// block's grown part reads as zeros.
//
// Plain forms (default flags 0xB: zeroed, wiped on free).
void* VX_Malloc(size_t size);
void* VX_Calloc(size_t count, size_t size);
void* VX_MallocFlags(size_t size, uint32_t flags);
void* VX_Realloc(void* block, size_t size);
void VX_Free(void* block);
size_t VX_MemSize(const void* block);   // requested size of the block (0 for null and the marker)
char* VX_Strdup(const char* text);

#define VX_MALLOC(size) VX_MallocLoc(size, VX_MEM_DEFAULT, __FILE__, __func__, __LINE__)
#define VX_MALLOC_FLAGS(size, flags) VX_MallocLoc(size, flags, __FILE__, __func__, __LINE__)
#define VX_REALLOC(block, size) VX_ReallocLoc(block, size, __FILE__, __func__, __LINE__)
#define VX_STRDUP(text) VX_StrdupLoc(text, __FILE__, __func__, __LINE__)

#endif
