// Peer processes of the tests.
#include "testsupport/processo.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testsupport/dir_temp.h"

// The parent's own environment, used when no environment is given.
extern char** environ;

namespace testsupport {

namespace {

// In the child: stdin from /dev/null, stdout to the port pipe or the output
// file, stderr to the output file; then the program. Only system calls
// here: the test may have threads, and one of them may have held the
// allocator's lock when the process was copied.
[[noreturn]] void Filho(char* const* args, char* const* envp, const OpcoesProcesso& o, int porta_fd) {
  // If /dev/null cannot be opened, stdin is left as inherited, and so are stdout and stderr when
  // no output file is given.
  const int nulo = open("/dev/null", O_RDWR);
  if (nulo >= 0) dup2(nulo, 0);
  int saida = nulo;
  // The output file is truncated and created with mode 0600.
  if (!o.saida.empty()) saida = open(o.saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saida >= 0) {
    dup2(saida, 1);
    dup2(saida, 2);
  }
  // This comes after the output redirection, so only stdout goes to the pipe while stderr stays
  // with the file. The dup2 copy does not carry O_CLOEXEC, so it survives exec while the original
  // closes.
  if (porta_fd >= 0) dup2(porta_fd, 1);
  // Status 126 means the directory change failed and 127 means exec failed. Espera reports both
  // like any other exit status.
  if (!o.diretorio.empty() && chdir(o.diretorio.c_str()) != 0) _exit(126);
  execvpe(args[0], args, envp);
  _exit(127);
}

}  // namespace

Processo::Processo(const std::vector<std::string>& argv, const OpcoesProcesso& opcoes)
    : sinal_fim_(opcoes.sinal_fim) {
  // An empty argv starts nothing.
  if (argv.empty()) return;
  std::vector<char*> args, env;
  // These pointers point into argv's strings and the options. The child uses them only up to exec,
  // while they are still alive.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char** envp = environ;
  if (opcoes.ambiente) {
    for (const auto& e : *opcoes.ambiente) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    envp = env.data();
  }
  int fds[2] = {-1, -1};
  // If the pipe cannot be made, no child is started.
  if (opcoes.le_porta && pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  // Filho never returns: it either execs or calls _exit.
  if (pid_ == 0) Filho(args.data(), envp, opcoes, fds[1]);
  // The parent closes its write end so the read loop sees end of file if the child exits without
  // writing a line.
  if (fds[1] >= 0) close(fds[1]);
  if (pid_ < 0) {
    if (fds[0] >= 0) close(fds[0]);
    return;
  }
  if (!opcoes.le_porta) return;
  std::string linha;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') linha += c;
  close(fds[0]);
  // atoi yields 0 for text that is not a number. Any port <= 0 stops the child at once.
  porta_ = std::atoi(linha.c_str());
  if (porta_ <= 0) Para();
}

Processo::Processo(Processo&& o) noexcept : pid_(o.pid_), porta_(o.porta_), sinal_fim_(o.sinal_fim_) {
  // The moved-from object no longer refers to the child, so Para, Mata and Espera on it do
  // nothing.
  o.pid_ = -1;
}

Processo& Processo::operator=(Processo&& o) noexcept {
  if (this != &o) {
    // The child this object held is stopped and reaped before it adopts the other's.
    Para();
    pid_ = o.pid_;
    porta_ = o.porta_;
    sinal_fim_ = o.sinal_fim_;
    o.pid_ = -1;
  }
  return *this;
}

int Processo::Espera(int limite_seg) {
  if (pid_ <= 0) return -1;
  int st = 0;
  // Aguarda is given a non-blocking waitpid as its condition. If it gives up, the child is killed
  // and reaped, and -1 is returned.
  if (!Aguarda([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, limite_seg)) {
    Mata();
    return -1;
  }
  pid_ = -1;
  // A normal exit gives its status. A signal gives 128 plus the signal number, so SIGTERM (15)
  // gives 143.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool Processo::Saiu() {
  if (pid_ <= 0) return true;
  int st = 0;
  // Non-blocking. A child that has exited is reaped here, and pid_ is cleared so no later call
  // waits on it again.
  if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void Processo::Para() { Termina(sinal_fim_); }
void Processo::Mata() { Termina(SIGKILL); }

void Processo::Termina(int sinal) {
  if (pid_ <= 0) return;
  kill(pid_, sinal);
  int st = 0;
  // Blocking. A child that ignores sinal_fim_ keeps the caller waiting here.
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

int Executa(const std::vector<std::string>& argv, const std::vector<std::string>& ambiente, std::string* saida) {
  // The directory is not entered. It holds the child's combined output and is removed when dir
  // goes out of scope, after the output is read.
  DirTemp dir("executa");
  if (dir.caminho().empty()) return -1;
  OpcoesProcesso o;
  o.ambiente = ambiente;
  o.saida = dir.Em("saida");
  Processo p(argv, o);
  const int rc = p.Espera();
  if (saida != nullptr) *saida = dir.Le("saida");
  return rc;
}

// VX_SOURCE_DIR is a string literal that is joined at compile time.
std::string ScriptPeer(const std::string& nome) { return VX_SOURCE_DIR "/testsupport/peers/" + nome; }

Processo IniciaPeerHttp(const std::string& cert, const std::string& key, const std::string& client_ca) {
  // -B: the peers import each other; no byte-code lands in the source tree.
  std::vector<std::string> argv = {"python3", "-B", ScriptPeer("http_peer.py")};
  // The key and the client CA are passed only together with a certificate. client_ca alone is
  // ignored.
  if (!cert.empty()) {
    argv.insert(argv.end(), {"--cert", cert, "--key", key});
    if (!client_ca.empty()) argv.insert(argv.end(), {"--client-ca", client_ca});
  }
  OpcoesProcesso o;
  // The constructor then reads the peer's first output line as its port.
  o.le_porta = true;
  return Processo(argv, o);
}

int PortaLivre() {
  // Binding port 0 on loopback lets the kernel pick a free port. The socket is closed before
  // returning, so another process may take the port before the caller uses it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  int porta = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&in), &len) == 0)
    porta = ntohs(in.sin_port);
  close(s);
  return porta;
}

int DescritoresAbertos() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  // Subtracts the descriptor opendir holds while the listing runs.
  return n - 1;  // the directory's own descriptor
}

}  // namespace testsupport
