// File access of the INI service: reading a file through the line parser
// (plain or through a codec), the status snapshot used by the cache's change
// check, and rewriting a file through a temporary file and a replacing move.
#ifndef VXPR_VX_INIFILE_IO_H
#define VXPR_VX_INIFILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vxpr/vx_file.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_path.h"
#include "vx_inifile_parse.h"

namespace vxini {

// The runtime's copy of a caller's codec: version 1 in front of the record.
struct IniCodecStored {
  uint32_t version;  // 1
  IniCodec codec;
};
inline bool IniCodecActive(const IniCodecStored* c) {
  return c != nullptr && c->version == 1 && c->codec.transform != nullptr;
}

// Status of a file as far as the change check compares it.
struct IniStat {
  int64_t mtime_sec, mtime_nsec;  // last write
  int64_t ctime_sec, ctime_nsec;  // status change: the closest this platform has to creation
  uint64_t size;
  uint64_t dev, ino;              // the file's identity
  bool has_index;
  bool exists;                    // false: the file was missing
};
bool IniStatSame(const IniStat& a, const IniStat& b, bool compare_index);

// Resolves a file name as every open of the runtime does (case variants,
// "/zuvan/" prefix). An empty name is VX_EINVAL.
int IniResolve(const char* file, char (&out)[VX_PATH_MAX]);

// Status of an already resolved path: VX_ENOENT when it does not exist.
int IniStatPath(const char* resolved, IniStat* st);

// Reads the file through parser (feed + finish) and stores the status taken
// from the open file in snap. VX_ENOENT when the file does not exist (the
// parser has then seen nothing). With an active codec the whole file is read,
// transformed, then parsed; over VX_INICODEC_MAX bytes is VX_ERANGE.
int IniReadFile(const char* resolved, const char* file, const IniCodecStored* codec, IniParser& parser,
                IniStat* snap);

// A new version of a file, written beside it and moved over it on commit.
// Bytes go out through a 4096-byte buffer, or, with a codec, are kept in
// memory and transformed at commit. Destroying an uncommitted rewrite
// deletes the temporary file.
class IniRewrite {
 public:
  IniRewrite() = default;
  ~IniRewrite();
  IniRewrite(const IniRewrite&) = delete;
  IniRewrite& operator=(const IniRewrite&) = delete;

  int begin(const char* resolved, const char* file, const IniCodecStored* codec);
  int write(const char* data, size_t n);
  int write(const std::string& s) { return write(s.data(), s.size()); }
  // Flushes, moves the temporary file over the target and stores the new
  // file's status in snap (may be null).
  int commit(IniStat* snap);
  void abort();

 private:
  int drain();

  VX_FILE file_{};
  bool open_ = false;
  std::string target_;
  std::string temp_;
  std::string name_;          // the caller's file name (handed to the codec)
  const IniCodecStored* codec_ = nullptr;
  vx_membuf mem_{};           // codec: the whole plain text
  char buf_[4096];
  size_t used_ = 0;
  int error_ = 0;             // first write failure; commit returns it
};

}  // namespace vxini

#endif
