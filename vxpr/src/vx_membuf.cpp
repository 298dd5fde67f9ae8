// vx_membuf: the growable byte buffer.
//
// The used bytes are data[start, end); room before start lets a caller put a
// header in front without moving the body, room after end takes appends.
// Whenever bytes are moved or removed, the places they left are overwritten
// with 0xED (unless the buffer is marked not sensitive), so that card data
// never lingers in a part of the storage the buffer no longer accounts for.
#include "vxpr/vx_membuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"

namespace {

constexpr uint8_t kVacated = 0xED;
constexpr uint32_t kAllFlags = VX_MEMBUF_OWNED | VX_MEMBUF_FIXED | VX_MEMBUF_NOTSENSITIVE;
constexpr const char kSource[] = "vxpr\\src\\vx_membuf";
const uint8_t kEmptyText[1] = {0};

[[noreturn]] void InvariantFailed(int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n",
          "(b)->start <= (b)->end && (b)->end <= (b)->size", kSource, line);
  fflush(stderr);
  abort();
}

// start <= end <= size is what every offset computation below relies on; a
// record that breaks it was corrupted by its caller and cannot be trusted.
#define VX_MEMBUF_CHECK(b)                                                  \
  do {                                                                      \
    if (!((b)->start <= (b)->end && (b)->end <= (b)->size)) InvariantFailed(__LINE__); \
  } while (0)

bool Sensitive(const vx_membuf* b) { return !(b->flags & VX_MEMBUF_NOTSENSITIVE); }

void Vacate(vx_membuf* b, size_t from, size_t n) {
  if (n && Sensitive(b)) memset(b->data + from, kVacated, n);
}

bool RoundUp8(size_t v, size_t* out) {
  if (v > SIZE_MAX - 7) return false;
  *out = (v + 7) & ~size_t{7};
  return true;
}

// Moves the used bytes so that they begin at new_start (the storage is known
// to hold them there) and overwrites the bytes they left.
void MoveUsed(vx_membuf* b, size_t new_start) {
  const size_t len = b->end - b->start;
  const size_t old_start = b->start;
  memmove(b->data + new_start, b->data + old_start, len);
  if (new_start < old_start) {
    const size_t from = new_start + len > old_start ? new_start + len : old_start;
    Vacate(b, from, old_start + len - from);
  } else {
    const size_t to = old_start + len < new_start ? old_start + len : new_start;
    Vacate(b, old_start, to - old_start);
  }
  b->start = new_start;
  b->end = new_start + len;
}

int Reserve(vx_membuf* b, size_t before, size_t after) {
  const size_t len = b->end - b->start;
  const size_t free_after = b->size - b->end;
  if (free_after >= after && b->start >= before) return VX_SUCCESS;

  if (before > SIZE_MAX - len || after > SIZE_MAX - len - before) return VX_ENOMEM;
  if (b->data && before + len + after <= b->size) {
    MoveUsed(b, before);
    return VX_SUCCESS;
  }
  if (b->flags & VX_MEMBUF_FIXED) return VX_ENOBUFS;

  // Grow by an eighth of the current room on each side (at least what was
  // asked), each side a multiple of 8, so that a run of small appends costs
  // few reallocations.
  size_t room_before = b->start + b->start / 8;
  if (room_before < before) room_before = before;
  size_t room_after = free_after + free_after / 8;
  if (room_after < after) room_after = after;
  if (!RoundUp8(room_before, &room_before) || !RoundUp8(room_after, &room_after)) return VX_ENOMEM;
  if (room_before > VX_MEM_MAX || room_after > VX_MEM_MAX || len > VX_MEM_MAX) return VX_ENOMEM;
  const size_t new_size = room_before + len + room_after;
  if (new_size > VX_MEM_MAX) return VX_ENOMEM;

  if ((b->flags & VX_MEMBUF_OWNED) && b->data && room_before == b->start) {
    void* p = VX_ReallocLoc(b->data, new_size, kSource, "vx_membuf_reserve", __LINE__);
    if (!p) return VX_ENOMEM;
    b->data = static_cast<uint8_t*>(p);
    b->size = new_size;
    return VX_SUCCESS;
  }

  uint8_t* p = static_cast<uint8_t*>(VX_MallocLoc(new_size, VX_MEM_DEFAULT, kSource, "vx_membuf_reserve", __LINE__));
  if (!p) return VX_ENOMEM;
  if (len) memcpy(p + room_before, b->data + b->start, len);
  if (b->flags & VX_MEMBUF_OWNED)
    VX_Free(b->data);  // wiped by the allocator
  else if (b->data)
    Vacate(b, b->start, len);  // the caller's storage no longer holds our bytes
  b->data = p;
  b->size = new_size;
  b->start = room_before;
  b->end = room_before + len;
  b->flags |= VX_MEMBUF_OWNED;
  return VX_SUCCESS;
}

bool Overlaps(const vx_membuf* b, const void* bytes, size_t n) {
  if (!b->data || !n) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t lo = reinterpret_cast<uintptr_t>(b->data);
  return p < lo + b->size && lo < p + n;
}

}  // namespace

int vx_membuf_init(vx_membuf* b) {
  if (!b) return VX_EINVAL;
  *b = vx_membuf{};
  return VX_SUCCESS;
}

int vx_membuf_wrap(vx_membuf* b, void* storage, size_t size, size_t start, size_t length, uint32_t flags) {
  if (!b) return VX_EINVAL;
  if (flags & ~kAllFlags) return VX_EINVAL;
  if (start > size || length > size - start) return VX_EINVAL;
  // Missing storage with any size at all would let a later commit or move
  // write through a null pointer.
  if (!storage && size) return VX_EINVAL;
  b->data = static_cast<uint8_t*>(storage);
  b->size = size;
  b->start = start;
  b->end = start + length;
  b->flags = flags;
  return VX_SUCCESS;
}

int vx_membuf_reserve(vx_membuf* b, size_t before, size_t after) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  const int rc = Reserve(b, before, after);
  VX_MEMBUF_CHECK(b);
  return rc;
}

int vx_membuf_commit(vx_membuf* b, size_t n) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  if (n > b->size - b->end) return VX_ENOBUFS;
  b->end += n;
  return VX_SUCCESS;
}

int vx_membuf_append(vx_membuf* b, const void* bytes, size_t n) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  if (!n) return VX_SUCCESS;
  if (!bytes) return VX_EINVAL;

  // Bytes taken from this buffer's own storage would be moved or freed by
  // the growth below; take them aside first.
  void* aside = nullptr;
  if (Overlaps(b, bytes, n)) {
    aside = VX_MallocLoc(n, VX_MEM_DEFAULT, kSource, "vx_membuf_append", __LINE__);
    if (!aside) return VX_ENOMEM;
    memcpy(aside, bytes, n);
    bytes = aside;
  }
  int rc = Reserve(b, 0, n);
  if (rc == VX_SUCCESS) {
    memcpy(b->data + b->end, bytes, n);
    b->end += n;
  }
  VX_Free(aside);
  VX_MEMBUF_CHECK(b);
  return rc;
}

int vx_membuf_move_start(vx_membuf* b, size_t new_start) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  if (new_start > b->start) return VX_ENOBUFS;
  b->start = new_start;
  return VX_SUCCESS;
}

int vx_membuf_consume(vx_membuf* b, size_t n) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  const size_t len = b->end - b->start;
  if (n > len) return VX_ENODATA;
  if (!n) return VX_SUCCESS;
  // The rest slides down to start, so the front keeps its room.
  memmove(b->data + b->start, b->data + b->start + n, len - n);
  b->end -= n;
  Vacate(b, b->end, n);
  return VX_SUCCESS;
}

int vx_membuf_drop_tail(vx_membuf* b, size_t n) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  if (n > b->end - b->start) return VX_ENODATA;
  b->end -= n;
  Vacate(b, b->end, n);
  return VX_SUCCESS;
}

int vx_membuf_remove(vx_membuf* b, size_t offset, size_t n) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  const size_t len = b->end - b->start;
  if (offset > len || n > len - offset) return VX_ENODATA;
  if (!n) return VX_SUCCESS;
  const size_t front = offset;
  const size_t back = len - offset - n;
  // Close the gap by moving the shorter side.
  if (front <= back) {
    memmove(b->data + b->start + n, b->data + b->start, front);
    Vacate(b, b->start, n);
    b->start += n;
  } else {
    memmove(b->data + b->start + offset, b->data + b->start + offset + n, back);
    b->end -= n;
    Vacate(b, b->end, n);
  }
  return VX_SUCCESS;
}

uint8_t* vx_membuf_ptr(vx_membuf* b) {
  if (!b || !b->data) return const_cast<uint8_t*>(kEmptyText);
  VX_MEMBUF_CHECK(b);
  return b->data + b->start;
}

uint8_t* vx_membuf_free_ptr(vx_membuf* b) {
  if (!b || !b->data) return const_cast<uint8_t*>(kEmptyText);
  VX_MEMBUF_CHECK(b);
  return b->data + b->end;
}

size_t vx_membuf_length(const vx_membuf* b) {
  if (!b) return 0;
  VX_MEMBUF_CHECK(b);
  return b->end - b->start;
}

size_t vx_membuf_room(const vx_membuf* b) {
  if (!b) return 0;
  VX_MEMBUF_CHECK(b);
  return b->size - b->end;
}

int vx_membuf_set_flags(vx_membuf* b, uint32_t set, uint32_t clear) {
  if (!b) return VX_EINVAL;
  VX_MEMBUF_CHECK(b);
  if ((set | clear) & ~kAllFlags) return VX_EINVAL;
  if (set & clear) return VX_EINVAL;
  const uint32_t flags = (b->flags | set) & ~clear;

  if ((set & VX_MEMBUF_OWNED) && !(b->flags & VX_MEMBUF_OWNED) && b->data) {
    // Owning means the storage can be resized and freed by us: take a copy
    // of the wrapped storage, the used bytes at the same offsets.
    uint8_t* p = static_cast<uint8_t*>(VX_MallocLoc(b->size, VX_MEM_DEFAULT, kSource, "vx_membuf_set_flags", __LINE__));
    if (!p) return VX_ENOMEM;
    const size_t len = b->end - b->start;
    if (len) memcpy(p + b->start, b->data + b->start, len);
    b->flags = flags;
    Vacate(b, b->start, len);
    b->data = p;
    return VX_SUCCESS;
  }
  b->flags = flags;
  return VX_SUCCESS;
}

uint32_t vx_membuf_get_flags(const vx_membuf* b) {
  if (!b) return 0;
  VX_MEMBUF_CHECK(b);
  return b->flags & kAllFlags;
}

void* vx_membuf_detach(vx_membuf* b) {
  if (!b) return nullptr;
  VX_MEMBUF_CHECK(b);
  void* storage = b->data;
  *b = vx_membuf{};
  return storage;
}

void vx_membuf_free(vx_membuf* b) {
  if (!b) return;
  VX_MEMBUF_CHECK(b);
  if (b->flags & VX_MEMBUF_OWNED) {
    // Owned storage always comes from VX_Malloc with the default flags,
    // which wipe on free.
    VX_Free(b->data);
  } else if (b->data && Sensitive(b)) {
    explicit_bzero(b->data + b->start, b->end - b->start);
  }
  *b = vx_membuf{};
}
