/*
 * Implements the temporary-directory fixture: SetUp makes a unique directory under /tmp from the
 * prefix and changes into it, TearDown changes back and deletes it, and Write and Read move whole
 * files as raw bytes.
 */
#include "vx_dirtemp_teste.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

void DirTempTest::SetUp() {
  std::string tmpl = "/tmp/" + prefixo_ + "XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  old_ = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void DirTempTest::TearDown() {
  // An empty dir_ means mkdtemp failed in SetUp, so there is no directory to leave or remove.
  if (dir_.empty()) return;
  std::filesystem::current_path(old_);
  std::filesystem::remove_all(dir_);
}

void DirTempTest::Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string DirTempTest::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
