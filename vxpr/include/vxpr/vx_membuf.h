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

int vx_membuf_init(vx_membuf* b);
int vx_membuf_wrap(vx_membuf* b, void* storage, size_t size, size_t start, size_t length, uint32_t flags);
int vx_membuf_reserve(vx_membuf* b, size_t before, size_t after);
int vx_membuf_commit(vx_membuf* b, size_t n);
int vx_membuf_append(vx_membuf* b, const void* bytes, size_t n);
int vx_membuf_move_start(vx_membuf* b, size_t new_start);
int vx_membuf_consume(vx_membuf* b, size_t n);
int vx_membuf_drop_tail(vx_membuf* b, size_t n);
int vx_membuf_remove(vx_membuf* b, size_t offset, size_t n);
uint8_t* vx_membuf_ptr(vx_membuf* b);        // first used byte ("" when none)
uint8_t* vx_membuf_free_ptr(vx_membuf* b);   // first free byte ("" when none)
size_t vx_membuf_length(const vx_membuf* b);
size_t vx_membuf_room(const vx_membuf* b);
int vx_membuf_set_flags(vx_membuf* b, uint32_t set, uint32_t clear);
uint32_t vx_membuf_get_flags(const vx_membuf* b);
void* vx_membuf_detach(vx_membuf* b);
void vx_membuf_free(vx_membuf* b);

#endif
