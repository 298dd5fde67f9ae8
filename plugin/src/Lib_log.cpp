// Plain-text logs of the tool's screens. A line is one write on a file
// opened for appending, so lines of concurrent writers never mix; the first
// line of a new file is written only by whoever created it (O_EXCL).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Lib.h"

namespace {

std::string Carimbo() {
  const std::time_t agora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&agora, &tm);
  char s[32];
  std::strftime(s, sizeof s, "%d/%m/%Y %H:%M:%S", &tm);
  return s;
}

void Escreve(int fd, const std::string& linha) {
  const std::string s = linha + "\n";
  for (size_t feito = 0; feito < s.size();) {
    const ssize_t n = write(fd, s.data() + feito, s.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    feito += static_cast<size_t>(n);
  }
}

void Acrescenta(const std::string& arquivo, const std::string& primeira, const std::string& linha) {
  const std::string caminho = CaminhoReal(arquivo);
  int fd = open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0)
    Escreve(fd, primeira);
  else if (errno == EEXIST)
    fd = open(caminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  Escreve(fd, linha);
  close(fd);
}

}  // namespace

void LogMsg(const std::string& arquivo, const std::string& texto, bool carimbo) {
  const std::string agora = Carimbo();
  Acrescenta(arquivo, agora + " - LogMsg() - Inicializaliza\xE7\xE3o...", carimbo ? agora + " - " + texto : texto);
}

void Debug(const std::string& texto) { Acrescenta("./debug.log", "Debug()", texto); }
