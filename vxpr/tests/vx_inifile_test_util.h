// Helpers of the INI tests: a private temporary directory per test and
// whole-file reads and writes that bypass the service.
#ifndef VXPR_TESTS_VX_INIFILE_TEST_UTIL_H
#define VXPR_TESTS_VX_INIFILE_TEST_UTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace initest {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vx_inifile_XXXXXX";
    char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    path_ = d != nullptr ? d : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Replaces the file as another writer would: a new file moved over it, so the
// identity changes even when size and times look alike.
inline void ReplaceFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  WriteFile(tmp, text);
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Names in a NUL-separated list of n bytes.
inline std::vector<std::string> SplitList(const char* buf, size_t n) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < n) {
    std::string s(buf + i);
    out.push_back(s);
    i += s.size() + 1;
  }
  return out;
}

}  // namespace initest

#endif
