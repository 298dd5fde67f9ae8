/*
 * Builds the per-program root: a unique directory under /tmp becomes the working directory, with
 * log and config folders, TZ set to UTC and the transaction log defined. TearDown finalises the
 * file cache, leaves the directory, then removes it.
 */
#include "raiz_log_teste.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "biblzuvan/bz_filecache.h"
#include "norvask/zuvnorvask_inicio.h"
#include "vxpr/vx_errno.h"

void RaizLogTeste::SetUp() {
  std::string tmpl = "/tmp/zuvan-" + nome_ + "-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(mkdir("log", 0755), 0);
  ASSERT_EQ(mkdir("config", 0755), 0);
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(define_log_trn(), VX_SUCCESS);
}

void RaizLogTeste::TearDown() {
  BZ_ArqCacheFinaliza();
  if (dir_.empty() || chdir("/") != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}
