// The real zuvnorvask under a stand-in for systemd: a datagram socket of the
// test's own as NOTIFY_SOCKET, the module started as the unit's ExecStart
// starts it (no arguments, the unit's environment with the test's root and
// queue directory). READY=1 comes only once the queues are open, the status
// line follows the sales, WATCHDOG=1 comes while the main loop turns and
// stops while it is stuck, STOPPING=1 comes with SIGTERM; and a module
// killed while the host holds a sale and restarted at once, as the unit's
// Restart= does, reverses that sale.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_processos.h"
#include "norvask/zuvnorvask_registros.h"

namespace {

using namespace e2e_norvask;

constexpr char kEmpresa[] = "EMPRSYSD";

// The unit as the package installs it.
fs::path Unidade() { return fs::path(VX_SOURCE_DIR) / "debian/zuvnorvask.service"; }

// Key=value lines of the unit's [Service] section; Environment= entries
// split into their variables.
struct ConfigUnidade {
  std::map<std::string, std::string> chaves;
  std::vector<std::string> ambiente;
};
ConfigUnidade LeUnidade() {
  ConfigUnidade c;
  std::istringstream in(LeArquivo(Unidade()));
  bool servico = false;
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    if (l[0] == '[') {
      servico = l == "[Service]";
      continue;
    }
    const size_t igual = l.find('=');
    if (!servico || igual == std::string::npos) continue;
    const std::string chave = l.substr(0, igual), valor = l.substr(igual + 1);
    if (chave == "Environment") {
      std::istringstream w(valor);
      for (std::string v; w >> v;) c.ambiente.push_back(v);
    } else {
      c.chaves[chave] = valor;
    }
  }
  return c;
}

// A systemd time span of the unit ("30", "500ms", "2s") in milliseconds.
long Milissegundos(const std::string& v) {
  const long n = std::stol(v);
  if (v.size() > 2 && v.compare(v.size() - 2, 2, "ms") == 0) return n;
  return n * 1000;
}

// The test's end of the notification protocol: every line of every
// datagram the module sent, in order.
class SocketNotificacao {
 public:
  void Abre(const fs::path& caminho) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(caminho.string().size(), sizeof a.sun_path);
    std::strncpy(a.sun_path, caminho.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  ~SocketNotificacao() {
    if (fd_ >= 0) close(fd_);
  }
  // Takes what arrived, waiting up to espera_ms for the first datagram.
  void Le(int espera_ms) {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, espera_ms) > 0) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::istringstream in(std::string(buf, static_cast<size_t>(n)));
      for (std::string l; std::getline(in, l);) linhas_.push_back(l);
      espera_ms = 0;
    }
  }
  // Takes whatever arrives for ms milliseconds.
  void LePor(int ms) {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto agora = std::chrono::steady_clock::now(); agora < fim; agora = std::chrono::steady_clock::now())
      Le(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(fim - agora).count()) + 1);
  }
  // Waits for a line that starts with prefixo from index desde on; its
  // index, or -1 at the bound.
  long Espera(const std::string& prefixo, size_t desde = 0, int limite_seg = kLimiteSeg) {
    long achada = -1;
    Aguarda(
        [&] {
          Le(50);
          for (size_t i = desde; i < linhas_.size() && achada < 0; ++i)
            if (linhas_[i].rfind(prefixo, 0) == 0) achada = static_cast<long>(i);
          return achada >= 0;
        },
        limite_seg);
    return achada;
  }
  size_t Conta(const std::string& linha, size_t desde = 0) const {
    size_t n = 0;
    for (size_t i = desde; i < linhas_.size(); ++i) n += linhas_[i] == linha;
    return n;
  }
  const std::vector<std::string>& Linhas() const { return linhas_; }
  std::string Todas() const {
    std::string s;
    for (const auto& l : linhas_) s += l + "\n";
    return s;
  }

 private:
  int fd_ = -1;
  std::vector<std::string> linhas_;
};

class SystemdE2e : public InstalacaoE2e {
 protected:
  void SetUp() override {
    InstalacaoE2e::SetUp();
    if (HasFatalFailure()) return;
    setenv("TZ", "UTC", 1);
    tzset();
    unidade_ = LeUnidade();
    notificacao_.Abre(base_ / "notify.sock");
    Empresa(kEmpresa);
  }

  // The unit's environment with the test's root and queue directory in
  // place of the installation's, the rest (and the test runner's PATH and
  // TZ) kept; systemd's NOTIFY_SOCKET and WATCHDOG_USEC.
  std::vector<std::string> AmbienteUnidade(long watchdog_ms) {
    std::vector<std::string> env{"ZUVAN_DIR=" + raiz_.string(), "ZUVAN_QUEUE_DIR=" + filas_.string(),
                                 "PATH=/usr/bin:/bin", "TZ=UTC", "NOTIFY_SOCKET=" + (base_ / "notify.sock").string(),
                                 "WATCHDOG_USEC=" + std::to_string(watchdog_ms * 1000)};
    for (const auto& v : unidade_.ambiente)
      if (v.rfind("ZUVAN_DIR=", 0) != 0 && v.rfind("ZUVAN_QUEUE_DIR=", 0) != 0) env.push_back(v);
    return env;
  }
  // ExecStart: the program alone, no argument.
  void IniciaModulo(long watchdog_ms) {
    ASSERT_EQ(unidade_.chaves["ExecStart"], "/usr/sbin/zuvnorvask");
    modulo_ = ProgramaE2e({Programas::Obtem().zuvnorvask}, AmbienteUnidade(watchdog_ms), base_ / "modulo.out");
  }
  void IniciaSwitch() {
    switch_ = ProgramaE2e({Programas::Obtem().zuvswitch, "--net", "263", "--serve", "--timeout", "0"}, env_,
                          base_ / "switch.out");
  }
  void Venda(uint8_t seq, const std::string& valor) {
    EnviaBruto(MensagemTerminal(1, 32, "TERM0001", seq, kEmpresa, {valor, ";6036010000000001=2512?", ""}));
  }
  int Sinal(int sinal) {
    kill(modulo_.Pid(), sinal);
    return modulo_.Espera();
  }

  ConfigUnidade unidade_;
  SocketNotificacao notificacao_;
};

TEST_F(SystemdE2e, ReadyOnlyOnceTheQueuesAreOpenThenStatusWatchdogAndStoppingOnSigterm) {
  Host("[]");
  // The watchdog at one second: a ping every half second.
  IniciaModulo(1000);
  // Start-up waits for the switch's answer queue: the module says so, and
  // is not ready.
  ASSERT_GE(notificacao_.Espera("STATUS=Iniciando"), 0) << LeArquivo(base_ / "modulo.out");
  notificacao_.LePor(300);
  EXPECT_EQ(notificacao_.Conta("READY=1"), 0u) << notificacao_.Todas();
  IniciaSwitch();
  const long pronto = notificacao_.Espera("READY=1");
  ASSERT_GE(pronto, 0) << notificacao_.Todas() << LeArquivo(base_ / "modulo.out");
  EXPECT_EQ(notificacao_.Conta("READY=1"), 1u);
  EXPECT_GE(notificacao_.Espera("STATUS=0 empresas abertas, 0 vendas desde o inicio, 0 desfazimentos pendentes, "
                                "nenhuma resposta do host",
                                static_cast<size_t>(pronto)),
            0)
      << notificacao_.Todas();

  Venda(7, "1500");
  const auto r = Respostas(2);
  EXPECT_EQ(r[1].Campo('Z').size(), 12u) << r[1].cabecalho;
  EXPECT_GE(notificacao_.Espera("STATUS=1 empresa aberta, 1 venda desde o inicio, 0 desfazimentos pendentes, "
                                "ultima resposta do host "),
            0)
      << notificacao_.Todas();

  // Idle in its read, the loop is alive: pings keep coming.
  const size_t antes = notificacao_.Linhas().size();
  ASSERT_TRUE(Aguarda([&] {
    notificacao_.Le(50);
    return notificacao_.Conta("WATCHDOG=1", antes) >= 3;
  })) << notificacao_.Todas();

  const size_t fim = notificacao_.Linhas().size();
  EXPECT_EQ(Sinal(SIGTERM), 1);
  notificacao_.Le(0);
  EXPECT_EQ(notificacao_.Conta("STOPPING=1", fim), 1u) << notificacao_.Todas();
}

// The main loop held on purpose: with the switch gone, every answer the
// loop itself gives (here "Nao existe conf." to the opening of a company
// that has no configuration) takes its 20 attempts 200 ms apart, so each
// such opening holds the loop for at least 4 s outside its read. The
// notifier thread runs on, but the pings stop; they come back once the
// loop comes round.
TEST_F(SystemdE2e, AMainLoopHeldOutsideItsReadGetsNoWatchdogPing) {
  Host("[]");
  IniciaSwitch();
  IniciaModulo(1000);  // a ping every 500 ms
  ASSERT_GE(notificacao_.Espera("READY=1"), 0) << LeArquivo(base_ / "modulo.out");
  ASSERT_TRUE(Aguarda([&] {
    notificacao_.Le(50);
    return notificacao_.Conta("WATCHDOG=1") >= 2;
  })) << notificacao_.Todas();

  switch_.Mata();
  for (uint8_t seq = 1; seq <= 2; ++seq) EnviaBruto(MensagemTerminal(1, 1, "TERM0002", seq, "SEMCONF0", {}));
  // A ping may still be on its way for the wait that took the first
  // opening; then none while the loop is held, well inside its first 4 s.
  notificacao_.LePor(700);
  const size_t presa = notificacao_.Linhas().size();
  notificacao_.LePor(2000);
  EXPECT_EQ(notificacao_.Conta("WATCHDOG=1", presa), 0u) << notificacao_.Todas();

  // The loop comes round again and so do the pings.
  EXPECT_GE(notificacao_.Espera("WATCHDOG=1", notificacao_.Linhas().size()), 0) << notificacao_.Todas();
  EXPECT_EQ(Sinal(SIGTERM), 1);
}

// Killed while the host holds a sale's answer and started again at once
// (the unit restarts within its RestartSec, under a second; at once is the
// hardest case: the sale's insertion and the new start fall in the same
// second). The new process settles the sale it finds in progress: the host
// gets the "0420" and the record ends in status 6, within the recovery's
// age rule (30 s) and one resend interval.
TEST_F(SystemdE2e, ARestartAtOnceAfterSigkillReversesTheSaleTheHostHeld) {
  const long reinicio_ms = Milissegundos(unidade_.chaves["RestartSec"]);
  ASSERT_LT(reinicio_ms, 1000) << "the unit restarts a crashed module within a second";
  const long watchdog_ms = Milissegundos(unidade_.chaves["WatchdogSec"]);
  EscreveArquivo(raiz_ / "config/norvask.ini", "[Geral]\nPausaLeituraMs=20\nIntervaloReenvioSeg=10\n");
  Host(R"([{"match": {"msg": "0200", "amount": 2500}, "delay": 90}])", 5);
  IniciaSwitch();
  IniciaModulo(watchdog_ms);
  ASSERT_GE(notificacao_.Espera("READY=1"), 0) << LeArquivo(base_ / "modulo.out");

  // The sale goes at the start of a second, so that the kill and the
  // restart below come within that second.
  const time_t agora = time(nullptr);
  ASSERT_TRUE(Aguarda([&] { return time(nullptr) != agora; }));
  Venda(7, "2500");
  std::string nsu;
  ASSERT_TRUE(Aguarda([&] {
    for (const auto& l : LinhasJournal())
      if (l.find(" 0200 ") != std::string::npos && l.find(" BIT_004=000000002500 ") != std::string::npos) {
        const size_t a = l.find(" BIT_011=");
        if (a != std::string::npos) nsu = l.substr(a + 9, 6);
      }
    return !nsu.empty();
  })) << LeArquivo(base_ / "journal.txt");
  modulo_.Mata();
  const size_t antes = notificacao_.Linhas().size();
  IniciaModulo(watchdog_ms);
  ASSERT_GE(notificacao_.Espera("READY=1", antes), 0) << LeArquivo(base_ / "modulo.out");

  auto aceita = [&] {
    for (const auto& l : LinhasJournal())
      if (l.find(" 0420 ") != std::string::npos && l.find(" BIT_011=" + nsu + " ") != std::string::npos &&
          l.find("-> 0430 39=00") != std::string::npos)
        return true;
    return false;
  };
  // The age rule, one resend interval (10 s) and the host's answer, with
  // room; a sale never settled fails here.
  ASSERT_TRUE(Aguarda(aceita, 60)) << LeArquivo(base_ / "journal.txt");
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, TRN_DESFEITA));
  EXPECT_EQ(Sinal(SIGTERM), 1);
}

}  // namespace
