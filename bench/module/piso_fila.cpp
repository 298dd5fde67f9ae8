#include "piso_fila.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxDatagrama = 16384;
constexpr char kFim[] = "FIM!";   // ends the answering process

sockaddr_un Endereco(const std::string& dir, const std::string& folha) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/%s", dir.c_str(), folha.c_str());
  return sa;
}

int Liga(const sockaddr_un& sa) {
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  unlink(sa.sun_path);
  if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A queue reader's wait: poll on the socket and the wake-up event, then a
// receive that does not block. The sender's address comes back in de.
ssize_t Espera(int s, int ev, void* buf, size_t cap, sockaddr_un* de) {
  for (;;) {
    pollfd p[2] = {{ev, POLLIN, 0}, {s, POLLIN, 0}};
    if (poll(p, 2, 60000) <= 0 || p[0].revents != 0) return -1;
    socklen_t n = sizeof *de;
    const ssize_t r = recvfrom(s, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(de), &n);
    if (r >= 0 || errno != EAGAIN) return r;
  }
}

// The module's side: answers every request with tam_resposta bytes until
// the end mark; only system calls, as a child of a threaded process must.
[[noreturn]] void Responde(int s, size_t tam_resposta) {
  const int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  static char buf[kMaxDatagrama];
  for (;;) {
    sockaddr_un de{};
    const ssize_t n = Espera(s, ev, buf, sizeof buf, &de);
    if (n < 0 || (n == 4 && std::memcmp(buf, kFim, 4) == 0)) break;
    sendto(s, buf, tam_resposta, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&de), sizeof de);
  }
  _exit(0);
}

// One terminal's socket, bound so that the answer can find it.
struct Terminal {
  int s = -1, ev = -1;
  sockaddr_un para{};
  std::vector<char> pedido, resposta;
  ~Terminal() {
    if (s >= 0) close(s);
    if (ev >= 0) close(ev);
  }
};

}  // namespace

Carga PisoFila(const std::string& dir, int total, int concorrencia, size_t tam_pedido, size_t tam_resposta) {
  tam_pedido = std::min(std::max<size_t>(tam_pedido, 8), kMaxDatagrama);
  tam_resposta = std::min(std::max<size_t>(tam_resposta, 8), kMaxDatagrama);
  const sockaddr_un modulo = Endereco(dir, "piso-modulo");
  const int s = Liga(modulo);
  if (s < 0) return Carga{0, {}, total, 0, 0};
  const pid_t filho = fork();
  if (filho == 0) Responde(s, tam_resposta);
  close(s);
  if (filho < 0) return Carga{0, {}, total, 0, 0};
  Carga c = EmThreads(
      total, concorrencia,
      [&](int i) -> Operacao {
        auto t = std::make_shared<Terminal>();
        t->s = Liga(Endereco(dir, "piso-pdv" + std::to_string(i)));
        t->ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        t->para = modulo;
        t->pedido.assign(tam_pedido, 'p');
        t->resposta.resize(kMaxDatagrama);
        if (t->s < 0 || t->ev < 0) return nullptr;
        return [t, tam_resposta](int) {
          sockaddr_un de{};
          return sendto(t->s, t->pedido.data(), t->pedido.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&t->para), sizeof t->para) ==
                     static_cast<ssize_t>(t->pedido.size()) &&
                 Espera(t->s, t->ev, t->resposta.data(), t->resposta.size(), &de) ==
                     static_cast<ssize_t>(tam_resposta);
        };
      },
      [filho] { return CpuProcessoS(filho); }, 0);
  // The end mark, then the process's CPU time is final.
  const int f = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (f >= 0) {
    sendto(f, kFim, 4, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&modulo), sizeof modulo);
    close(f);
  }
  int st = 0;
  waitpid(filho, &st, 0);
  unlink(modulo.sun_path);
  for (int i = 0; i < concorrencia; ++i) unlink(Endereco(dir, "piso-pdv" + std::to_string(i)).sun_path);
  return c;
}
