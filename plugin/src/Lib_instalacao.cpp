// Installation and company queries: where the switch root is, how the
// installation is configured, and which companies it holds.
#include "Lib.h"

#include <unistd.h>

#include <cstdlib>

#include "profile/profile.h"

namespace {

std::string Diretorio(const std::string& path) {
  const auto barra = path.find_last_of('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return path.substr(0, barra);
}

std::string NomeArquivo(const std::string& path) {
  const auto barra = path.find_last_of('/');
  return barra == std::string::npos ? path : path.substr(barra + 1);
}

std::string ExeDoProcesso() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string NomeExecutavel() {
  const std::string exe = ExeDoProcesso();
  const char* dir = std::getenv("CFZUVAN_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d + "/" + NomeArquivo(exe);
  }
  return exe;
}

std::string LerRaizPathZuvan(const std::string& exe) {
  const std::string ini = Diretorio(exe) + "/CfZuvan.ini";
  std::string raiz = profile::ReadString(ini, "config", "raiz", "/Zuvan");
  for (char& c : raiz)
    if (c == '\\') c = '/';
  return raiz;
}
