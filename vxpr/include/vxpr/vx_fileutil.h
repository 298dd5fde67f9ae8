// Operations on paths: status and identity, directory walks, directory
// chains, rename, delete, temporary files and copy.
// Every path goes through VX_PathResolve (vx_path.h).
#ifndef VXPR_VX_FILEUTIL_H
#define VXPR_VX_FILEUTIL_H

#include <cstddef>
#include <cstdint>
#include <dirent.h>

#include "vxpr/vx_file.h"
#include "vxpr/vx_path.h"

// ---- status ----

enum : uint32_t {
  // Request flags.
  VX_STAT_DIRENTRY = 0x20,   // directory-entry data (times, size, attributes, kind)
  VX_STAT_IDENTITY = 0x80,   // also the identity
  // Bits of VX_FILE_STATUS.mask: which parts are filled.
  VX_STAT_HAS_TIMES = 0x1,
  VX_STAT_HAS_SIZE = 0x2,
  VX_STAT_HAS_ATTRIBUTES = 0x4,
  VX_STAT_HAS_KIND = 0x8,
  VX_STAT_HAS_IDENTITY = 0x80,
};

enum : int { VX_ENTRY_OTHER = 0, VX_ENTRY_FILE = 1, VX_ENTRY_DIRECTORY = 2 };

// Attribute bits, in the values the switch's files were made with.
enum : uint32_t {
  VX_ATTR_READONLY = 0x1,
  VX_ATTR_HIDDEN = 0x2,       // name begins with '.'
  VX_ATTR_DIRECTORY = 0x10,
  VX_ATTR_NORMAL = 0x80,      // none of the others
};

// Times are nanoseconds since 1970-01-01 UTC. Creation is the birth time
// where the file system records it, else the last status change.
struct VX_FILE_STATUS {
  uint32_t mask;
  uint32_t attributes;
  int kind;
  int64_t size;
  int64_t creation_ns;
  int64_t access_ns;
  int64_t write_ns;
  // Identity: the same file has the same identity for as long as it exists.
  // On this platform it is derived from device and inode, both kept below.
  uint64_t identity;
  uint64_t device;
  uint64_t inode;
};

int VX_FileStatus(const char* path, uint32_t flags, VX_FILE_STATUS* out);
int VX_FileStatusOpen(VX_FILE* f, uint32_t flags, VX_FILE_STATUS* out);

// ---- directory walks ----

enum : uint32_t {
  VX_DIRWALK_SKIP_DIRS = 0x1,    // leave out subdirectories
  VX_DIRWALK_SKIP_FILES = 0x2,   // leave out everything but subdirectories
};

struct VX_DIRWALK {
  uint32_t marker;
  DIR* dir;
  uint32_t options;
  char directory[VX_PATH_MAX];  // resolved
  char pattern[VX_PATH_MAX];
  char name[256];               // current entry
};

// Pattern: '*' and '?' wildcards matched without regard to ASCII case; null
// or "" means every entry. A pattern with a '/' or '\' is VX_EINVAL. "." and
// ".." are never returned.
int VX_DirWalkOpen(VX_DIRWALK* w, const char* directory, uint32_t options, const char* pattern);
// Next matching entry: *name points into w (valid until the next call);
// status, when given, is filled as VX_FileStatus with flags would.
// VX_FINISHED after the last entry (and at once when nothing matches).
int VX_DirWalkNext(VX_DIRWALK* w, const char** name, uint32_t status_flags, VX_FILE_STATUS* status);
int VX_DirWalkClose(VX_DIRWALK* w);

// ---- directories ----

int VX_DirCreate(const char* path);
// Examines every prefix of path that ends at a separator and creates the
// missing ones, in order: "a/b/c/" makes a, a/b and a/b/c; "a/b/c" makes a
// and a/b (the last component is taken to be a file's name). A prefix that
// exists but is not a directory stops it with VX_ENOTDIR, leaving the levels
// already made.
int VX_DirCreateChain(const char* path);
int VX_DirRemove(const char* path);

// ---- rename, delete, copy ----

enum : uint32_t {
  VX_RENAME_REPLACE = 0x1,     // replace an existing target
  VX_RENAME_COPY_ALLOWED = 0x2 // across file systems: copy then delete
};
// Without VX_RENAME_REPLACE an existing target is never touched (VX_EEXIST).
// Refusals by access or sharing are tried 7 more times, 16 ms doubling.
int VX_FileRename(const char* from, const char* to, uint32_t flags);

enum : uint32_t { VX_DELETE_PLAIN = 0x1 };
// Deletes the name at once, even while other processes hold the file open;
// they keep their open file until they close it.
int VX_FileDelete(const char* path, uint32_t flags);

// Copies from to to: the target is written under a temporary name and moved
// into place, so it is never seen half written. fail_if_exists: VX_EEXIST
// when the target exists.
int VX_FileCopy(const char* from, const char* to, int fail_if_exists);

// ---- temporary files ----

// Characters of random names (63 of them, each drawn with equal chance).
inline constexpr char VX_FILE_NAME_CHARS[] =
    "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Creates a new file named prefix + n_random characters (0 means 5) + suffix
// in directory, else in the directory of neighbour, else in ".". name gets
// the path (directory + "/" + name); its size must leave 3 bytes spare after
// the NUL (else VX_ENAMETOOLONG). With f the file stays open for writing in
// f (options apply); without, it is closed at once and only the name is
// reserved. prefix and suffix may be null.
int VX_FileTemp(VX_FILE* f, const VX_FILE_OPTIONS* options, char* name, size_t name_size,
                const char* directory, const char* neighbour, const char* prefix, int n_random,
                const char* suffix);

#endif
