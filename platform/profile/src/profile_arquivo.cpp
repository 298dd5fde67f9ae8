// File access of the profile functions (see profile_arquivo.h).
#include "profile_arquivo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace profile_arquivo {

namespace {

constexpr char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_-";

// "prf" + eight random characters + ".tmp", created exclusively so two
// writers never share one.
int CriaTemporario(const std::string& dir, std::string& nome) {
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    uint8_t r[8];
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) return -1;
    nome = dir + "prf";
    for (uint8_t b : r) nome.push_back(kLetras[b & 63]);
    nome += ".tmp";
    int fd = open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int EscreveTudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(size_t(w));
  }
  return 0;
}

}  // namespace

int Le(const std::string& caminho, std::string& out, size_t maximo) {
  out.clear();
  // Without O_NONBLOCK opening a FIFO waits for a writer; the type is
  // checked on the open file, so nothing can be swapped in between.
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
  struct stat st {};
  const int tipo = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (tipo != 0) {
    close(fd);
    return tipo;
  }
  char bloco[8192];
  int rc = 0;
  for (;;) {
    ssize_t n = read(fd, bloco, sizeof bloco);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) break;
    // Also a file that grows while it is read stops at the bound.
    if (size_t(n) > maximo - out.size()) {
      rc = EFBIG;
      break;
    }
    out.append(bloco, size_t(n));
  }
  close(fd);
  if (rc != 0) out.clear();
  return rc;
}

int Regrava(const std::string& caminho, std::string_view bytes) {
  size_t barra = caminho.rfind('/');
  std::string dir = barra == std::string::npos ? std::string() : caminho.substr(0, barra + 1);
  std::string temp;
  int fd = CriaTemporario(dir, temp);
  if (fd < 0) return errno;
  struct stat st;
  int rc = 0;
  if (stat(caminho.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) != 0) rc = errno;
  if (rc == 0) rc = EscreveTudo(fd, bytes);
  // On disk before it replaces the old version: a crash must leave one of
  // the two versions whole, never an empty file.
  if (rc == 0 && fsync(fd) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(temp.c_str(), caminho.c_str()) != 0) rc = errno;
  if (rc != 0) unlink(temp.c_str());
  return rc;
}

}  // namespace profile_arquivo
