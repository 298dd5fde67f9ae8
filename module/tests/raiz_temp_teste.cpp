/*
 * Builds the same root on testsupport::DirTemp: log and config are created inside it and the
 * transaction log is defined. TearDown finalises the file cache before the DirTemp is destroyed.
 */
#include "raiz_temp_teste.h"

#include <sys/stat.h>

#include "biblzuvan/bz_filecache.h"
#include "norvask/zuvnorvask_inicio.h"
#include "vxpr/vx_errno.h"

void RaizLogTeste::SetUp() {
  dir_ = std::make_unique<testsupport::DirTemp>("zuvan-" + nome_, true);
  ASSERT_FALSE(dir_->caminho().empty());
  ASSERT_EQ(mkdir("log", 0755), 0);
  ASSERT_EQ(mkdir("config", 0755), 0);
  ASSERT_EQ(define_log_trn(), VX_SUCCESS);
}

void RaizLogTeste::TearDown() {
  BZ_ArqCacheFinaliza();
  dir_.reset();
}
