#include "raiz_temp_teste.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "biblzuvan/bz_filecache.h"
#include "norvask/zuvnorvask_inicio.h"
#include "vxpr/vx_errno.h"

void EntraRaizTemporaria(const std::string& nome, std::string* dir) {
  std::string tmpl = "/tmp/zuvan-" + nome + "-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  *dir = tmpl;
  ASSERT_EQ(chdir(dir->c_str()), 0);
}

void RemoveRaizTemporaria(const std::string& dir) {
  if (dir.empty() || chdir("/") != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void RaizLogTeste::SetUp() {
  EntraRaizTemporaria(nome_, &dir_);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(mkdir("log", 0755), 0);
  ASSERT_EQ(mkdir("config", 0755), 0);
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(define_log_trn(), VX_SUCCESS);
}

void RaizLogTeste::TearDown() {
  BZ_ArqCacheFinaliza();
  RemoveRaizTemporaria(dir_);
}
