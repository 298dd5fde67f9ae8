// The runtime's file object: one record for every kind of open file, with a
// table of operations chosen at open.
//
// Kinds:
//  - handle: opened without a file descriptor for the caller; reads and
//    writes go straight to the system, positioned I/O uses pread/pwrite;
//  - descriptor: the caller asked for a descriptor and no buffering (0x10);
//  - stream: a standard buffered stream over the descriptor (0x20, the
//    default whenever a descriptor is asked for); switching between reading
//    and writing inserts the seek such streams require;
//  - runtime stream (0x40): the runtime's own read-ahead / write-behind
//    buffer with line reading; pending writes are flushed before any seek.
// A file object is used by one thread at a time; it is valid between a
// successful VX_FileOpen and VX_FileClose (the marker says which).
#ifndef VXPR_VX_FILE_H
#define VXPR_VX_FILE_H

#include <cstddef>
#include <cstdint>

// Open flags: access in the low four bits, disposition in the next four.
enum : uint32_t {
  VX_FILE_READ = 0x2,
  VX_FILE_WRITE = 0x4,
  VX_FILE_RDWR = 0x6,
  VX_FILE_CREATE_NEW = 0x30,     // create, fail with VX_EEXIST if it exists
  VX_FILE_CREATE_ALWAYS = 0x50,  // create or truncate
  VX_FILE_OPEN_EXISTING = 0x60,
  VX_FILE_OPEN_ALWAYS = 0x90,    // open or create
};

// Option flags (VX_FILE_OPTIONS.flags).
enum : uint32_t {
  VX_FOPT_NOBUFFER = 0x10,
  VX_FOPT_STREAM = 0x20,
  VX_FOPT_VXSTREAM = 0x40,
  VX_FOPT_BUF_FILESIZE = 0x100,  // buffer as large as the file
  VX_FOPT_BUF_SIZE = 0x200,      // buffer of buffer_size bytes
  VX_FOPT_SEQUENTIAL = 0x8000000,
  VX_FOPT_RANDOM = 0x10000000,
};

// Sharing values (VX_FILE_OPTIONS.sharing). Recorded only: this platform has
// no sharing modes, so nothing is refused for them.
enum : uint32_t {
  VX_FSHARE_ALL = 0,          // (or 8) others may read, write and delete
  VX_FSHARE_WRITE_DELETE = 2,
  VX_FSHARE_READ_DELETE = 4,
  VX_FSHARE_DELETE = 6,
};

// Buffer sizes: 512 unless a size flag says otherwise, never above 256 KiB.
inline constexpr uint32_t VX_FILE_BUF_DEFAULT = 512;
inline constexpr uint32_t VX_FILE_BUF_MAX = 0x40000;

struct VX_FILE_OPTIONS {
  uint32_t buffer_size;
  uint32_t flags;      // VX_FOPT_*
  uint32_t sharing;    // VX_FSHARE_*
  int want_fd;         // non-zero: the caller wants a file descriptor
};

struct VX_FILE;

// Operation table of one kind. Every entry returns a runtime code.
struct VX_FILE_OPS {
  int (*close)(VX_FILE* f);
  int (*flush)(VX_FILE* f, int mode);
  int (*read)(VX_FILE* f, void* buf, size_t size, size_t* got);
  int (*read_at)(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got);
  int (*seek)(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos);
  int (*pos_size)(VX_FILE* f, int64_t* pos, int64_t* size);
  int (*set_size)(VX_FILE* f, int64_t size);
  int (*write)(VX_FILE* f, const void* buf, size_t size);
  int (*write_at)(VX_FILE* f, const void* buf, size_t size, int64_t offset);
  int (*read_line)(VX_FILE* f, char* buf, size_t size, size_t* length);
};

inline constexpr uint32_t VX_FILE_MARKER = 0x454C4946u;  // "FILE"

struct VX_FILE {
  uint32_t marker;          // VX_FILE_MARKER while open, 0 otherwise
  int fd;                   // descriptor given to the caller, or -1
  void* buffer;             // FILE* or the runtime stream, or null
  int handle;               // the system's open file (a descriptor here)
  const VX_FILE_OPS* ops;
  uint32_t open_flags;      // as given to VX_FileOpen
};

// Process-wide default options, used when VX_FileOpen gets none. Setting them
// belongs at start-up, before other threads open files.
void VX_FileOptionsDefault(VX_FILE_OPTIONS* out);
void VX_FileOptionsSetDefault(const VX_FILE_OPTIONS* options);

// Opens path (resolved as vx_path.h describes). A system refusal that is a
// sharing violation is tried at most 6 times with pauses of 64, 128, 256,
// 512 and 1024 ms between tries; the last one gives
// VX_ERROR_SHARING_VIOLATION. Bad flags: VX_EINVAL. On failure f is left
// invalid.
int VX_FileOpen(VX_FILE* f, const char* path, uint32_t flags, const VX_FILE_OPTIONS* options);

// Closes and invalidates f; the first failure (e.g. of the final flush) is
// returned, and the file is closed in any case.
int VX_FileClose(VX_FILE* f);

enum : int {
  VX_FILE_FLUSH_BUFFER = 0,  // hand buffered bytes to the system
  VX_FILE_FLUSH_SYNC = 1,    // and wait until the system has them on disk
};
int VX_FileFlush(VX_FILE* f, int mode);

// Reads up to size bytes; fewer only at the end of the file (0 there).
int VX_FileRead(VX_FILE* f, void* buf, size_t size, size_t* got);
// Writes all size bytes or fails.
int VX_FileWrite(VX_FILE* f, const void* buf, size_t size);
// Positioned I/O; the file position is not moved. A read past the end gives
// 0 bytes and VX_SUCCESS. Negative offsets are VX_EINVAL.
int VX_FileReadAt(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got);
int VX_FileWriteAt(VX_FILE* f, const void* buf, size_t size, int64_t offset);
// origin 0 start, 1 current, 2 end; new_pos may be null.
int VX_FileSeek(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos);
int VX_FilePosSize(VX_FILE* f, int64_t* pos, int64_t* size);
// Growing writes zeros (so a full disk shows now, not at a later write);
// shrinking cuts the file. The position is not moved.
int VX_FileSetSize(VX_FILE* f, int64_t size);
// One line into buf, its '\n' included when present, NUL-terminated; length
// gets the bytes stored. VX_FINISHED at the end of the file. A line longer
// than size - 1 gives its first size - 1 bytes and VX_ERANGE, and the next
// call goes on with the rest. Stream kinds only (VX_EOPNOTSUPP otherwise).
int VX_FileReadLine(VX_FILE* f, char* buf, size_t size, size_t* length);

// A second, unbuffered file object for the same open file (it shares the
// position and byte-range locks of the original). Pending writes of f are
// handed to the system first. dst has a descriptor when f has one.
int VX_FileDuplicate(VX_FILE* f, VX_FILE* dst);

// Fault injection for tests. The hook runs before each system attempt of an
// open or a rename; a non-zero result (a runtime code) is taken as that
// attempt's result without calling the system. attempt counts from 1.
enum : int { VX_FILE_HOOK_OPEN = 1, VX_FILE_HOOK_RENAME = 2 };
typedef int (*VX_FileFaultHook)(int operation, const char* path, int attempt);
void VX_FileFaultHookSet(VX_FileFaultHook hook);
// Used by the runtime's own file operations: the hook's answer, or 0.
int VX_FileFaultCheck(int operation, const char* path, int attempt);

#endif
