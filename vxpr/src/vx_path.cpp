// Path resolution: the "/zuvan/" prefix and the length limit here; the
// letter-case independent lookup of each component is the platform's one
// rule (caminho), which the plug-in's file access follows too (see vx_path.h).
#include "vxpr/vx_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "caminho/caminho.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_string.h"
#include "vxpr/vx_trace.h"

namespace {

// Module name under which failures from this file are traced by VX_SYSFAIL and its trace frames.
constexpr const char* kModule = "vxpr/file";

// Both separator kinds count, so the prefix is matched whether it is written with forward slashes
// or backslashes.
bool IsSep(char c) { return c == '/' || c == '\\'; }

// Folds "." and ".." of a normalised path lexically, in place. A relative
// path keeps the ".." components that climb above its start.
void FoldDots(char* p) {
  bool absolute = p[0] == '/';
  char out[VX_PATH_MAX];
  size_t r = 0, keep = 0;  // keep: length of the leading "../" run
  size_t len = strlen(p), i = 0;
  if (absolute) out[r++] = '/';
  // Components start at base, which is just past the root slash of an absolute path. Backing up
  // never goes below it, so "/.." stays "/".
  size_t base = r;
  while (i < len) {
    while (i < len && p[i] == '/') i++;
    size_t s = i;
    while (i < len && p[i] != '/') i++;
    size_t cl = i - s;
    // Empty components, left by repeated slashes, are dropped here, and so are "." components.
    if (cl == 0 || (cl == 1 && p[s] == '.')) continue;
    if (cl == 2 && p[s] == '.' && p[s + 1] == '.') {
      // Only a real component written after the kept ".." run can be removed. For "a/x/../b",
      // "a/x" backs up to "a" and the result is "a/b".
      if (r > base + keep) {
        while (r > base + keep && out[r - 1] != '/') r--;
        // Drops the separator before the removed component as well. A single "x" backs up to
        // nothing rather than to "/".
        if (r > base + keep) r--;
        continue;
      }
      if (absolute) continue;  // ".." of the root is the root
      // Nothing is left to remove in a relative path, so ".." is kept. keep grows past it so that
      // later ".." components cannot eat it: "../../c" stays as written.
      if (r > base) out[r++] = '/';
      out[r++] = '.';
      out[r++] = '.';
      keep = r - base;
      continue;
    }
    if (r > base) out[r++] = '/';
    memcpy(out + r, p + s, cl);
    r += cl;
  }
  // A relative path that folds away completely, such as "a/..", becomes "."; an absolute one keeps
  // its "/".
  if (r == 0) out[r++] = '.';
  memcpy(p, out, r);
  p[r] = '\0';
}

}  // namespace

// Strips an optional "/zuvan" prefix, turns backslashes into slashes and copies the result; no
// dots are folded here. "/zuvan" gives ".", "/zuvan/a" gives "a", "\zuvan\.\a" gives "a", and
// "/zuvanx" is kept whole.
int VX_PathNormalize(const char* path, char* out, size_t out_size) {
  if (path == nullptr || *path == '\0' || out == nullptr || out_size == 0) return VX_EINVAL;
  size_t n = strlen(path);
  size_t skip = 0;
  if (n >= 6 && IsSep(path[0]) && VX_StrCaseCmp(path + 1, 5, "zuvan", 5) == 0 &&
      (n == 6 || IsSep(path[6]))) {
    skip = n == 6 ? 6 : 7;
    // A "./" directly after the prefix is skipped once.
    if (n >= 9 && path[7] == '.' && IsSep(path[8])) skip = 9;
  }
  const char* rest = path + skip;
  size_t len = n - skip;
  if (len == 0) {
    rest = ".";
    len = 1;
  }
  // The limit applies to what remains after the prefix. out must also hold the terminator.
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
  // The copy length is measured before caminho::ResolveInPlace runs, and the copy takes len+1
  // bytes of buf.
  if (len + 1 > out_size) return VX_ENAMETOOLONG;
  caminho::ResolveInPlace(buf, len);
  memcpy(out, buf, len + 1);
  return VX_SUCCESS;
}

int VX_PathFull(const char* path, char* out, size_t out_size) {
  VX_FRAME(kModule, "VX_PathFull", "vxpr\\src\\vx_path");
  if (out == nullptr || out_size == 0) return VX_EINVAL;
  char rel[VX_PATH_MAX];
  int rc = VX_PathNormalize(path, rel, sizeof rel);
  if (rc != VX_SUCCESS) return rc;
  // "a/x/../b" names a/b even when x does not exist: fold first.
  FoldDots(rel);
  caminho::ResolveInPlace(rel, strlen(rel));
  if (rel[0] == '/') {
    if (strlen(rel) + 1 > out_size) return VX_ENAMETOOLONG;
    strcpy(out, rel);
    return VX_SUCCESS;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return VX_SYSFAIL(kModule, "VX_PathFull", "getcwd", errno);
  // Leading ".." components climb out of the working directory.
  size_t cl = strlen(cwd);
  const char* r = rel;
  for (;;) {
    // Each leading ".." trims one directory from cwd. cwd "/home/u/w" with "../../x" gives
    // "/home/x", and at "/" cl stays 1.
    if (r[0] == '.' && r[1] == '.' && (r[2] == '/' || r[2] == '\0')) {
      while (cl > 1 && cwd[cl - 1] != '/') cl--;
      if (cl > 1) cl--;
      r += r[2] == '/' ? 3 : 2;
    } else if (r[0] == '.' && r[1] == '\0') {
      r++;
    } else {
      break;
    }
  }
  cwd[cl] = '\0';
  size_t rl = strlen(r);
  // A separator is added only when there is a remainder and cwd does not already end in '/': "/"
  // plus "x" gives "/x".
  bool sep = rl > 0 && cwd[cl - 1] != '/';
  if (cl + (sep ? 1 : 0) + rl + 1 > out_size) return VX_ENAMETOOLONG;
  memcpy(out, cwd, cl);
  if (sep) out[cl++] = '/';
  memcpy(out + cl, r, rl + 1);
  return VX_SUCCESS;
}

// A buffer too small for the directory gives VX_ENAMETOOLONG without a trace; other getcwd errors
// are traced.
int VX_DirGetCurrent(char* out, size_t out_size) {
  VX_FRAME(kModule, "VX_DirGetCurrent", "vxpr\\src\\vx_path");
  if (out == nullptr || out_size == 0) return VX_EINVAL;
  if (getcwd(out, out_size) == nullptr) {
    if (errno == ERANGE) return VX_ENAMETOOLONG;
    return VX_SYSFAIL(kModule, "VX_DirGetCurrent", "getcwd", errno);
  }
  return VX_SUCCESS;
}

// The path is resolved but not folded, so ".." components reach chdir as written.
int VX_DirSetCurrent(const char* path) {
  VX_FRAME(kModule, "VX_DirSetCurrent", "vxpr\\src\\vx_path");
  char p[VX_PATH_MAX];
  int rc = VX_PathResolve(path, p, sizeof p);
  if (rc != VX_SUCCESS) return rc;
  if (chdir(p) != 0) return VX_SYSFAIL(kModule, "VX_DirSetCurrent", "chdir", errno);
  return VX_SUCCESS;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing. Missing
// entries return VX_ENOENT untraced, and the result is a status code rather than a boolean.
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
