// Byte-range locks as open-file-description locks (F_OFD_SETLK): classic
// fcntl locks belong to the process, so a second open in the same process
// would silently share them.
#include "vxpr/vx_filelock.h"

#include <fcntl.h>

#include <cerrno>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModule = "vxpr/file";

int SetLock(VX_FILE* f, short type, int64_t offset, int64_t length, const char* fn) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  int r;
  do {
    r = fcntl(f->handle, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return VX_SUCCESS;
  int err = errno;
  // The range is held by another open: a lock violation.
  if (err == EAGAIN || err == EACCES) err = EACCES;
  return VX_SYSFAIL(kModule, fn, "fcntl(F_OFD_SETLK)", err);
}

int CheckArgs(VX_FILE* f, int64_t offset, int64_t length) {
  if (f == nullptr || offset < 0 || length <= 0) return VX_EINVAL;
  if (offset > INT64_MAX - length) return VX_EINVAL;
  if (f->marker != VX_FILE_MARKER) return VX_EBADF;
  return VX_SUCCESS;
}

}  // namespace

int VX_FileLock(VX_FILE* f, int64_t offset, int64_t length, uint32_t flags) {
  VX_FRAME(kModule, "VX_FileLock", "vxpr\\src\\vx_filelock");
  int rc = CheckArgs(f, offset, length);
  if (rc != VX_SUCCESS) return rc;
  if (flags & ~VX_LOCK_SHARED) return VX_EINVAL;
  return SetLock(f, (flags & VX_LOCK_SHARED) ? F_RDLCK : F_WRLCK, offset, length, "VX_FileLock");
}

int VX_FileUnlock(VX_FILE* f, int64_t offset, int64_t length) {
  VX_FRAME(kModule, "VX_FileUnlock", "vxpr\\src\\vx_filelock");
  int rc = CheckArgs(f, offset, length);
  if (rc != VX_SUCCESS) return rc;
  return SetLock(f, F_UNLCK, offset, length, "VX_FileUnlock");
}
