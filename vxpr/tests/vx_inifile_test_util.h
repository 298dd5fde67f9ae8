// Helpers of the INI tests: whole-file reads and writes that bypass the
// service (each test works in a testsupport::DirTemp of its own).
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

#include "testsupport/dir_temp.h"

namespace initest {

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
