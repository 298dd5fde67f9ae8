// vx_membuf: the runtime's growable byte buffer. Bytes it moves away from are
// overwritten with 0xED unless the buffer is marked not sensitive.
// Invariant, checked by every operation: start <= end <= size.
#ifndef VXPR_VX_MEMBUF_H
#define VXPR_VX_MEMBUF_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  VX_MEMBUF_OWNED = 1,       // the buffer allocated its storage
  VX_MEMBUF_FIXED = 2,       // the storage may not grow
  VX_MEMBUF_NOTSENSITIVE = 4 // bytes need no wiping
};

struct vx_membuf {
  uint8_t* data;
  size_t size;
  size_t start;
  size_t end;
  uint32_t flags;
};

// All operations return VX_EINVAL for a null buffer. Owned storage comes
// from VX_Malloc with the default (wiping) flags.
int vx_membuf_init(vx_membuf* b);
// VX_EINVAL when start + length passes size, storage is null with a nonzero
// size, or flags has bits other than 1, 2 and 4. The record's old content
// is not looked at.
int vx_membuf_wrap(vx_membuf* b, void* storage, size_t size, size_t start, size_t length, uint32_t flags);
int vx_membuf_reserve(vx_membuf* b, size_t before, size_t after);
int vx_membuf_commit(vx_membuf* b, size_t n);
int vx_membuf_append(vx_membuf* b, const void* bytes, size_t n);
int vx_membuf_move_start(vx_membuf* b, size_t new_start);
// Removal: VX_ENODATA when fewer bytes are in use. consume keeps start and
// slides the rest down; remove (offset from the first used byte) closes the
// gap by moving the shorter side. Vacated bytes read 0xED.
int vx_membuf_consume(vx_membuf* b, size_t n);
int vx_membuf_drop_tail(vx_membuf* b, size_t n);
int vx_membuf_remove(vx_membuf* b, size_t offset, size_t n);
uint8_t* vx_membuf_ptr(vx_membuf* b);        // first used byte ("" without storage)
uint8_t* vx_membuf_free_ptr(vx_membuf* b);   // first free byte ("" without storage)
size_t vx_membuf_length(const vx_membuf* b);
size_t vx_membuf_room(const vx_membuf* b);
// VX_EINVAL for bits other than 1, 2, 4 or a bit both set and cleared.
// Setting VX_MEMBUF_OWNED on wrapped storage copies it into an allocation
// of the buffer's own (the wrapped used bytes then read 0xED unless not
// sensitive); clearing it hands the storage back to whoever wrapped it.
int vx_membuf_set_flags(vx_membuf* b, uint32_t set, uint32_t clear);
uint32_t vx_membuf_get_flags(const vx_membuf* b);
// Returns the whole storage (null without storage) and leaves b empty.
void* vx_membuf_detach(vx_membuf* b);
void vx_membuf_free(vx_membuf* b);

#endif
