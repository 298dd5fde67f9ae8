/*
 * Makes a temporary directory per object, makes it the working directory with TZ set to UTC, and
 * removes it on destruction after going back to the previous directory. Escreve, Le and Lista take
 * paths relative to it.
 */
#include "raiz_teste.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

RaizTeste::RaizTeste() {
  char tmpl[] = "/tmp/zuvan-basico-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  char cwd[4096];
  // Kept so the destructor can go back before removing the directory.
  if (getcwd(cwd, sizeof cwd) != nullptr) antigo_ = cwd;
  if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir");
  // tzset makes the new TZ take effect for local-time conversions in this process.
  setenv("TZ", "UTC", 1);
  tzset();
}

RaizTeste::~RaizTeste() {
  // If going back fails, the directory is left in place.
  if (!antigo_.empty() && chdir(antigo_.c_str()) != 0) return;
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (system(cmd.c_str()) != 0) return;
}

void RaizTeste::Escreve(const std::string& relativo, const std::string& conteudo) const {
  std::string p = dir_ + "/" + relativo;
  // Parent directories are made first, so paths like config/x.ini work on a fresh root.
  std::string cmd = "mkdir -p \"$(dirname '" + p + "')\"";
  if (system(cmd.c_str()) != 0) throw std::runtime_error("mkdir");
  // Truncates any existing file; binary, so NULs and raw bytes pass unchanged.
  std::ofstream f(p, std::ios::binary);
  f << conteudo;
}

std::vector<std::string> RaizTeste::Lista(const std::string& relativo) const {
  std::vector<std::string> out;
  DIR* d = opendir((dir_ + "/" + relativo).c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  // Sorted so tests can compare against a fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string RaizTeste::Le(const std::string& relativo) const {
  std::ifstream f(dir_ + "/" + relativo, std::ios::binary);
  std::stringstream s;
  // A missing file yields an empty string.
  s << f.rdbuf();
  return s.str();
}
