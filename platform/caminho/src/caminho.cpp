// Letter-case independent path resolution (see caminho.h).
#include "caminho/caminho.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace caminho {

namespace {

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool SameIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Looks in directory dir for an entry whose name equals name[0..len) without
// regard to ASCII case; on success writes its spelling over name.
bool FindCaseVariant(const char* dir, char* name, size_t len) {
  char best[NAME_MAX + 1];
  if (len > NAME_MAX) return false;  // no entry can have that name
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (strlen(e->d_name) != len) continue;
    if (!SameIgnoringCase(e->d_name, name, len)) continue;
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

void ResolveInPlace(char* path, size_t len) {
  if (len == 0 || len >= PATH_MAX) return;  // the system would refuse such a path anyway
  struct stat st;
  // The common case: the path exists as spelled, one system call.
  if (lstat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return;
  size_t i = 0;
  while (i < len) {
    while (i < len && path[i] == '/') i++;
    size_t s = i;
    while (i < len && path[i] != '/') i++;
    if (i == s || IsDotComponent(path + s, i - s)) continue;
    char saved = path[i];
    path[i] = '\0';
    int exists = lstat(path, &st) == 0;
    int err = errno;
    path[i] = saved;
    if (exists) continue;
    if (err != ENOENT) return;  // e.g. a prefix is not a directory
    char dir[PATH_MAX];
    if (s == 0) {
      dir[0] = '.';
      dir[1] = '\0';
    } else {
      memcpy(dir, path, s);
      dir[s] = '\0';
    }
    // Once one component is missing nothing below it can exist.
    if (!FindCaseVariant(dir, path + s, i - s)) return;
  }
}

std::string Resolve(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  ResolveInPlace(out.data(), out.size());
  return out;
}

}  // namespace caminho
