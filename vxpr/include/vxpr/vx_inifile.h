// The runtime's INI service: named values in sections of text files, with a
// process-wide cache of parsed files (the default) or a direct reader that
// parses the file on every call. Both stand behind one table of operations
// and give the same results through the public calls below.
//
// Strings are NUL-terminated; a file is named by its path, matched without
// regard to ASCII case; section and key names likewise. Texts are 8-bit and
// never converted.
#ifndef VXPR_VX_INIFILE_H
#define VXPR_VX_INIFILE_H

#include <cstddef>
#include <cstdint>

#include "vxpr/vx_membuf.h"

// Option numbers of VX_InifileConfigurePath.
enum : int {
  VX_INIOPT_DEFERRED = 1,          // 1 off (default), 2 on, 255 back to default
  VX_INIOPT_CHANGECHECK = 2,       // 1 off, 2 on (default), 255 back to default;
                                   // cached only: 3 / 4 index comparison on / off
  VX_INIOPT_IMPLEMENTATION = 0x7FFF,  // empty file only: 1 direct, 2 cached
};
enum : uint32_t {
  VX_INIOPT_PREFIX = 0x40000000u,  // the option entry applies to every file whose name begins with it
};
enum : int {
  VX_INIOPT_OFF = 1,
  VX_INIOPT_ON = 2,
  VX_INIOPT_INDEX_ON = 3,
  VX_INIOPT_INDEX_OFF = 4,
  VX_INIOPT_DEFAULT = 255,
};

// Codec hook: keeps a file in a transformed form on disk. The transform
// appends the transformed bytes of in to out and returns 0 or an error code;
// it serves both directions, so it must be its own inverse. codec points to
// the runtime's stored copy of the caller's record.
struct IniCodec;
typedef int (*IniCodecTransform)(const IniCodec* codec, vx_membuf* out, vx_membuf* in, const char* file);

// The caller's record: reserved word, transform, four words of caller data
// (for example an 8-byte key). The transform address is widened to 8 bytes.
struct IniCodec {
  uint32_t reserved;              // 0
  IniCodecTransform transform;
  uint32_t data[4];
};
static_assert(sizeof(IniCodec) == 32, "IniCodec: word, pad, 8-byte address, four words");
static_assert(offsetof(IniCodec, transform) == 8, "IniCodec transform offset");
static_assert(offsetof(IniCodec, data) == 16, "IniCodec data offset");

// Coded files larger than this are refused with VX_ERANGE.
inline constexpr size_t VX_INICODEC_MAX = 0xA00000;

// Reads. A null default counts as empty, a null file as the empty name.
// Section null: the list of section names; key null: the list of the
// section's key names (each name NUL-ended, the list ended by one more NUL;
// the result is its length without that last NUL; 0 when it does not fit).
// A value that does not fit is cut to size - 1 characters. Missing values
// and every failure give the default. Result: characters stored, no NUL.
uint32_t VX_InifileGetString(const char* section, const char* key, const char* def, char* buffer,
                             uint32_t size, const char* file);
uint32_t VX_InifileReadParamString(const char* key, const char* def, char* buffer, uint32_t size,
                                   const char* file);
// Base-10 value with an optional sign; anything else gives def.
int32_t VX_InifileGetInt(const char* section, const char* key, int32_t def, const char* file);

// Writes: nonzero on success, 0 on failure.
int VX_InifileWriteString(const char* section, const char* key, const char* value, const char* file);
int VX_InifileWriteParamString(const char* key, const char* value, const char* file);
int VX_InifileWriteInt(const char* section, const char* key, int32_t value, const char* file);
int VX_InifileRemoveKey(const char* section, const char* key, const char* file);
int VX_InifileRemoveSection(const char* section, const char* file);

// Options (see the enumerations above): 0 or VX_EINVAL. option may carry
// VX_INIOPT_PREFIX.
int VX_InifileConfigurePath(const char* file, int option, int value);
// flags 0 or VX_INIOPT_PREFIX; a null codec removes the file's codec.
int VX_InifileConfigureCodecV1(const char* file, uint32_t flags, const IniCodec* codec);

#endif
