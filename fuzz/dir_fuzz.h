// The scratch directory of a fuzz target that works among files: one per
// process, removed when the run ends. It lies in /dev/shm when the machine
// has it: the code under test flushes every file it rewrites, and a run
// rewrites thousands, which on a disk would measure the disk, not the code.
#ifndef FUZZ_DIR_FUZZ_H
#define FUZZ_DIR_FUZZ_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "testsupport/dir_temp.h"

inline const testsupport::DirTemp& DirFuzz(const char* prefixo) {
  static const bool em_memoria = [] {
    if (getenv("TMPDIR") != nullptr || access("/dev/shm", W_OK) != 0) return false;
    return setenv("TMPDIR", "/dev/shm", 1) == 0;
  }();
  static const testsupport::DirTemp dir(prefixo);
  (void)em_memoria;
  if (dir.caminho().empty()) abort();
  return dir;
}

#endif
