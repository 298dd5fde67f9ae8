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

// Plain forms (default flags 0xB: zeroed, wiped on free).
void* VX_Malloc(size_t size);
void* VX_Calloc(size_t count, size_t size);
void* VX_MallocFlags(size_t size, uint32_t flags);
void* VX_Realloc(void* block, size_t size);
void VX_Free(void* block);
size_t VX_MemSize(const void* block);   // requested size of the block
char* VX_Strdup(const char* text);

#define VX_MALLOC(size) VX_MallocLoc(size, VX_MEM_DEFAULT, __FILE__, __func__, __LINE__)
#define VX_MALLOC_FLAGS(size, flags) VX_MallocLoc(size, flags, __FILE__, __func__, __LINE__)
#define VX_REALLOC(block, size) VX_ReallocLoc(block, size, __FILE__, __func__, __LINE__)
#define VX_STRDUP(text) VX_StrdupLoc(text, __FILE__, __func__, __LINE__)

#endif
