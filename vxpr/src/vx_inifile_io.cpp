// File access of the INI service. Opens go through the runtime's file layer,
// so a name reaches its file whatever the letter case of its components.
#include "vx_inifile_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace vxini {

namespace {

constexpr const char kFileModule[] = "vxpr/file";
constexpr size_t kStep = 4096;

void FromStat(const struct stat& s, IniStat* st) {
  st->mtime_sec = s.st_mtim.tv_sec;
  st->mtime_nsec = s.st_mtim.tv_nsec;
  st->ctime_sec = s.st_ctim.tv_sec;
  st->ctime_nsec = s.st_ctim.tv_nsec;
  st->size = uint64_t(s.st_size);
  st->dev = uint64_t(s.st_dev);
  st->ino = uint64_t(s.st_ino);
  st->has_index = true;
  st->exists = true;
}

// Status of the open file and the mode copy stay on the descriptor itself:
// the path is already resolved and one system call is the whole cost.
int SysFstat(int fd, IniStat* st) {
  struct stat s;
  if (fstat(fd, &s) != 0) return VX_SYSFAIL(kFileModule, "VX_FileStatus", "fstat", errno);
  FromStat(s, st);
  return VX_SUCCESS;
}

// The file layer's move keeps the retry rule for a target that another
// process holds for a moment.
int SysRenameReplace(const char* from, const char* to) { return VX_FileRename(from, to, VX_RENAME_REPLACE); }

void SysDelete(const char* path) { VX_FileDelete(path, 0); }

// The new version keeps the permissions of the file it replaces.
void SysCopyMode(const char* from, int fd) {
  struct stat s;
  if (stat(from, &s) == 0) fchmod(fd, s.st_mode & 07777);
}

const VX_FILE_OPTIONS kUnbuffered = {0, VX_FOPT_NOBUFFER | VX_FOPT_SEQUENTIAL, VX_FSHARE_ALL, 0};

}  // namespace

bool IniStatSame(const IniStat& a, const IniStat& b, bool compare_index) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  if (a.mtime_sec != b.mtime_sec || a.mtime_nsec != b.mtime_nsec) return false;
  if (a.ctime_sec != b.ctime_sec || a.ctime_nsec != b.ctime_nsec) return false;
  if (a.size != b.size) return false;
  if (compare_index && a.has_index && b.has_index && (a.dev != b.dev || a.ino != b.ino)) return false;
  return true;
}

int IniResolve(const char* file, char (&out)[VX_PATH_MAX]) {
  if (file == nullptr || *file == '\0') return VX_EINVAL;
  return VX_PathResolve(file, out, sizeof out);
}

// The hot path of the cache's change check: the path was resolved when the
// entry was loaded, so one stat() is the whole cost.
int IniStatPath(const char* resolved, IniStat* st) {
  struct stat s;
  if (stat(resolved, &s) != 0) {
    int e = errno;
    *st = IniStat{};
    if (e == ENOENT || e == ENOTDIR) return VX_ENOENT;
    return VX_SYSFAIL(kFileModule, "VX_FileStatus", "stat", e);
  }
  FromStat(s, st);
  return VX_SUCCESS;
}

int IniReadFile(const char* resolved, const char* file, const IniCodecStored* codec, IniParser& parser,
                IniStat* snap) {
  VX_FILE f{};
  int rc = VX_FileOpen(&f, resolved, VX_FILE_READ | VX_FILE_OPEN_EXISTING, &kUnbuffered);
  if (rc != VX_SUCCESS) return rc == VX_ENOTDIR ? VX_ENOENT : rc;
  rc = SysFstat(f.handle, snap);
  if (rc == VX_SUCCESS && !IniCodecActive(codec)) {
    char chunk[kStep];
    for (;;) {
      size_t got = 0;
      rc = VX_FileRead(&f, chunk, sizeof chunk, &got);
      if (rc != VX_SUCCESS || got == 0) break;
      rc = parser.feed(chunk, got);
      if (rc != VX_SUCCESS) break;
    }
  } else if (rc == VX_SUCCESS) {
    // A coded file is transformed as a whole, so it must fit in memory; the
    // size is checked while reading too, as the file may grow meanwhile.
    vx_membuf in{}, out{};
    if (snap->size > VX_INICODEC_MAX) rc = VX_ERANGE;
    while (rc == VX_SUCCESS) {
      rc = vx_membuf_reserve(&in, 0, kStep);
      if (rc != VX_SUCCESS) break;
      size_t got = 0;
      rc = VX_FileRead(&f, vx_membuf_free_ptr(&in), kStep, &got);
      if (rc != VX_SUCCESS || got == 0) break;
      vx_membuf_commit(&in, got);
      if (vx_membuf_length(&in) > VX_INICODEC_MAX) rc = VX_ERANGE;
    }
    if (rc == VX_SUCCESS) rc = codec->codec.transform(&codec->codec, &out, &in, file);
    if (rc == VX_SUCCESS) rc = parser.feed(reinterpret_cast<const char*>(vx_membuf_ptr(&out)), vx_membuf_length(&out));
    vx_membuf_free(&in);
    vx_membuf_free(&out);
  }
  int crc = VX_FileClose(&f);
  if (rc == VX_SUCCESS) rc = crc;
  if (rc == VX_SUCCESS || rc == VX_FINISHED) rc = parser.finish();
  return rc;
}

IniRewrite::~IniRewrite() { abort(); }

void IniRewrite::abort() {
  if (open_) {
    VX_FileClose(&file_);
    open_ = false;
    SysDelete(temp_.c_str());
  }
  vx_membuf_free(&mem_);
  used_ = 0;
}

int IniRewrite::begin(const char* resolved, const char* file, const IniCodecStored* codec) {
  target_ = resolved;
  name_ = file != nullptr ? file : "";
  codec_ = IniCodecActive(codec) ? codec : nullptr;
  size_t slash = target_.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : target_.substr(0, slash + 1);
  // "ini" + six characters of the 63 + ".tmp" in the target's directory,
  // created new so that two writers never share one.
  char name[VX_PATH_MAX + 4];
  int rc = VX_FileTemp(&file_, &kUnbuffered, name, sizeof name, dir.c_str(), nullptr, "ini", 6, ".tmp");
  if (rc != VX_SUCCESS) return rc;
  temp_ = name;
  open_ = true;
  SysCopyMode(resolved, file_.handle);
  error_ = 0;
  used_ = 0;
  return VX_SUCCESS;
}

int IniRewrite::drain() {
  if (used_ == 0 || error_ != 0) return error_;
  int rc = VX_FileWrite(&file_, buf_, used_);
  used_ = 0;
  if (rc != VX_SUCCESS) error_ = rc;
  return error_;
}

int IniRewrite::write(const char* data, size_t n) {
  if (error_ != 0) return error_;
  if (codec_ != nullptr) {
    int rc = vx_membuf_append(&mem_, data, n);
    if (rc != VX_SUCCESS) error_ = rc;
    return error_;
  }
  while (n > 0) {
    size_t take = sizeof buf_ - used_ < n ? sizeof buf_ - used_ : n;
    memcpy(buf_ + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
    if (used_ == sizeof buf_ && drain() != 0) return error_;
  }
  return VX_SUCCESS;
}

int IniRewrite::commit(IniStat* snap) {
  if (!open_) return VX_EINVAL;
  int rc = error_;
  if (rc == VX_SUCCESS && codec_ != nullptr) {
    vx_membuf coded{};
    rc = codec_->codec.transform(&codec_->codec, &coded, &mem_, name_.c_str());
    codec_ = nullptr;  // from here on bytes go to the file
    if (rc == VX_SUCCESS) rc = write(reinterpret_cast<const char*>(vx_membuf_ptr(&coded)), vx_membuf_length(&coded));
    vx_membuf_free(&coded);
  }
  if (rc == VX_SUCCESS) {
    codec_ = nullptr;
    rc = drain();
  }
  // On disk before it replaces the old version: a crash must leave one of
  // the two versions whole, never an empty file.
  if (rc == VX_SUCCESS) rc = VX_FileFlush(&file_, VX_FILE_FLUSH_SYNC);
  if (rc == VX_SUCCESS) rc = SysRenameReplace(temp_.c_str(), target_.c_str());
  if (rc != VX_SUCCESS) {
    abort();
    return rc;
  }
  // The status after the move: a move changes the status-change time.
  IniStat st{};
  int src = SysFstat(file_.handle, &st);
  VX_FileClose(&file_);
  open_ = false;
  vx_membuf_free(&mem_);
  if (snap != nullptr) {
    if (src == VX_SUCCESS) {
      *snap = st;
    } else {
      *snap = IniStat{};  // never matches a real status: the next use reloads
      snap->mtime_sec = -1;
    }
  }
  return VX_SUCCESS;
}

}  // namespace vxini
