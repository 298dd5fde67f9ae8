// The table of operations behind the public INI calls, one per
// implementation (direct and cached), and the output sink the read
// operations fill.
#ifndef VXPR_VX_INIFILE_IMPL_H
#define VXPR_VX_INIFILE_IMPL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"
#include "vx_inifile_io.h"
#include "vx_inifile_parse.h"

namespace vxini {

// Output of the read operations: the caller's buffer. Appends past the room
// are cut and remembered, so that a value can be returned cut and a list
// can be refused whole. One byte is always kept for the final NUL.
struct IniOut {
  char* data;
  size_t size;   // bytes of data (0: nothing may be stored)
  size_t len = 0;
  bool cut = false;

  IniOut(char* d, size_t n) : data(d), size(n) {}
  void append(const char* p, size_t n) {
    size_t room = size > len + 1 ? size - len - 1 : 0;
    if (n > room) {
      cut = true;
      n = room;
    }
    if (n > 0) memcpy(data + len, p, n);
    len += n;
    if (size > 0) data[len] = '\0';
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void nul() {
    // A list item's NUL: stored only while a further NUL still fits.
    if (len + 2 > size) {
      cut = true;
      return;
    }
    data[len++] = '\0';
    data[len] = '\0';
  }
};

// The twelve slots, in this order. Files are caller names; null counts as "".
struct IniOps {
  int (*get_sections)(const char* file, IniOut* out);
  int (*get_keys)(const char* file, const char* section, IniOut* out);
  int (*get_key_values)(const char* file, const char* section, IniOut* out);
  int (*get_value)(const char* file, const char* section, const char* key, IniOut* out);  // VX_ENOENT
  int (*write)(const char* file, const char* section, const char* key, const char* value);
  int (*clear)();
  int (*flush)(const char* file, int mode);
  int (*configure)(const char* file, int option, int value);
  int (*get_option)(const char* file, int option);
  int (*configure_codec)(const char* file, uint32_t flags, const IniCodec* codec);
  int (*get_codec)(const char* file, IniCodecStored* out);  // VX_ENOENT when none
  int number;  // 1 direct, 2 cached
};

const IniOps* IniOpsDirect();
const IniOps* IniOpsCached();
// The table in use (cached unless switched).
const IniOps* IniOpsCurrent();

// The cache's occupancy, for tests of the tier limits: entries per tier
// (0 dirty, 1 cold, 2 warm, 3 hot) and entries in the files table.
void IniCacheCounts(size_t tiers[4], size_t* entries);

// Flush modes.
enum : int {
  INI_FLUSH_WRITE = 1,
  INI_FLUSH_DISCARD = 2,
  INI_FLUSH_DROP = 4,
};

}  // namespace vxini

#endif
