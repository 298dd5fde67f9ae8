// Dates of files.
#include <fcntl.h>
#include <sys/stat.h>

#include "Lib.h"

// The birth time where the file system records one (statx), else the last
// modification, the nearest time a POSIX file keeps.
std::time_t DataDeCriacao(const std::string& arquivo) {
  struct statx stx {};
  if (arquivo.empty() || statx(AT_FDCWD, CaminhoReal(arquivo).c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0)
    return 0;
  if (stx.stx_mask & STATX_BTIME) return static_cast<std::time_t>(stx.stx_btime.tv_sec);
  return static_cast<std::time_t>(stx.stx_mtime.tv_sec);
}
