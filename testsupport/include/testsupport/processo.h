// Peer processes of the tests: servers the code under test talks to (HTTP
// and TLS peers, the host stand-in, a proxy) and the programs an end-to-end
// test runs. They listen on 127.0.0.1 only.
//
// Every wait here is for an event (a port printed, a process end, a
// condition) with a bound that only a hung process reaches; nothing
// measures time.
#ifndef TESTSUPPORT_PROCESSO_H
#define TESTSUPPORT_PROCESSO_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline constexpr int kLimiteSeg = 120;  // only a hung process reaches this

// Polls cond every 20 ms until it holds or the bound passes.
template <typename F>
bool Aguarda(F cond, int limite_seg = kLimiteSeg) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(limite_seg);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct OpcoesProcesso {
  // The child's whole environment; without it the child inherits the test's.
  std::optional<std::vector<std::string>> ambiente;
  // File that takes stdout and stderr; empty: /dev/null.
  std::string saida;
  // Working directory of the child; empty: the test's.
  std::string diretorio;
  // The child prints its port on the first line of stdout: the constructor
  // waits for it (a child that prints none is stopped).
  bool le_porta = false;
  // The signal that ends the child when the test is done with it.
  int sinal_fim = SIGTERM;
};

// A child process (argv[0] searched in PATH); stdin reads /dev/null. The
// destructor ends it (sinal_fim) and reaps it.
class Processo {
 public:
  Processo() = default;
  Processo(const std::vector<std::string>& argv, const OpcoesProcesso& opcoes = {});
  ~Processo() { Para(); }
  Processo(Processo&& o) noexcept;
  Processo& operator=(Processo&& o) noexcept;
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  bool Vivo() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The port the child printed (le_porta), 0 otherwise.
  int Porta() const { return porta_; }

  // Exit status (128 + signal when a signal ended it), or -1 at the bound,
  // when the child is killed.
  int Espera(int limite_seg = kLimiteSeg);
  // Whether the child has ended (it is then reaped), without waiting.
  bool Saiu();
  // Ends the child with sinal_fim and reaps it; nothing when there is none.
  void Para();
  // The same with SIGKILL.
  void Mata();

 private:
  void Termina(int sinal);

  pid_t pid_ = -1;
  int porta_ = 0;
  int sinal_fim_ = SIGTERM;
};

// Runs a program to its end (argv[0] searched in PATH); its exit status,
// and its stdout and stderr in *saida when asked.
int Executa(const std::vector<std::string>& argv, const std::vector<std::string>& ambiente, std::string* saida);

// The test HTTP/1.1 server on 127.0.0.1 (peers/http_peer.py, whose opening
// comment lists the paths it answers); with cert and key it speaks TLS, and
// with client_ca it asks for a client certificate.
Processo IniciaPeerHttp(const std::string& cert = "", const std::string& key = "", const std::string& client_ca = "");

// The path of a script of peers/ in the source tree.
std::string ScriptPeer(const std::string& nome);

// A port nothing listens on right now.
int PortaLivre();

// Number of open descriptors of this process.
int DescritoresAbertos();

}  // namespace testsupport

#endif
