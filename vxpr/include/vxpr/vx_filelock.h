// Byte-range locks on an open file.
//
// Locks belong to the open file (open-file-description locks), not to the
// process: two opens of one file in the same process exclude each other just
// as opens in two processes do, and a duplicate (VX_FileDuplicate) shares
// the locks of its original. Every request fails at once when the range is
// held by another open; callers that must wait retry on their own terms.
#ifndef VXPR_VX_FILELOCK_H
#define VXPR_VX_FILELOCK_H

#include <cstdint>

#include "vxpr/vx_file.h"

enum : uint32_t { VX_LOCK_SHARED = 0x1 };

// Locks length bytes from offset; shared with VX_LOCK_SHARED, else
// exclusive. A conflicting lock gives VX_EACCES. Negative offsets or
// lengths, a length of 0 and unknown flags are VX_EINVAL. An exclusive lock
// needs a file open for writing, a shared one a file open for reading
// (VX_EBADF otherwise).
int VX_FileLock(VX_FILE* f, int64_t offset, int64_t length, uint32_t flags);
int VX_FileUnlock(VX_FILE* f, int64_t offset, int64_t length);

#endif
