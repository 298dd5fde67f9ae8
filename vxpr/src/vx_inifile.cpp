// Public INI operations: argument rules, defaults and list forms, on top of
// whichever implementation the table currently points to.
#include "vxpr/vx_inifile.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"
#include "vx_inifile_impl.h"

namespace vxini {

namespace {

// Switching belongs at start-up, before other threads use the service; the
// atomic only keeps a late switch from being a data race.
std::atomic<const IniOps*> g_ops{nullptr};

}  // namespace

// Returns the table a switch stored, or the cached table while none has been stored; the acquire
// load pairs with the release stores in VX_InifileConfigurePath.
const IniOps* IniOpsCurrent() {
  const IniOps* ops = g_ops.load(std::memory_order_acquire);
  return ops != nullptr ? ops : IniOpsCached();
}

}  // namespace vxini

using namespace vxini;

namespace {

constexpr const char kModule[] = "vxpr/inifile";
constexpr const char kSource[] = "vxpr\\src\\vx_inifile";

// Goes through IniOut, so the default is cut to size - 1 bytes and NUL-terminated; with size 4 and
// "hello" the buffer holds "hel" and 3 is returned.
uint32_t CopyDefault(const char* def, char* buffer, uint32_t size) {
  IniOut out(buffer, size);
  out.append(def, strlen(def));
  return uint32_t(out.len);
}

}  // namespace

// With both section and key it reads one value; with a null section it lists the sections, and
// with a null key it lists that section's keys, as NUL-separated names.
uint32_t VX_InifileGetString(const char* section, const char* key, const char* def, char* buffer,
                             uint32_t size, const char* file) {
  VX_FRAME(kModule, "VX_InifileGetString", kSource);
  if (def == nullptr) def = "";
  if (file == nullptr) file = "";
  if (buffer == nullptr || size == 0) return 0;
  const IniOps* ops = IniOpsCurrent();
  IniOut out(buffer, size);
  if (section != nullptr && key != nullptr) {
    int rc = ops->get_value(file, section, key, &out);
    // A value cut to fit is still returned, with its cut length; a missing key or any other
    // failure gives the default instead.
    if (rc == VX_SUCCESS || (rc == VX_ERANGE && out.cut)) return uint32_t(out.len);
    return CopyDefault(def, buffer, size);
  }
  // Leaves an empty string in the buffer in case the list operation stores nothing.
  buffer[0] = '\0';
  int rc = section == nullptr ? ops->get_sections(file, &out) : ops->get_keys(file, section, &out);
  if (rc != VX_SUCCESS || out.cut) {
    // A list that does not fit is not given at all.
    buffer[0] = '\0';
    // The second NUL turns the buffer into an empty list, written only when the buffer has room
    // for it.
    if (size > 1) buffer[1] = '\0';
    return 0;
  }
  // The index is in range because IniOut always keeps one byte free for the final NUL.
  buffer[out.len] = '\0';
  return uint32_t(out.len);
}

// Parameters are keys of the section with the empty name; a null key gives the default instead of
// listing those keys.
uint32_t VX_InifileReadParamString(const char* key, const char* def, char* buffer, uint32_t size,
                                   const char* file) {
  VX_FRAME(kModule, "VX_InifileReadParamString", kSource);
  if (key == nullptr) {
    if (buffer != nullptr && size > 0) return CopyDefault(def != nullptr ? def : "", buffer, size);
    return 0;
  }
  return VX_InifileGetString("", key, def, buffer, size, file);
}

// Only an optional sign followed by digits is accepted; an empty or signless-empty value, any
// other character, or a value too long for the 20-byte buffer (reported as not VX_SUCCESS) gives
// def.
int32_t VX_InifileGetInt(const char* section, const char* key, int32_t def, const char* file) {
  VX_FRAME(kModule, "VX_InifileGetInt", kSource);
  if (section == nullptr || key == nullptr) return def;
  char buf[20];
  IniOut out(buf, sizeof buf);
  if (IniOpsCurrent()->get_value(file != nullptr ? file : "", section, key, &out) != VX_SUCCESS) return def;
  const char* p = buf;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p == '\0') return def;
  int64_t v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return def;
    v = v * 10 + (*p - '0');
    // Allowing one past INT32_MAX lets "-2147483648" through to become INT32_MIN; "2147483648"
    // also passes here but is rejected below.
    if (v > int64_t(INT32_MAX) + 1) return def;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return def;
  return int32_t(v);
}

// Returns 1 on success and 0 otherwise; a null value or key is passed on, and the table's write
// takes those as removing the key or the section.
int VX_InifileWriteString(const char* section, const char* key, const char* value, const char* file) {
  VX_FRAME(kModule, "VX_InifileWriteString", kSource);
  return IniOpsCurrent()->write(file != nullptr ? file : "", section, key, value) == VX_SUCCESS;
}

int VX_InifileWriteParamString(const char* key, const char* value, const char* file) {
  VX_FRAME(kModule, "VX_InifileWriteParamString", kSource);
  if (key == nullptr) return 0;  // the empty section is never removed as a whole here
  return IniOpsCurrent()->write(file != nullptr ? file : "", "", key, value) == VX_SUCCESS;
}

int VX_InifileWriteInt(const char* section, const char* key, int32_t value, const char* file) {
  VX_FRAME(kModule, "VX_InifileWriteInt", kSource);
  if (key == nullptr) return 0;
  // 16 bytes hold the longest value, "-2147483648", and its NUL.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return IniOpsCurrent()->write(file != nullptr ? file : "", section, key, text) == VX_SUCCESS;
}

int VX_InifileRemoveKey(const char* section, const char* key, const char* file) {
  VX_FRAME(kModule, "VX_InifileRemoveKey", kSource);
  if (key == nullptr) return 0;
  return IniOpsCurrent()->write(file != nullptr ? file : "", section, key, nullptr) == VX_SUCCESS;
}

int VX_InifileRemoveSection(const char* section, const char* file) {
  VX_FRAME(kModule, "VX_InifileRemoveSection", kSource);
  return IniOpsCurrent()->write(file != nullptr ? file : "", section, nullptr, nullptr) == VX_SUCCESS;
}

int VX_InifileConfigurePath(const char* file, int option, int value) {
  VX_FRAME(kModule, "VX_InifileConfigurePath", kSource);
  if (file == nullptr) file = "";
  // Switching the implementation is global, so it takes no file name; 1 selects direct and 2
  // selects cached.
  if (option == VX_INIOPT_IMPLEMENTATION) {
    if (*file != '\0') return VX_EINVAL;
    if (value == 1) {
      g_ops.store(IniOpsDirect(), std::memory_order_release);
    } else if (value == 2) {
      g_ops.store(IniOpsCached(), std::memory_order_release);
    } else {
      return VX_EINVAL;
    }
    return VX_SUCCESS;
  }
  // The prefix bit is masked off only for the check; the option is passed to configure with the
  // bit still set.
  int base = int(uint32_t(option) & ~VX_INIOPT_PREFIX);
  if (base != VX_INIOPT_DEFERRED && base != VX_INIOPT_CHANGECHECK) return VX_EINVAL;
  if (value != VX_INIOPT_OFF && value != VX_INIOPT_ON && value != VX_INIOPT_DEFAULT) return VX_EINVAL;
  return IniOpsCurrent()->configure(file, option, value);
}

int VX_InifileConfigureCodecV1(const char* file, uint32_t flags, const IniCodec* codec) {
  VX_FRAME(kModule, "VX_InifileConfigureCodecV1", kSource);
  // Only 0 or the prefix bit alone is accepted as flags.
  if (flags != 0 && flags != VX_INIOPT_PREFIX) return VX_EINVAL;
  return IniOpsCurrent()->configure_codec(file != nullptr ? file : "", flags, codec);
}
