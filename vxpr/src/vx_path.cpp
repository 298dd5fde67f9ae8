// Path resolution: the "/zuvan/" prefix, the length limit and the letter-case
// independent lookup of each component (see vx_path.h).
#include "vxpr/vx_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_string.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModule = "vxpr/file";

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Looks in directory dir for an entry whose name equals name[0..len) without
// regard to ASCII case; on success writes its spelling over name. When more
// than one variant exists (possible on this file system, never on the one the
// switch was made for) the lowest in byte order wins, so that every process
// picks the same file.
bool FindCaseVariant(const char* dir, char* name, size_t len) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  char best[256];
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (strlen(e->d_name) != len) continue;
    if (VX_StrCaseCmp(e->d_name, len, name, len) != 0) continue;
    if (!found || memcmp(e->d_name, best, len) < 0) {
      memcpy(best, e->d_name, len);
      found = true;
    }
  }
  closedir(d);
  if (found) memcpy(name, best, len);
  return found;
}

bool IsDotComponent(const char* c, size_t len) {
  return (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.');
}

}  // namespace

int VX_PathNormalize(const char* path, char* out, size_t out_size) {
  if (path == nullptr || *path == '\0' || out == nullptr || out_size == 0) return VX_EINVAL;
  size_t n = strlen(path);
  size_t skip = 0;
  if (n >= 6 && IsSep(path[0]) && VX_StrCaseCmp(path + 1, 5, "zuvan", 5) == 0 &&
      (n == 6 || IsSep(path[6]))) {
    skip = n == 6 ? 6 : 7;
    if (n >= 9 && path[7] == '.' && IsSep(path[8])) skip = 9;
  }
  const char* rest = path + skip;
  size_t len = n - skip;
  if (len == 0) {
    rest = ".";
    len = 1;
  }
  if (len > VX_PATH_LEN || len + 1 > out_size) return VX_ENAMETOOLONG;
  for (size_t i = 0; i < len; i++) out[i] = rest[i] == '\\' ? '/' : rest[i];
  out[len] = '\0';
  return VX_SUCCESS;
}

int VX_PathResolve(const char* path, char* out, size_t out_size) {
  VX_FRAME(kModule, "VX_PathResolve", "vxpr\\src\\vx_path");
  char buf[VX_PATH_MAX];
  int rc = VX_PathNormalize(path, buf, sizeof buf);
  if (rc != VX_SUCCESS) return rc;
  size_t len = strlen(buf);
  if (len + 1 > out_size) return VX_ENAMETOOLONG;

  struct stat st;
  if (lstat(buf, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // Walk the components. A case variant has the same length as the name
    // it replaces (ASCII folding), so the text is fixed in place.
    size_t i = 0;
    while (i < len) {
      while (i < len && buf[i] == '/') i++;
      size_t s = i;
      while (i < len && buf[i] != '/') i++;
      if (i == s || IsDotComponent(buf + s, i - s)) continue;
      char saved = buf[i];
      buf[i] = '\0';
      int exists = lstat(buf, &st) == 0;
      int err = errno;
      buf[i] = saved;
      if (exists) continue;
      if (err != ENOENT) break;  // e.g. a prefix is not a directory
      char dir[VX_PATH_MAX];
      if (s == 0) {
        dir[0] = '.';
        dir[1] = '\0';
      } else {
        memcpy(dir, buf, s);
        dir[s] = '\0';
      }
      // Once one component is missing nothing below it can exist.
      if (!FindCaseVariant(dir, buf + s, i - s)) break;
    }
  }
  memcpy(out, buf, len + 1);
  return VX_SUCCESS;
}

int VX_PathFull(const char* path, char* out, size_t out_size) {
  VX_FRAME(kModule, "VX_PathFull", "vxpr\\src\\vx_path");
  if (out == nullptr || out_size == 0) return VX_EINVAL;
  char rel[VX_PATH_MAX];
  int rc = VX_PathResolve(path, rel, sizeof rel);
  if (rc != VX_SUCCESS) return rc;

  // Joined text: the working directory (when relative) and the path.
  char joined[2 * 4096];
  size_t jl = 0;
  if (rel[0] != '/') {
    if (getcwd(joined, sizeof joined - VX_PATH_MAX - 2) == nullptr)
      return VX_SYSFAIL(kModule, "VX_PathFull", "getcwd", errno);
    jl = strlen(joined);
    joined[jl++] = '/';
  }
  size_t rl = strlen(rel);
  memcpy(joined + jl, rel, rl + 1);
  jl += rl;

  // Fold "." and ".." into a stack of components.
  char result[sizeof joined];
  size_t r = 0;
  size_t i = 0;
  while (i < jl) {
    while (i < jl && joined[i] == '/') i++;
    size_t s = i;
    while (i < jl && joined[i] != '/') i++;
    size_t cl = i - s;
    if (cl == 0 || (cl == 1 && joined[s] == '.')) continue;
    if (cl == 2 && joined[s] == '.' && joined[s + 1] == '.') {
      while (r > 0 && result[r - 1] != '/') r--;
      if (r > 0) r--;  // the separator before the dropped component
      continue;
    }
    result[r++] = '/';
    memcpy(result + r, joined + s, cl);
    r += cl;
  }
  if (r == 0) result[r++] = '/';
  if (r + 1 > out_size) return VX_ENAMETOOLONG;
  memcpy(out, result, r);
  out[r] = '\0';
  return VX_SUCCESS;
}

int VX_DirGetCurrent(char* out, size_t out_size) {
  VX_FRAME(kModule, "VX_DirGetCurrent", "vxpr\\src\\vx_path");
  if (out == nullptr || out_size == 0) return VX_EINVAL;
  if (getcwd(out, out_size) == nullptr) {
    if (errno == ERANGE) return VX_ENAMETOOLONG;
    return VX_SYSFAIL(kModule, "VX_DirGetCurrent", "getcwd", errno);
  }
  return VX_SUCCESS;
}

int VX_DirSetCurrent(const char* path) {
  VX_FRAME(kModule, "VX_DirSetCurrent", "vxpr\\src\\vx_path");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  if (chdir(p) != 0) return VX_SYSFAIL(kModule, "VX_DirSetCurrent", "chdir", errno);
  return VX_SUCCESS;
}

int VX_PathExists(const char* path) {
  VX_FRAME(kModule, "VX_PathExists", "vxpr\\src\\vx_path");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  struct stat st;
  if (lstat(p, &st) == 0) return VX_SUCCESS;
  if (errno == ENOENT || errno == ENOTDIR) return VX_ENOENT;
  return VX_SYSFAIL(kModule, "VX_PathExists", "lstat", errno);
}
