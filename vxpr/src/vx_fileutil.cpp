// Path operations: status, directory walks and chains, rename, delete,
// temporary files and copy.
#include "vxpr/vx_fileutil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_random.h"
#include "vxpr/vx_string.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModule = "vxpr/file";
#define UTIL_FRAME(fn) VX_FRAME(kModule, fn, "vxpr\\src\\vx_fileutil")
#define UTIL_SYSFAIL(fn, call, err) VX_SYSFAIL(kModule, fn, call, err)

constexpr uint32_t kWin32SharingViolation = 32;
constexpr uint32_t kDirWalkMarker = 0x524C4B57u;  // "WKLR"

// Sleeps for ms milliseconds by polling an empty descriptor set, so the rename retries below can
// back off without a timer.
void PauseMs(int ms) { poll(nullptr, 0, ms); }

// Flattens a statx time to nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
int64_t Ns(const statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Device and inode folded into 64 bits: exact while the inode fits 40 bits
// and the device 24 (every local file system the switch runs on), a mix of
// both otherwise.
uint64_t Identity(uint64_t dev, uint64_t ino) {
  // Example: device 0x803 and inode 12 both fit, giving (0x803 << 40) | 12, which is unique per
  // file; larger values are multiplied and XORed, so two files may then collide.
  if (ino < (1ull << 40) && dev < (1ull << 24)) return (dev << 40) | ino;
  return ino ^ (dev * 0x9E3779B97F4A7C15ull);
}

// Resets *out first, so fields not set here read as zero. With no attribute bit set, attributes
// becomes VX_ATTR_NORMAL. Example: a regular file ".profile" with mode 0444 gets READONLY |
// HIDDEN. Creation time falls back to the change time when the file system returned no birth time
// in stx_mask. The device number is major in the high 32 bits and minor in the low 32.
void FillStatus(const struct statx& sx, const char* name, uint32_t flags, VX_FILE_STATUS* out) {
  *out = VX_FILE_STATUS{};
  bool dir = S_ISDIR(sx.stx_mode);
  out->kind = dir ? VX_ENTRY_DIRECTORY : S_ISREG(sx.stx_mode) ? VX_ENTRY_FILE : VX_ENTRY_OTHER;
  uint32_t attr = 0;
  if (dir) attr |= VX_ATTR_DIRECTORY;
  if (!(sx.stx_mode & S_IWUSR)) attr |= VX_ATTR_READONLY;
  if (name && name[0] == '.') attr |= VX_ATTR_HIDDEN;
  out->attributes = attr ? attr : VX_ATTR_NORMAL;
  out->size = static_cast<int64_t>(sx.stx_size);
  out->creation_ns = (sx.stx_mask & STATX_BTIME) ? Ns(sx.stx_btime) : Ns(sx.stx_ctime);
  out->access_ns = Ns(sx.stx_atime);
  out->write_ns = Ns(sx.stx_mtime);
  out->mask = VX_STAT_HAS_TIMES | VX_STAT_HAS_SIZE | VX_STAT_HAS_ATTRIBUTES | VX_STAT_HAS_KIND;
  out->device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out->inode = sx.stx_ino;
  if (flags & VX_STAT_IDENTITY) {
    out->identity = Identity(out->device, out->inode);
    out->mask |= VX_STAT_HAS_IDENTITY;
  }
}

// Returns the part after the last '/', or the whole path if there is none: "/a/b.txt" gives
// "b.txt".
const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Birth time is requested here, but FillStatus still checks stx_mask, because a file system may
// not report it.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Copies the bytes of in to out from their current positions. The fallback
// buffer comes from the runtime allocator, which wipes it when freed: the
// files copied may hold card data.
int CopyData(int in, int out, const char* fn) {
  for (;;) {
    // With null offsets the kernel advances both file positions, so the read/write fallback below
    // resumes where a partial in-kernel copy stopped. A return of 0 means end of input.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return VX_SUCCESS;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return UTIL_SYSFAIL(fn, "copy_file_range", errno);
    // Only these errno values mean the in-kernel copy is unavailable; any other error is returned
    // at once.
    break;  // not offered here: plain reads and writes
  }
  constexpr size_t kSize = 65536;
  char* buf = static_cast<char*>(VX_Malloc(kSize));
  if (buf == nullptr) return VX_ENOMEM;
  int rc = VX_SUCCESS;
  for (;;) {
    ssize_t n = read(in, buf, kSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = UTIL_SYSFAIL(fn, "read", errno);
      break;
    }
    if (n == 0) break;
    // Short writes are resumed from done until the whole chunk is written or a write fails.
    for (ssize_t done = 0; done < n && rc == VX_SUCCESS;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) rc = UTIL_SYSFAIL(fn, "write", errno);
      else done += w;
    }
    if (rc != VX_SUCCESS) break;
  }
  VX_Free(buf);
  return rc;
}

// A rename that never replaces: renameat2 where the file system offers it,
// else link and unlink (which fails the same way on an existing target).
int RenameNoReplace(const char* from, const char* to) {
  // link refuses an existing target with EEXIST, as RENAME_NOREPLACE does, so callers see the same
  // error either way. Only EINVAL or ENOSYS from renameat2 leads to that fallback.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  // If the source cannot be unlinked, the new link is removed so the file keeps one name, and
  // errno is restored so the caller sees the unlink error.
  if (unlink(from) != 0) {
    int err = errno;
    unlink(to);
    errno = err;
    return -1;
  }
  return 0;
}

// Directory of a resolved path: "" -> ".", "/x" -> "/".
void DirectoryOf(const char* path, char* dir, size_t size) {
  // Examples: "a/b" gives "a", "name" gives ".", "/x" gives "/".
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    VX_StrCopy(dir, size, ".", SIZE_MAX);
  } else if (slash == path) {
    VX_StrCopy(dir, size, "/", SIZE_MAX);
  } else {
    VX_StrCopy(dir, size, path, static_cast<size_t>(slash - path));
  }
}

int CopyResolved(const char* from, const char* to, int fail_if_exists);

}  // namespace

// ---- status ----

int VX_FileStatus(const char* path, uint32_t flags, VX_FILE_STATUS* out) {
  UTIL_FRAME("VX_FileStatus");
  if (out == nullptr || (flags & ~(VX_STAT_DIRENTRY | VX_STAT_IDENTITY))) return VX_EINVAL;
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  struct statx sx;
  // Resolves p from the working directory and follows a final symlink, because no
  // AT_SYMLINK_NOFOLLOW is passed.
  if (statx(AT_FDCWD, p, 0, kStatxMask, &sx) != 0) {
    // Absence is an answer here, not a failure worth a trace record.
    if (errno == ENOENT || errno == ENOTDIR) return VX_ENOENT;
    return UTIL_SYSFAIL("VX_FileStatus", "statx", errno);
  }
  FillStatus(sx, BaseName(p), flags, out);
  return VX_SUCCESS;
}

// Works on an already open VX_FILE. Because no name is passed to FillStatus, VX_ATTR_HIDDEN is
// never set here.
int VX_FileStatusOpen(VX_FILE* f, uint32_t flags, VX_FILE_STATUS* out) {
  UTIL_FRAME("VX_FileStatusOpen");
  if (f == nullptr || out == nullptr || (flags & ~(VX_STAT_DIRENTRY | VX_STAT_IDENTITY))) return VX_EINVAL;
  if (f->marker != VX_FILE_MARKER) return VX_EBADF;
  // Sizes include what a buffering layer still holds.
  if (f->buffer != nullptr) {
    // Flushes buffered writes first so that statx sees the size including them.
    int rc = VX_FileFlush(f, VX_FILE_FLUSH_BUFFER);
    if (rc != VX_SUCCESS) return rc;
  }
  struct statx sx;
  if (statx(f->handle, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0)
    return UTIL_SYSFAIL("VX_FileStatusOpen", "statx", errno);
  FillStatus(sx, nullptr, flags, out);
  return VX_SUCCESS;
}

// ---- directory walks ----

int VX_DirWalkOpen(VX_DIRWALK* w, const char* directory, uint32_t options, const char* pattern) {
  UTIL_FRAME("VX_DirWalkOpen");
  if (w == nullptr) return VX_EINVAL;
  // Zeroing before validation leaves marker 0 on every failure path, so VX_DirWalkNext and
  // VX_DirWalkClose then return VX_EBADF.
  memset(w, 0, sizeof *w);
  if (options & ~(VX_DIRWALK_SKIP_DIRS | VX_DIRWALK_SKIP_FILES)) return VX_EINVAL;
  // A null or empty pattern matches every entry.
  if (pattern == nullptr || *pattern == '\0') pattern = "*";
  if (strchr(pattern, '/') || strchr(pattern, '\\')) return VX_EINVAL;
  if (VX_StrCopy(w->pattern, sizeof w->pattern, pattern, SIZE_MAX) != VX_SUCCESS) return VX_ENAMETOOLONG;
  int rc = VX_PathResolve(directory, w->directory, sizeof w->directory);
  if (rc != VX_SUCCESS) return rc;
  w->dir = opendir(w->directory);
  if (w->dir == nullptr) return UTIL_SYSFAIL("VX_DirWalkOpen", "opendir", errno);
  w->options = options;
  w->marker = kDirWalkMarker;
  return VX_SUCCESS;
}

int VX_DirWalkNext(VX_DIRWALK* w, const char** name, uint32_t status_flags, VX_FILE_STATUS* status) {
  UTIL_FRAME("VX_DirWalkNext");
  if (w == nullptr || name == nullptr || (status_flags & ~(VX_STAT_DIRENTRY | VX_STAT_IDENTITY)))
    return VX_EINVAL;
  if (w->marker != kDirWalkMarker) return VX_EBADF;
  *name = nullptr;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is the only way to
    // tell the two apart.
    errno = 0;
    dirent* e = readdir(w->dir);
    if (e == nullptr) {
      if (errno != 0) return UTIL_SYSFAIL("VX_DirWalkNext", "readdir", errno);
      return VX_FINISHED;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!VX_WildMatch(w->pattern, e->d_name, true)) continue;
    // A stat is needed to fill status, or to apply skip options when the directory entry gives no
    // type.
    bool need_stat = status != nullptr || (w->options && e->d_type == DT_UNKNOWN);
    struct statx sx;
    if (need_stat && statx(dirfd(w->dir), e->d_name, 0, kStatxMask, &sx) != 0) {
      // An entry deleted between readdir and statx is skipped, not reported as an error.
      if (errno == ENOENT) continue;  // removed since it was listed
      return UTIL_SYSFAIL("VX_DirWalkNext", "statx", errno);
    }
    bool is_dir = need_stat ? S_ISDIR(sx.stx_mode) : e->d_type == DT_DIR;
    if ((w->options & VX_DIRWALK_SKIP_DIRS) && is_dir) continue;
    if ((w->options & VX_DIRWALK_SKIP_FILES) && !is_dir) continue;
    // The returned name points into w->name, so the next call overwrites it.
    VX_StrCopy(w->name, sizeof w->name, e->d_name, SIZE_MAX);
    if (status) FillStatus(sx, w->name, status_flags, status);
    *name = w->name;
    return VX_SUCCESS;
  }
}

int VX_DirWalkClose(VX_DIRWALK* w) {
  UTIL_FRAME("VX_DirWalkClose");
  if (w == nullptr) return VX_EINVAL;
  if (w->marker != kDirWalkMarker) return VX_EBADF;
  int rc = VX_SUCCESS;
  if (closedir(w->dir) != 0) rc = UTIL_SYSFAIL("VX_DirWalkClose", "closedir", errno);
  w->dir = nullptr;
  // Clearing the marker makes a second close, or a later Next, return VX_EBADF.
  w->marker = 0;
  return rc;
}

// ---- directories ----

int VX_DirCreate(const char* path) {
  UTIL_FRAME("VX_DirCreate");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  // The mode 0777 is reduced by the process umask.
  if (mkdir(p, 0777) != 0) return UTIL_SYSFAIL("VX_DirCreate", "mkdir", errno);
  return VX_SUCCESS;
}

int VX_DirCreateChain(const char* path) {
  UTIL_FRAME("VX_DirCreateChain");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  size_t len = strlen(p);
  // Each prefix that ends at a separator is checked in turn; i starts at 1 so a leading '/' is
  // never treated as an empty component. Components named "." or ".." are skipped.
  for (size_t i = 1; i < len + 1; i++) {
    if (p[i] != '/') continue;
    if (p[i - 1] == '/') continue;  // repeated separator
    p[i] = '\0';
    const char* last = BaseName(p);
    bool dots = strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
    struct stat st;
    int err = 0;
    if (!dots) {
      if (stat(p, &st) != 0) {
        err = errno;
        if (err == ENOENT) {
          if (mkdir(p, 0777) == 0) {
            err = 0;
          } else if (errno == EEXIST && stat(p, &st) == 0) {
            err = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;  // made by someone else meanwhile
          } else {
            err = errno;
            p[i] = '/';
            return UTIL_SYSFAIL("VX_DirCreateChain", "mkdir", err);
          }
        }
      } else if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
      }
    }
    // The separator is restored before any return, so later prefixes in the same buffer see the
    // full path again.
    p[i] = '/';
    if (err == ENOTDIR) return VX_ENOTDIR;
    if (err != 0) return UTIL_SYSFAIL("VX_DirCreateChain", "stat", err);
  }
  return VX_SUCCESS;
}

int VX_DirRemove(const char* path) {
  UTIL_FRAME("VX_DirRemove");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  if (rmdir(p) != 0) return UTIL_SYSFAIL("VX_DirRemove", "rmdir", errno);
  return VX_SUCCESS;
}

// ---- rename ----

int VX_FileRename(const char* from, const char* to, uint32_t flags) {
  UTIL_FRAME("VX_FileRename");
  // Asking for both replacing and cross-device copying at once is rejected.
  if ((flags & ~(VX_RENAME_REPLACE | VX_RENAME_COPY_ALLOWED)) ||
      flags == (VX_RENAME_REPLACE | VX_RENAME_COPY_ALLOWED))
    return VX_EINVAL;
  char f[VX_PATH_MAX], t[VX_PATH_MAX];
  int rc = VX_PathResolve(from, f, sizeof f);
  if (rc == VX_SUCCESS) rc = VX_PathResolve(to, t, sizeof t);
  if (rc != VX_SUCCESS) return rc;

  bool replace = flags & VX_RENAME_REPLACE;
  bool tried_without_replace = false;
  int retries = 0;
  for (int attempt = 1;; attempt++) {
    int err = 0;
    // VX_FileFaultCheck can inject a failure for this attempt; when it does, no rename is made and
    // its code stands in for the system error.
    rc = VX_FileFaultCheck(VX_FILE_HOOK_RENAME, f, attempt);
    bool injected = rc != VX_SUCCESS;
    if (!injected) {
      int r = replace ? rename(f, t) : RenameNoReplace(f, t);
      if (r == 0) return VX_SUCCESS;
      err = errno;
      // A cross-device move becomes a copy that refuses an existing target, then an unlink of the
      // source. If the copy fails, the source is left in place.
      if (err == EXDEV && (flags & VX_RENAME_COPY_ALLOWED)) {
        rc = CopyResolved(f, t, 1);
        if (rc == VX_SUCCESS && unlink(f) != 0) rc = UTIL_SYSFAIL("VX_FileRename", "unlink", errno);
        return rc;
      }
      rc = VX_ErrorFromSystem(err);
    }
    // The first VX_ENOENT while replacing switches once to the no-replace path and tries again.
    if (rc == VX_ENOENT && replace && !tried_without_replace) {
      tried_without_replace = true;
      replace = false;
      continue;
    }
    bool refused = rc == VX_EACCES || rc == VX_EBUSY || rc == VX_ETXTBSY || rc == VX_ERROR_SHARING_VIOLATION;
    // Refused renames are retried up to 7 times, pausing 16, 32, ... 1024 ms, about 2 s in all,
    // before the error is returned.
    if (refused && retries < 7) {
      PauseMs(16 << retries);
      retries++;
      continue;
    }
    // A sharing violation is traced through the Win32 trace call with kWin32SharingViolation as
    // its code.
    if (rc == VX_ERROR_SHARING_VIOLATION) {
      VX_TraceWin32(VX_TRACE_LEVEL_ERROR, kModule, "VX_FileRename", "rename", kWin32SharingViolation,
                    __FILE__, __LINE__);
      return rc;
    }
    if (injected) {
      VX_TraceLibc(VX_TRACE_LEVEL_ERROR, kModule, "VX_FileRename", "rename", rc, __FILE__, __LINE__);
      return rc;
    }
    // err is the errno saved right after the failed call; the name traced follows whether the last
    // attempt replaced.
    return UTIL_SYSFAIL("VX_FileRename", replace ? "rename" : "renameat2", err);
  }
}

// ---- delete ----

int VX_FileDelete(const char* path, uint32_t flags) {
  UTIL_FRAME("VX_FileDelete");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  // Plain and robust delete are one call here: unlinking frees the name at
  // once and leaves the file to the processes that still hold it open,
  // which is what the robust delete has to arrange on other systems.
  (void)flags;
  if (unlink(p) != 0) return UTIL_SYSFAIL("VX_FileDelete", "unlink", errno);
  return VX_SUCCESS;
}

// ---- temporary files ----

int VX_FileTemp(VX_FILE* f, const VX_FILE_OPTIONS* options, char* name, size_t name_size,
                const char* directory, const char* neighbour, const char* prefix, int n_random,
                const char* suffix) {
  UTIL_FRAME("VX_FileTemp");
  if (name == nullptr || name_size == 0 || n_random < 0) return VX_EINVAL;
  name[0] = '\0';
  // Zero random characters means 5.
  if (n_random == 0) n_random = 5;
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  if (strchr(prefix, '/') || strchr(suffix, '/')) return VX_EINVAL;

  char dir[VX_PATH_MAX];
  int rc = VX_SUCCESS;
  if (directory && *directory) {
    rc = VX_PathResolve(directory, dir, sizeof dir);
  } else if (neighbour && *neighbour) {
    char n[VX_PATH_MAX];
    rc = VX_PathResolve(neighbour, n, sizeof n);
    if (rc == VX_SUCCESS) DirectoryOf(n, dir, sizeof dir);
  } else {
    VX_StrCopy(dir, sizeof dir, ".", SIZE_MAX);
  }
  if (rc != VX_SUCCESS) return rc;

  size_t dl = strlen(dir), pl = strlen(prefix), sl = strlen(suffix);
  // Example: dir "/tmp", prefix "cp", 6 random characters and suffix ".tmp" give a total of
  // 4+1+2+6+4 = 17, so name_size must be at least 21 for the NUL and the 3 spare bytes.
  bool sep = dir[dl - 1] != '/';
  size_t total = dl + (sep ? 1 : 0) + pl + static_cast<size_t>(n_random) + sl;
  if (total + 1 + 3 > name_size) return VX_ENAMETOOLONG;
  memcpy(name, dir, dl);
  size_t at = dl;
  if (sep) name[at++] = '/';
  memcpy(name + at, prefix, pl);
  at += pl;
  char* random_part = name + at;
  // The suffix and its NUL are placed now; each attempt only rewrites the n_random bytes in
  // between.
  memcpy(name + at + n_random, suffix, sl + 1);

  VX_FILE local;
  // Without a caller's VX_FILE the file is opened on a local one and closed at the end, leaving
  // only the created name.
  VX_FILE* file = f ? f : &local;
  constexpr int kMaxTries = 238328;
  // The set has 63 characters; a 6-bit draw of 63 would pick its NUL and
  // cut the name short, so such draws are thrown away.
  constexpr size_t kSetSize = sizeof VX_FILE_NAME_CHARS - 1;
  static_assert(kSetSize == 63);
  uint8_t bytes[64];
  size_t avail = 0;
  for (int attempt = 0; attempt < kMaxTries; attempt++) {
    for (int i = 0; i < n_random;) {
      if (avail == 0) {
        rc = VX_RandomBytes(bytes, sizeof bytes);
        if (rc != VX_SUCCESS) {
          name[0] = '\0';
          return rc;
        }
        avail = sizeof bytes;
      }
      // Bytes are used from the end of the buffer, and a fresh 64 are fetched when it runs out.
      uint8_t v = bytes[--avail] & 63;
      if (v < kSetSize) random_part[i++] = VX_FILE_NAME_CHARS[v];
    }
    // VX_FILE_CREATE_NEW makes a name clash return VX_EEXIST, which draws a new name; any other
    // result ends the loop.
    rc = VX_FileOpen(file, name, VX_FILE_WRITE | VX_FILE_CREATE_NEW, options);
    if (rc != VX_EEXIST) break;
  }
  if (rc != VX_SUCCESS) {
    name[0] = '\0';
    return rc;
  }
  if (f == nullptr) rc = VX_FileClose(&local);
  return rc;
}

// ---- copy ----

namespace {

// Takes paths that are already resolved. The copy goes to a temporary file in the target's
// directory, so the final rename stays on one file system. Mode and access/write times are copied,
// and the data is synced before the temporary file is renamed to the target.
int CopyResolved(const char* from, const char* to, int fail_if_exists) {
  const char* fn = "VX_FileCopy";
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return UTIL_SYSFAIL(fn, "open", errno);
  struct stat st;
  if (fstat(in, &st) != 0) {
    int rc = UTIL_SYSFAIL(fn, "fstat", errno);
    close(in);
    return rc;
  }
  // Directories are refused before any temporary file is created.
  if (S_ISDIR(st.st_mode)) {
    close(in);
    return VX_EISDIR;
  }
  char dir[VX_PATH_MAX];
  DirectoryOf(to, dir, sizeof dir);
  char tmp[VX_PATH_MAX + 4];
  VX_FILE out;
  // tmp is VX_PATH_MAX + 4 bytes, which leaves room for VX_FileTemp's extra reserve beyond the
  // directory length.
  int rc = VX_FileTemp(&out, nullptr, tmp, sizeof tmp, dir, nullptr, "cp", 6, ".tmp");
  if (rc != VX_SUCCESS) {
    close(in);
    return rc;
  }
  rc = CopyData(in, out.handle, fn);
  if (rc == VX_SUCCESS && fchmod(out.handle, st.st_mode & 07777) != 0) rc = UTIL_SYSFAIL(fn, "fchmod", errno);
  if (rc == VX_SUCCESS) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.handle, times) != 0) rc = UTIL_SYSFAIL(fn, "futimens", errno);
  }
  if (rc == VX_SUCCESS) rc = VX_FileFlush(&out, VX_FILE_FLUSH_SYNC);
  // The temporary file is closed even after a failure, and a close error is kept only when nothing
  // failed before it.
  int rc2 = VX_FileClose(&out);
  if (rc == VX_SUCCESS) rc = rc2;
  close(in);
  if (rc == VX_SUCCESS) {
    int r = fail_if_exists ? RenameNoReplace(tmp, to) : rename(tmp, to);
    // An existing target under fail_if_exists comes back as VX_EEXIST without a trace record.
    if (r != 0) rc = errno == EEXIST ? VX_EEXIST : UTIL_SYSFAIL(fn, "rename", errno);
  }
  // On any failure the temporary file is removed, so no "cp*.tmp" file is left behind.
  if (rc != VX_SUCCESS) unlink(tmp);
  return rc;
}

}  // namespace

int VX_FileCopy(const char* from, const char* to, int fail_if_exists) {
  UTIL_FRAME("VX_FileCopy");
  char f[VX_PATH_MAX], t[VX_PATH_MAX];
  int rc = VX_PathResolve(from, f, sizeof f);
  if (rc == VX_SUCCESS) rc = VX_PathResolve(to, t, sizeof t);
  if (rc != VX_SUCCESS) return rc;
  struct stat st;
  // This early check does not follow a final symlink at the target. The no-replace rename in
  // CopyResolved still guards against a target created after this check.
  if (fail_if_exists && lstat(t, &st) == 0) return VX_EEXIST;
  return CopyResolved(f, t, fail_if_exists);
}
