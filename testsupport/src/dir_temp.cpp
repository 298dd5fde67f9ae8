// Temporary directories of the tests.
#include "testsupport/dir_temp.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

DirTemp::DirTemp(const std::string& prefixo, bool entra) {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty. mkdtemp rewrites the six X's of the template
  // in place, so modelo becomes the created path.
  std::string modelo = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefixo + "-XXXXXX";
  // On failure dir_ stays empty. Callers see this through caminho(), and the destructor then has
  // nothing to undo.
  if (mkdtemp(modelo.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << modelo;
    return;
  }
  dir_ = modelo;
  if (!entra) return;
  std::error_code ec;
  // The error is ignored. A failed lookup leaves anterior_ empty, so the destructor will not try
  // to return there.
  anterior_ = fs::current_path(ec).string();
  if (chdir(dir_.c_str()) != 0) {
    ADD_FAILURE() << "chdir " << dir_;
    // We never moved, so there is no directory to return to.
    anterior_.clear();
    return;
  }
  // TZ is a process-wide setting, and the destructor does not restore it.
  setenv("TZ", "UTC", 1);
  tzset();
}

DirTemp::~DirTemp() {
  if (dir_.empty()) return;
  // Leave before removing: a process may not keep a removed directory as
  // its working one (later relative paths would fail oddly). A test that
  // moved elsewhere in between is brought back too.
  if (!anterior_.empty() && chdir(anterior_.c_str()) != 0 && chdir("/") != 0) return;
  // A kept directory is still left as the working directory first, then stays on disk.
  if (manter_) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string DirTemp::Em(const std::string& relativo) const {
  // Absolute paths pass through unchanged. An empty name yields the directory itself with a
  // trailing slash.
  if (!relativo.empty() && relativo[0] == '/') return relativo;
  return dir_ + "/" + relativo;
}

void DirTemp::Escreve(const std::string& relativo, const std::string& conteudo) const {
  const fs::path p = Em(relativo);
  std::error_code ec;
  // Missing parents such as "a/b" in "a/b/c.txt" are created. Errors are ignored, and a stream
  // that fails to open writes nothing.
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

std::string DirTemp::Le(const std::string& relativo) const {
  std::ifstream f(Em(relativo), std::ios::binary);
  std::stringstream s;
  // A missing file reads as an empty string.
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> DirTemp::Lista(const std::string& relativo) const {
  std::vector<std::string> nomes;
  std::error_code ec;
  // Iteration stops at the first error, so a missing directory lists as empty. Sorting makes the
  // order independent of the filesystem.
  for (fs::directory_iterator it(Em(relativo), ec), fim; !ec && it != fim; it.increment(ec))
    nomes.push_back(it->path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

void DirTempTest::SetUp() {
  temp_ = std::make_unique<DirTemp>(prefixo_, true);
  // On failure the test stops here, before dir_ is set.
  ASSERT_FALSE(temp_->caminho().empty());
  dir_ = temp_->caminho();
}

void DirTempTest::TearDown() {
  // Mantem must come before reset, or the destructor would remove the directory a failed test left
  // behind.
  if (temp_ != nullptr && HasFailure()) {
    temp_->Mantem();
    std::fprintf(stderr, "kept %s for inspection\n", dir_.c_str());
  }
  temp_.reset();
}

}  // namespace testsupport
