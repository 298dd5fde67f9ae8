// The file object and its three implementations: raw descriptor (handle and
// descriptor kinds), standard stream, and the runtime's own stream.
#include "vxpr/vx_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_trace.h"

namespace {

// Every frame and failure record made here is tagged with this module name and the source path
// given to FILE_FRAME.
constexpr const char* kModule = "vxpr/file";
#define FILE_FRAME(fn) VX_FRAME(kModule, fn, "vxpr\\src\\vx_file")
#define FILE_SYSFAIL(fn, call, err) VX_SYSFAIL(kModule, fn, call, err)

// Windows number of a sharing violation, kept in the trace record so that
// readers of traces see the condition the runtime retried on.
constexpr uint32_t kWin32SharingViolation = 32;

// g_defaults is only read or replaced under g_defaults_mutex; the fault hook is an atomic so
// VX_FileFaultCheck can read it without a lock.
std::mutex g_defaults_mutex;
VX_FILE_OPTIONS g_defaults{};
std::atomic<VX_FileFaultHook> g_fault_hook{nullptr};

// poll with no descriptors only waits ms milliseconds; a signal may cut the wait short.
void PauseMs(int ms) { poll(nullptr, 0, ms); }

// ---- raw descriptor helpers shared by every kind ----

int ReadFull(int fd, void* buf, size_t size, size_t* got, const char* fn) {
  // Loops until size bytes, end of file or an error; EINTR is retried. *got is set on every path,
  // on failure to the bytes already read; a short count with VX_SUCCESS means end of file.
  size_t n = 0;
  while (n < size) {
    ssize_t r = read(fd, static_cast<char*>(buf) + n, size - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = n;
      return FILE_SYSFAIL(fn, "read", errno);
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  *got = n;
  return VX_SUCCESS;
}

// On failure *put holds the bytes already written, which VxsFlushWrites uses to keep the unwritten
// tail.
int WriteFull(int fd, const void* buf, size_t size, size_t* put, const char* fn) {
  size_t n = 0;
  while (n < size) {
    ssize_t r = write(fd, static_cast<const char*>(buf) + n, size - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      *put = n;
      return FILE_SYSFAIL(fn, "write", errno);
    }
    n += static_cast<size_t>(r);
  }
  *put = n;
  return VX_SUCCESS;
}

// Positional reads: offset advances by n on each call, and the descriptor's own position is left
// alone.
int PreadFull(int fd, void* buf, size_t size, int64_t offset, size_t* got, const char* fn) {
  size_t n = 0;
  while (n < size) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + n, size - n, offset + static_cast<int64_t>(n));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = n;
      return FILE_SYSFAIL(fn, "pread", errno);
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  *got = n;
  return VX_SUCCESS;
}

// No count is returned; bytes written before a failure stay in the file.
int PwriteFull(int fd, const void* buf, size_t size, int64_t offset, const char* fn) {
  size_t n = 0;
  while (n < size) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buf) + n, size - n, offset + static_cast<int64_t>(n));
    if (r < 0) {
      if (errno == EINTR) continue;
      return FILE_SYSFAIL(fn, "pwrite", errno);
    }
    n += static_cast<size_t>(r);
  }
  return VX_SUCCESS;
}

// The size is the file's on-disk length from fstat, so bytes still held in a user-space buffer are
// not counted.
int FileSizeOf(int fd, int64_t* size, const char* fn) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FILE_SYSFAIL(fn, "fstat", errno);
  *size = st.st_size;
  return VX_SUCCESS;
}

// Growing writes real zeros in 4096-byte steps so that a full disk is found
// now; a failure part way puts the old size back.
int SetSizeRaw(int fd, int64_t size, const char* fn) {
  // Equal sizes fall through to a loop that runs zero times. Growing 10000 to 20000 writes zeros
  // of 4096, 4096 and 1808 bytes at 10000, 14096 and 18192.
  int64_t cur;
  int rc = FileSizeOf(fd, &cur, fn);
  if (rc != VX_SUCCESS) return rc;
  if (size < cur) {
    if (ftruncate(fd, size) != 0) return FILE_SYSFAIL(fn, "ftruncate", errno);
    return VX_SUCCESS;
  }
  static const char zeros[4096] = {};
  for (int64_t at = cur; at < size;) {
    size_t step = static_cast<size_t>(size - at < 4096 ? size - at : 4096);
    rc = PwriteFull(fd, zeros, step, at, fn);
    if (rc != VX_SUCCESS) {
      // The truncate's own result is ignored.
      if (ftruncate(fd, cur) != 0) { /* the write failure is what counts */ }
      return rc;
    }
    at += static_cast<int64_t>(step);
  }
  return VX_SUCCESS;
}

int SyncRaw(int fd, const char* fn) {
  if (fsync(fd) != 0) return FILE_SYSFAIL(fn, "fsync", errno);
  return VX_SUCCESS;
}

// origin indexes whence, so it must be 0..2; VX_FileSeek checks that before any kind's seek is
// reached. new_pos may be null.
int SeekRaw(int fd, int64_t offset, int origin, int64_t* new_pos, const char* fn) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t r = lseek(fd, offset, whence[origin]);
  if (r < 0) return FILE_SYSFAIL(fn, "lseek", errno);
  if (new_pos) *new_pos = r;
  return VX_SUCCESS;
}

// EINTR counts as success because the descriptor is already released, and retrying could close a
// descriptor another thread just received.
int CloseRaw(int fd, const char* fn) {
  // On Linux the descriptor is gone even when close reports EINTR.
  if (close(fd) != 0 && errno != EINTR) return FILE_SYSFAIL(fn, "close", errno);
  return VX_SUCCESS;
}

// ---- handle and descriptor kinds ----

int RawClose(VX_FILE* f) { return CloseRaw(f->handle, "VX_FileClose"); }
// The raw kind keeps no user-space buffer, so only VX_FILE_FLUSH_SYNC does anything.
int RawFlush(VX_FILE* f, int mode) {
  return mode == VX_FILE_FLUSH_SYNC ? SyncRaw(f->handle, "VX_FileFlush") : VX_SUCCESS;
}
int RawRead(VX_FILE* f, void* buf, size_t size, size_t* got) {
  return ReadFull(f->handle, buf, size, got, "VX_FileRead");
}
int RawReadAt(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got) {
  return PreadFull(f->handle, buf, size, offset, got, "VX_FileReadAt");
}
int RawSeek(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos) {
  return SeekRaw(f->handle, offset, origin, new_pos, "VX_FileSeek");
}
// The position comes from lseek(0, SEEK_CUR); *pos is written only when both the seek and the
// fstat succeed.
int RawPosSize(VX_FILE* f, int64_t* pos, int64_t* size) {
  int64_t p = 0;
  int rc = SeekRaw(f->handle, 0, 1, &p, "VX_FilePosSize");
  if (rc == VX_SUCCESS) rc = FileSizeOf(f->handle, size, "VX_FilePosSize");
  if (rc == VX_SUCCESS) *pos = p;
  return rc;
}
int RawSetSize(VX_FILE* f, int64_t size) { return SetSizeRaw(f->handle, size, "VX_FileSetSize"); }
// The written count is discarded; the kind reports only success or failure.
int RawWrite(VX_FILE* f, const void* buf, size_t size) {
  size_t put;
  return WriteFull(f->handle, buf, size, &put, "VX_FileWrite");
}
int RawWriteAt(VX_FILE* f, const void* buf, size_t size, int64_t offset) {
  return PwriteFull(f->handle, buf, size, offset, "VX_FileWriteAt");
}
// Line reading needs a buffer to look ahead in, so the raw kind refuses it.
int RawReadLine(VX_FILE*, char*, size_t, size_t*) { return VX_EOPNOTSUPP; }

// Aggregate initialisation is positional: entries must follow the member order of VX_FILE_OPS, as
// in kStdioOps and kVxStreamOps.
const VX_FILE_OPS kRawOps = {RawClose, RawFlush, RawRead, RawReadAt, RawSeek,
                             RawPosSize, RawSetSize, RawWrite, RawWriteAt, RawReadLine};

// ---- standard stream kind ----

enum LastOp { kNone = 0, kReading = 1, kWriting = 2 };

// last records the direction of the latest stdio call for SioSwitch; buf is the storage handed to
// setvbuf and is freed only after fclose.
struct StdioLayer {
  FILE* fp;
  int last;
  char* buf;  // our storage for the stream's buffer, wiped when freed
};

// f->buffer holds a StdioLayer only for files whose ops are kStdioOps.
StdioLayer* Sio(VX_FILE* f) { return static_cast<StdioLayer*>(f->buffer); }

// A standard stream needs a positioning call between reading and writing.
int SioSwitch(StdioLayer* s, int to, const char* fn) {
  // A zero-distance fseeko is the positioning call C demands between reading and writing; the
  // first operation after open or a seek (kNone) needs none.
  if (s->last != kNone && s->last != to) {
    if (fseeko(s->fp, 0, SEEK_CUR) != 0) return FILE_SYSFAIL(fn, "fseeko", errno);
  }
  s->last = to;
  return VX_SUCCESS;
}

// Only a stream whose last call wrote can hold pending bytes.
int SioFlushWrites(StdioLayer* s, const char* fn) {
  if (s->last == kWriting && fflush(s->fp) != 0) return FILE_SYSFAIL(fn, "fflush", errno);
  return VX_SUCCESS;
}

// Drops read-ahead so that the descriptor's position is the stream's.
int SioResync(StdioLayer* s, const char* fn) {
  // ftello gives the caller's logical position; seeking there discards the stream's buffer and
  // moves the descriptor to it. last becomes kNone, so the next call needs no switch.
  off_t pos = ftello(s->fp);
  if (pos < 0) return FILE_SYSFAIL(fn, "ftello", errno);
  if (fseeko(s->fp, pos, SEEK_SET) != 0) return FILE_SYSFAIL(fn, "fseeko", errno);
  s->last = kNone;
  return VX_SUCCESS;
}

// fclose also closes the descriptor; the buffer is freed after it because the stream uses it until
// then.
int SioClose(VX_FILE* f) {
  StdioLayer* s = Sio(f);
  int rc = VX_SUCCESS;
  if (fclose(s->fp) != 0) rc = FILE_SYSFAIL("VX_FileClose", "fclose", errno);
  VX_Free(s->buf);
  VX_Free(s);
  return rc;
}
// The stdio buffer is flushed first so that a sync also covers bytes still inside it.
int SioFlush(VX_FILE* f, int mode) {
  StdioLayer* s = Sio(f);
  if (fflush(s->fp) != 0) return FILE_SYSFAIL("VX_FileFlush", "fflush", errno);
  return mode == VX_FILE_FLUSH_SYNC ? SyncRaw(f->handle, "VX_FileFlush") : VX_SUCCESS;
}
// A short count without a stream error is end of file and returns VX_SUCCESS with *got < size.
int SioRead(VX_FILE* f, void* buf, size_t size, size_t* got) {
  StdioLayer* s = Sio(f);
  *got = 0;
  int rc = SioSwitch(s, kReading, "VX_FileRead");
  if (rc != VX_SUCCESS) return rc;
  *got = fread(buf, 1, size, s->fp);
  if (*got < size && ferror(s->fp)) {
    int err = errno;
    clearerr(s->fp);
    return FILE_SYSFAIL("VX_FileRead", "fread", err);
  }
  clearerr(s->fp);  // the end of the file may move; do not stay at EOF
  return VX_SUCCESS;
}
int SioWrite(VX_FILE* f, const void* buf, size_t size) {
  StdioLayer* s = Sio(f);
  int rc = SioSwitch(s, kWriting, "VX_FileWrite");
  if (rc != VX_SUCCESS) return rc;
  if (fwrite(buf, 1, size, s->fp) != size) {
    int err = errno;
    clearerr(s->fp);
    return FILE_SYSFAIL("VX_FileWrite", "fwrite", err);
  }
  return VX_SUCCESS;
}
// pread bypasses the stream's buffer and leaves its position alone; pending writes are flushed
// first so the read sees them.
int SioReadAt(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got) {
  StdioLayer* s = Sio(f);
  *got = 0;
  int rc = SioFlushWrites(s, "VX_FileReadAt");
  if (rc != VX_SUCCESS) return rc;
  return PreadFull(f->handle, buf, size, offset, got, "VX_FileReadAt");
}
// Pending buffered writes go out first so that a later stdio flush cannot land over the positional
// write.
int SioWriteAt(VX_FILE* f, const void* buf, size_t size, int64_t offset) {
  StdioLayer* s = Sio(f);
  int rc = SioFlushWrites(s, "VX_FileWriteAt");
  if (rc == VX_SUCCESS) rc = PwriteFull(f->handle, buf, size, offset, "VX_FileWriteAt");
  // Read-ahead may hold the bytes just replaced.
  if (rc == VX_SUCCESS && s->last == kReading) rc = SioResync(s, "VX_FileWriteAt");
  return rc;
}
// fseeko flushes or discards the stream's buffer, so neither direction is pending afterwards.
int SioSeek(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos) {
  StdioLayer* s = Sio(f);
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (fseeko(s->fp, offset, whence[origin]) != 0) return FILE_SYSFAIL("VX_FileSeek", "fseeko", errno);
  s->last = kNone;
  off_t p = ftello(s->fp);
  if (p < 0) return FILE_SYSFAIL("VX_FileSeek", "ftello", errno);
  if (new_pos) *new_pos = p;
  return VX_SUCCESS;
}
// Writes are flushed so that fstat's size includes them; ftello already accounts for read-ahead.
int SioPosSize(VX_FILE* f, int64_t* pos, int64_t* size) {
  StdioLayer* s = Sio(f);
  int rc = SioFlushWrites(s, "VX_FilePosSize");
  if (rc != VX_SUCCESS) return rc;
  off_t p = ftello(s->fp);
  if (p < 0) return FILE_SYSFAIL("VX_FilePosSize", "ftello", errno);
  rc = FileSizeOf(f->handle, size, "VX_FilePosSize");
  if (rc == VX_SUCCESS) *pos = p;
  return rc;
}
// Read-ahead is resynced after resizing because it may hold bytes beyond the new end.
int SioSetSize(VX_FILE* f, int64_t size) {
  StdioLayer* s = Sio(f);
  int rc = SioFlushWrites(s, "VX_FileSetSize");
  if (rc == VX_SUCCESS) rc = SetSizeRaw(f->handle, size, "VX_FileSetSize");
  if (rc == VX_SUCCESS && s->last == kReading) rc = SioResync(s, "VX_FileSetSize");
  return rc;
}
// Reads up to size - 1 bytes, keeping the newline. VX_FINISHED only when nothing was read at end
// of file; VX_ERANGE when the buffer fills before a newline and more follows. With size 4 and
// "abc\n": "abc" is read, '\n' is peeked and pushed back, VX_ERANGE is returned, and the next call
// returns "\n".
int SioReadLine(VX_FILE* f, char* buf, size_t size, size_t* length) {
  StdioLayer* s = Sio(f);
  *length = 0;
  buf[0] = '\0';
  int rc = SioSwitch(s, kReading, "VX_FileReadLine");
  if (rc != VX_SUCCESS) return rc;
  size_t n = 0;
  bool newline = false;
  // VX_FileReadLine guarantees size >= 2, so there is room for one byte and the terminator.
  while (n < size - 1) {
    int c = getc_unlocked(s->fp);
    if (c == EOF) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') {
      newline = true;
      break;
    }
  }
  buf[n] = '\0';
  *length = n;
  if (ferror(s->fp)) {
    int err = errno;
    clearerr(s->fp);
    return FILE_SYSFAIL("VX_FileReadLine", "getc", err);
  }
  if (n == 0) {
    clearerr(s->fp);
    return VX_FINISHED;
  }
  if (!newline && n == size - 1) {
    int c = getc_unlocked(s->fp);
    if (c != EOF) {
      ungetc(c, s->fp);
      return VX_ERANGE;
    }
  }
  clearerr(s->fp);
  return VX_SUCCESS;
}

const VX_FILE_OPS kStdioOps = {SioClose, SioFlush, SioRead, SioReadAt, SioSeek,
                               SioPosSize, SioSetSize, SioWrite, SioWriteAt, SioReadLine};

// ---- runtime stream kind ----
//
// At most one of the two buffers is in use: read-ahead bytes [rpos, rlen) or
// write-behind bytes [0, wlen). The descriptor's position is the end of the
// read-ahead, or the start of the write-behind; the caller's position is
// therefore pos - (rlen - rpos) or pos + wlen.

struct VxStream {
  // buf has cap bytes; rpos and rlen bound the unread read-ahead, wlen counts the pending
  // write-behind.
  char* buf;
  size_t cap;
  size_t rpos;
  size_t rlen;
  size_t wlen;
};

VxStream* Vxs(VX_FILE* f) { return static_cast<VxStream*>(f->buffer); }

// On a partial failure the unwritten tail moves to the front: wlen 100 with 60 written leaves 40
// bytes at buf[0..40).
int VxsFlushWrites(VX_FILE* f, const char* fn) {
  VxStream* s = Vxs(f);
  if (s->wlen == 0) return VX_SUCCESS;
  size_t put = 0;
  int rc = WriteFull(f->handle, s->buf, s->wlen, &put, fn);
  // Keep what did not reach the system, so a later flush can try again.
  memmove(s->buf, s->buf + put, s->wlen - put);
  s->wlen -= put;
  return rc;
}

// Seeks back by the unread count so the descriptor sits at the caller's position: rlen 4096 with
// rpos 1000 seeks -3096. The counters are cleared even if that seek fails.
int VxsDropReadAhead(VX_FILE* f, const char* fn) {
  VxStream* s = Vxs(f);
  size_t unread = s->rlen - s->rpos;
  s->rpos = s->rlen = 0;
  if (unread == 0) return VX_SUCCESS;
  return SeekRaw(f->handle, -static_cast<int64_t>(unread), 1, nullptr, fn);
}

// One read of at most cap bytes; rlen 0 afterwards means end of file. Callers flush writes first,
// so both buffers are empty here.
int VxsFill(VX_FILE* f, const char* fn) {
  VxStream* s = Vxs(f);
  size_t got = 0;
  s->rpos = s->rlen = 0;
  for (;;) {
    ssize_t r = read(f->handle, s->buf, s->cap);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FILE_SYSFAIL(fn, "read", errno);
    got = static_cast<size_t>(r);
    break;
  }
  s->rlen = got;
  return VX_SUCCESS;
}

// The descriptor is closed and the memory freed even when the flush fails; then the flush error is
// returned rather than close's.
int VxsClose(VX_FILE* f) {
  VxStream* s = Vxs(f);
  int rc = VxsFlushWrites(f, "VX_FileClose");
  int rc2 = CloseRaw(f->handle, "VX_FileClose");
  VX_Free(s->buf);
  VX_Free(s);
  return rc != VX_SUCCESS ? rc : rc2;
}
int VxsFlush(VX_FILE* f, int mode) {
  int rc = VxsFlushWrites(f, "VX_FileFlush");
  if (rc == VX_SUCCESS && mode == VX_FILE_FLUSH_SYNC) rc = SyncRaw(f->handle, "VX_FileFlush");
  return rc;
}
// Writes are flushed first so reads see them and the descriptor's position is right. Bytes come
// from read-ahead, which is refilled when empty; a remainder of cap or more is read straight into
// the caller's memory. With cap 4096, 100 bytes buffered and 10000 asked: 100 are copied, then
// 9900 are read directly.
int VxsRead(VX_FILE* f, void* buf, size_t size, size_t* got) {
  VxStream* s = Vxs(f);
  *got = 0;
  int rc = VxsFlushWrites(f, "VX_FileRead");
  if (rc != VX_SUCCESS) return rc;
  char* out = static_cast<char*>(buf);
  size_t n = 0;
  while (n < size) {
    if (s->rpos == s->rlen) {
      if (size - n >= s->cap) {  // large reads bypass the buffer
        size_t direct = 0;
        rc = ReadFull(f->handle, out + n, size - n, &direct, "VX_FileRead");
        n += direct;
        break;
      }
      rc = VxsFill(f, "VX_FileRead");
      // A fill of 0 bytes is end of file: the loop stops with a short count and VX_SUCCESS.
      if (rc != VX_SUCCESS || s->rlen == 0) break;
    }
    size_t take = s->rlen - s->rpos;
    if (take > size - n) take = size - n;
    memcpy(out + n, s->buf + s->rpos, take);
    s->rpos += take;
    n += take;
  }
  *got = n;
  return rc;
}
// Read-ahead is dropped first so the bytes go to the caller's position. If they would overflow the
// buffer it is flushed, so a write of cap or more goes straight out after the older bytes. With
// cap 4096 and wlen 4000, a 200-byte write flushes 4000 and buffers 200.
int VxsWrite(VX_FILE* f, const void* buf, size_t size) {
  VxStream* s = Vxs(f);
  int rc = VxsDropReadAhead(f, "VX_FileWrite");
  if (rc != VX_SUCCESS) return rc;
  if (s->wlen + size > s->cap) {
    rc = VxsFlushWrites(f, "VX_FileWrite");
    if (rc != VX_SUCCESS) return rc;
  }
  if (size >= s->cap) {
    size_t put;
    return WriteFull(f->handle, buf, size, &put, "VX_FileWrite");
  }
  memcpy(s->buf + s->wlen, buf, size);
  s->wlen += size;
  return VX_SUCCESS;
}
// Read-ahead is kept: pread neither uses nor moves the descriptor's position.
int VxsReadAt(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got) {
  *got = 0;
  int rc = VxsFlushWrites(f, "VX_FileReadAt");
  if (rc != VX_SUCCESS) return rc;
  return PreadFull(f->handle, buf, size, offset, got, "VX_FileReadAt");
}
// Read-ahead is dropped because it may hold the bytes this write replaces.
int VxsWriteAt(VX_FILE* f, const void* buf, size_t size, int64_t offset) {
  int rc = VxsFlushWrites(f, "VX_FileWriteAt");
  if (rc == VX_SUCCESS) rc = VxsDropReadAhead(f, "VX_FileWriteAt");
  if (rc == VX_SUCCESS) rc = PwriteFull(f->handle, buf, size, offset, "VX_FileWriteAt");
  return rc;
}
// Flushing and dropping first make a SEEK_CUR offset count from the caller's position, not the
// descriptor's.
int VxsSeek(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos) {
  int rc = VxsFlushWrites(f, "VX_FileSeek");
  if (rc == VX_SUCCESS) rc = VxsDropReadAhead(f, "VX_FileSeek");
  if (rc == VX_SUCCESS) rc = SeekRaw(f->handle, offset, origin, new_pos, "VX_FileSeek");
  return rc;
}
// After a successful flush wlen is 0, so only the unread read-ahead is subtracted: the descriptor
// at 8192 with 3000 unread gives 5192.
int VxsPosSize(VX_FILE* f, int64_t* pos, int64_t* size) {
  VxStream* s = Vxs(f);
  int rc = VxsFlushWrites(f, "VX_FilePosSize");
  int64_t p;
  if (rc == VX_SUCCESS) rc = SeekRaw(f->handle, 0, 1, &p, "VX_FilePosSize");
  if (rc == VX_SUCCESS) rc = FileSizeOf(f->handle, size, "VX_FilePosSize");
  if (rc == VX_SUCCESS) *pos = p - static_cast<int64_t>(s->rlen - s->rpos);
  return rc;
}
// Both buffers are emptied first so that no buffered byte outlives the resize.
int VxsSetSize(VX_FILE* f, int64_t size) {
  int rc = VxsFlushWrites(f, "VX_FileSetSize");
  if (rc == VX_SUCCESS) rc = VxsDropReadAhead(f, "VX_FileSetSize");
  if (rc == VX_SUCCESS) rc = SetSizeRaw(f->handle, size, "VX_FileSetSize");
  return rc;
}
// Same contract as SioReadLine, but nothing is consumed to detect VX_ERANGE: a full buffer is
// reported only after a fill shows that at least one more byte exists.
int VxsReadLine(VX_FILE* f, char* buf, size_t size, size_t* length) {
  VxStream* s = Vxs(f);
  *length = 0;
  buf[0] = '\0';
  int rc = VxsFlushWrites(f, "VX_FileReadLine");
  if (rc != VX_SUCCESS) return rc;
  size_t n = 0;
  for (;;) {
    if (s->rpos == s->rlen) {
      rc = VxsFill(f, "VX_FileReadLine");
      if (rc != VX_SUCCESS) break;
      if (s->rlen == 0) {
        if (n == 0) rc = VX_FINISHED;
        break;
      }
    }
    // Reached only with bytes available, so the line goes on past the buffer.
    if (n == size - 1) {  // full, and the line goes on
      rc = VX_ERANGE;
      break;
    }
    size_t avail = s->rlen - s->rpos;
    // The newline search is limited to the remaining room; a newline beyond it is met on the next
    // pass, which then reports VX_ERANGE.
    if (avail > size - 1 - n) avail = size - 1 - n;
    const char* from = s->buf + s->rpos;
    const void* nl = memchr(from, '\n', avail);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - from) + 1 : avail;
    memcpy(buf + n, from, take);
    s->rpos += take;
    n += take;
    if (nl) break;
  }
  buf[n] = '\0';
  *length = n;
  return rc;
}

// The runtime stream's operations, in the member order of VX_FILE_OPS.
const VX_FILE_OPS kVxStreamOps = {VxsClose, VxsFlush, VxsRead, VxsReadAt, VxsSeek,
                                  VxsPosSize, VxsSetSize, VxsWrite, VxsWriteAt, VxsReadLine};

// ---- open ----

bool ValidOpenFlags(uint32_t flags, int* oflags) {
  // The low nibble selects access and the next nibble the open disposition; any higher bit, or a
  // value outside each switch, is refused. O_CLOEXEC is always added: VX_FILE_RDWR with
  // VX_FILE_OPEN_ALWAYS gives O_RDWR | O_CREAT | O_CLOEXEC.
  if (flags & ~0xFFu) return false;
  int o = O_CLOEXEC;
  switch (flags & 0xF) {
    case VX_FILE_READ: o |= O_RDONLY; break;
    case VX_FILE_WRITE: o |= O_WRONLY; break;
    case VX_FILE_RDWR: o |= O_RDWR; break;
    default: return false;
  }
  switch (flags & 0xF0) {
    case VX_FILE_CREATE_NEW: o |= O_CREAT | O_EXCL; break;
    case VX_FILE_CREATE_ALWAYS: o |= O_CREAT | O_TRUNC; break;
    case VX_FILE_OPEN_EXISTING: break;
    case VX_FILE_OPEN_ALWAYS: o |= O_CREAT; break;
    default: return false;
  }
  *oflags = o;
  return true;
}

// buffering & (buffering - 1) is nonzero exactly when two or more of the three bits are set, e.g.
// VX_FOPT_STREAM with VX_FOPT_VXSTREAM.
bool ValidOptions(const VX_FILE_OPTIONS& o) {
  uint32_t buffering = o.flags & (VX_FOPT_NOBUFFER | VX_FOPT_STREAM | VX_FOPT_VXSTREAM);
  if (buffering & (buffering - 1)) return false;  // more than one kind asked for
  if ((o.flags & VX_FOPT_BUF_FILESIZE) && (o.flags & VX_FOPT_BUF_SIZE)) return false;
  if ((o.flags & VX_FOPT_SEQUENTIAL) && (o.flags & VX_FOPT_RANDOM)) return false;
  switch (o.sharing) {
    case 0: case 2: case 4: case 6: case 8: return true;
    default: return false;
  }
}

// VX_FOPT_BUF_FILESIZE uses the file's current size when positive, so an empty file keeps the
// default; VX_FOPT_BUF_SIZE uses buffer_size when positive. Every result is capped at
// VX_FILE_BUF_MAX.
size_t BufferSize(const VX_FILE_OPTIONS& o, int fd) {
  uint64_t want = VX_FILE_BUF_DEFAULT;
  if (o.flags & VX_FOPT_BUF_FILESIZE) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) want = static_cast<uint64_t>(st.st_size);
  } else if ((o.flags & VX_FOPT_BUF_SIZE) && o.buffer_size > 0) {
    want = o.buffer_size;
  }
  return want > VX_FILE_BUF_MAX ? VX_FILE_BUF_MAX : static_cast<size_t>(want);
}

// Opens with the retry rule for sharing violations. Only an injected fault
// can produce one here: this platform has no sharing modes.
int OpenWithRetry(const char* path, int oflags, int* fd_out) {
  // The hook is asked before each attempt, numbered from 1. Sharing violations are retried up to
  // six tries, pausing 64, 128, 256, 512 and 1024 ms between them (1984 ms in all); a real open
  // failure is not retried.
  static const int kPauseMs[] = {64, 128, 256, 512, 1024};
  constexpr int kTries = 6;
  for (int attempt = 1;; attempt++) {
    int rc = VX_FileFaultCheck(VX_FILE_HOOK_OPEN, path, attempt);
    if (rc == VX_SUCCESS) {
      int fd;
      do {
        // The permission bits are reduced by the process umask when the file is created.
        fd = open(path, oflags, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        *fd_out = fd;
        return VX_SUCCESS;
      }
      return FILE_SYSFAIL("VX_FileOpen", "open", errno);
    }
    // Any other injected failure ends the attempts at once.
    if (rc != VX_ERROR_SHARING_VIOLATION) {
      // An injected failure other than sharing: reported like the system's.
      VX_TraceLibc(VX_TRACE_LEVEL_ERROR, kModule, "VX_FileOpen", "open", rc, __FILE__, __LINE__);
      return rc;
    }
    if (attempt == kTries) {
      VX_TraceWin32(VX_TRACE_LEVEL_ERROR, kModule, "VX_FileOpen", "open", kWin32SharingViolation,
                    __FILE__, __LINE__);
      return VX_ERROR_SHARING_VIOLATION;
    }
    PauseMs(kPauseMs[attempt - 1]);
  }
}

}  // namespace

// Copies the current defaults under the lock, so a caller never sees a half-replaced set.
void VX_FileOptionsDefault(VX_FILE_OPTIONS* out) {
  std::lock_guard<std::mutex> lock(g_defaults_mutex);
  *out = g_defaults;
}

void VX_FileOptionsSetDefault(const VX_FILE_OPTIONS* options) {
  std::lock_guard<std::mutex> lock(g_defaults_mutex);
  // A null pointer resets the defaults to all-zero options.
  g_defaults = options ? *options : VX_FILE_OPTIONS{};
}

// A null hook removes fault injection; VX_FileFaultCheck then always succeeds.
void VX_FileFaultHookSet(VX_FileFaultHook hook) { g_fault_hook.store(hook); }

int VX_FileFaultCheck(int operation, const char* path, int attempt) {
  VX_FileFaultHook hook = g_fault_hook.load();
  return hook ? hook(operation, path, attempt) : VX_SUCCESS;
}

// f is reset first, so every failure below leaves an object with marker 0 that CheckFile refuses.
// Options are either the caller's or a snapshot of the defaults, and the path is resolved before
// opening.
int VX_FileOpen(VX_FILE* f, const char* path, uint32_t flags, const VX_FILE_OPTIONS* options) {
  FILE_FRAME("VX_FileOpen");
  if (f == nullptr) return VX_EINVAL;
  *f = VX_FILE{0, -1, nullptr, -1, nullptr, flags};
  int oflags;
  if (path == nullptr || !ValidOpenFlags(flags, &oflags)) return VX_EINVAL;
  VX_FILE_OPTIONS opt;
  if (options)
    opt = *options;
  else
    VX_FileOptionsDefault(&opt);
  if (!ValidOptions(opt)) return VX_EINVAL;

  char resolved[VX_PATH_MAX];
  int rc = VX_PathResolve(path, resolved, sizeof resolved);
  if (rc != VX_SUCCESS) return rc;

  int fd = -1;
  rc = OpenWithRetry(resolved, oflags, &fd);
  if (rc != VX_SUCCESS) return rc;

  // A directory is not a file object (the system the switch was made for
  // refuses to open one as a file).
  struct stat st;
  // The descriptor is closed on this failure too, so nothing leaks.
  if (fstat(fd, &st) != 0) {
    rc = FILE_SYSFAIL("VX_FileOpen", "fstat", errno);
    close(fd);
    return rc;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return VX_EISDIR;
  }
  // These are only hints; their results are ignored.
  if (opt.flags & VX_FOPT_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (opt.flags & VX_FOPT_RANDOM) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  // VX_FOPT_VXSTREAM picks the runtime stream; VX_FOPT_STREAM, or a wanted descriptor without
  // VX_FOPT_NOBUFFER, picks a standard stream; anything else is raw. The stream kind always
  // exposes fd; the other two expose it only when want_fd is set.
  bool want_fd = opt.want_fd != 0;
  if (opt.flags & VX_FOPT_VXSTREAM) {
    auto* s = static_cast<VxStream*>(VX_Malloc(sizeof(VxStream)));
    size_t cap = BufferSize(opt, fd);
    char* buf = s ? static_cast<char*>(VX_Malloc(cap)) : nullptr;
    if (buf == nullptr) {
      VX_Free(s);
      close(fd);
      return VX_ENOMEM;
    }
    *s = VxStream{buf, cap, 0, 0, 0};
    f->buffer = s;
    f->ops = &kVxStreamOps;
    f->fd = want_fd ? fd : -1;
  } else if ((want_fd && !(opt.flags & VX_FOPT_NOBUFFER)) || (opt.flags & VX_FOPT_STREAM)) {
    // fdopen with "w" does not truncate; truncation comes only from O_TRUNC chosen in
    // ValidOpenFlags.
    const char* mode = (flags & 0xF) == VX_FILE_READ ? "r" : (flags & 0xF) == VX_FILE_WRITE ? "w" : "r+";
    auto* s = static_cast<StdioLayer*>(VX_Malloc(sizeof(StdioLayer)));
    size_t cap = BufferSize(opt, fd);
    char* buf = s ? static_cast<char*>(VX_Malloc(cap)) : nullptr;
    // fdopen is skipped when an allocation failed, and the test of buf below tells VX_ENOMEM from
    // an fdopen failure.
    FILE* fp = buf ? fdopen(fd, mode) : nullptr;
    if (fp == nullptr) {
      int err = errno;
      VX_Free(buf);
      VX_Free(s);
      close(fd);
      return buf == nullptr ? VX_ENOMEM : FILE_SYSFAIL("VX_FileOpen", "fdopen", err);
    }
    // The stream uses buf until fclose, which is why SioClose frees it only afterwards.
    setvbuf(fp, buf, _IOFBF, cap);
    *s = StdioLayer{fp, kNone, buf};
    f->buffer = s;
    f->ops = &kStdioOps;
    f->fd = fd;
  } else {
    f->ops = &kRawOps;
    f->fd = want_fd ? fd : -1;
  }
  // handle always holds the descriptor; the marker is set last, once every other field is valid.
  f->handle = fd;
  f->marker = VX_FILE_MARKER;
  return VX_SUCCESS;
}

namespace {
// VX_EINVAL for a null pointer, VX_EBADF for an object never opened or already closed.
int CheckFile(const VX_FILE* f) {
  if (f == nullptr) return VX_EINVAL;
  if (f->marker != VX_FILE_MARKER || f->ops == nullptr) return VX_EBADF;
  return VX_SUCCESS;
}
}  // namespace

int VX_FileClose(VX_FILE* f) {
  FILE_FRAME("VX_FileClose");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  // The object is reset even when closing fails, so a second close gets VX_EBADF instead of
  // closing a descriptor again.
  rc = f->ops->close(f);
  *f = VX_FILE{0, -1, nullptr, -1, nullptr, 0};
  return rc;
}

int VX_FileFlush(VX_FILE* f, int mode) {
  FILE_FRAME("VX_FileFlush");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if (mode != VX_FILE_FLUSH_BUFFER && mode != VX_FILE_FLUSH_SYNC) return VX_EINVAL;
  return f->ops->flush(f, mode);
}

int VX_FileRead(VX_FILE* f, void* buf, size_t size, size_t* got) {
  FILE_FRAME("VX_FileRead");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  // A null buffer is allowed only for a zero-byte read; got is required.
  if ((buf == nullptr && size > 0) || got == nullptr) return VX_EINVAL;
  *got = 0;
  return f->ops->read(f, buf, size, got);
}

int VX_FileWrite(VX_FILE* f, const void* buf, size_t size) {
  FILE_FRAME("VX_FileWrite");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if (buf == nullptr && size > 0) return VX_EINVAL;
  return f->ops->write(f, buf, size);
}

int VX_FileReadAt(VX_FILE* f, void* buf, size_t size, int64_t offset, size_t* got) {
  FILE_FRAME("VX_FileReadAt");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if ((buf == nullptr && size > 0) || got == nullptr || offset < 0) return VX_EINVAL;
  *got = 0;
  return f->ops->read_at(f, buf, size, offset, got);
}

int VX_FileWriteAt(VX_FILE* f, const void* buf, size_t size, int64_t offset) {
  FILE_FRAME("VX_FileWriteAt");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if ((buf == nullptr && size > 0) || offset < 0) return VX_EINVAL;
  return f->ops->write_at(f, buf, size, offset);
}

int VX_FileSeek(VX_FILE* f, int64_t offset, int origin, int64_t* new_pos) {
  FILE_FRAME("VX_FileSeek");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if (origin < 0 || origin > 2) return VX_EINVAL;
  return f->ops->seek(f, offset, origin, new_pos);
}

int VX_FilePosSize(VX_FILE* f, int64_t* pos, int64_t* size) {
  FILE_FRAME("VX_FilePosSize");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  int64_t p = 0, s = 0;
  rc = f->ops->pos_size(f, &p, &s);
  if (rc == VX_SUCCESS) {
    if (pos) *pos = p;
    if (size) *size = s;
  }
  return rc;
}

int VX_FileSetSize(VX_FILE* f, int64_t size) {
  FILE_FRAME("VX_FileSetSize");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if (size < 0) return VX_EINVAL;
  // The object's own open flags decide this, so a read-only file is refused before the system is
  // asked.
  if ((f->open_flags & 0xF) == VX_FILE_READ) return VX_EBADF;
  return f->ops->set_size(f, size);
}

int VX_FileReadLine(VX_FILE* f, char* buf, size_t size, size_t* length) {
  FILE_FRAME("VX_FileReadLine");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  // Fewer than 2 bytes leaves no room for one byte and the terminator.
  if (buf == nullptr || size < 2) return VX_EINVAL;
  size_t len = 0;
  rc = f->ops->read_line(f, buf, size, &len);
  // length is optional; buf is terminated in every case the kinds handle.
  if (length) *length = len;
  return rc;
}

// The copy is always the raw kind on a duplicated descriptor, so it shares the file position with
// f. A zero SEEK_CUR seek flushes pending writes and drops read-ahead; for a standard stream the
// descriptor is then moved explicitly to ftello's position, because fseeko need not leave it
// there.
int VX_FileDuplicate(VX_FILE* f, VX_FILE* dst) {
  FILE_FRAME("VX_FileDuplicate");
  int rc = CheckFile(f);
  if (rc != VX_SUCCESS) return rc;
  if (dst == nullptr || dst == f) return VX_EINVAL;
  *dst = VX_FILE{0, -1, nullptr, -1, nullptr, 0};
  // Bring the shared position to where the caller sees it: pending writes
  // out, read-ahead dropped.
  if (f->ops != &kRawOps) {
    rc = f->ops->seek(f, 0, 1, nullptr);
    if (rc == VX_SUCCESS && f->ops == &kStdioOps) {
      StdioLayer* s = Sio(f);
      off_t pos = ftello(s->fp);
      if (pos < 0 || lseek(f->handle, pos, SEEK_SET) < 0)
        rc = FILE_SYSFAIL("VX_FileDuplicate", "lseek", errno);
    }
    if (rc != VX_SUCCESS) return rc;
  }
  // The new descriptor is close-on-exec; dst exposes it as fd only when f exposes its own.
  int fd = fcntl(f->handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FILE_SYSFAIL("VX_FileDuplicate", "fcntl", errno);
  *dst = VX_FILE{VX_FILE_MARKER, f->fd >= 0 ? fd : -1, nullptr, fd, &kRawOps, f->open_flags};
  return VX_SUCCESS;
}
