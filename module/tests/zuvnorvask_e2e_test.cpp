// End-to-end tests of the module process: the real zuvnorvask, the switch
// stand-in (tools/zuvswitch) and, where the host is needed, the host
// stand-in (tools/norvask-host), on a fresh switch root with its own queue
// directory. Nothing here measures time: every wait is for an event (a
// process end, a journal line, an expected answer) with a generous bound
// that only a hung process reaches.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "pedido_pdv.h"
#include "vxpr/vx_errno.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLimiteSeg = 120;  // only a hung process reaches this

std::string Le(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Escreve(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

// A child process with its own environment and its output in a file.
class Processo {
 public:
  Processo() = default;
  Processo(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& saida,
           const fs::path& cwd = {}) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Processo() { Mata(); }
  Processo(Processo&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Processo& operator=(Processo&& o) noexcept {
    Mata();
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }

  // Exit status, or -1 when the process had to be killed at the bound.
  int Espera(int limite_seg = kLimiteSeg) {
    if (pid_ <= 0) return -1;
    const auto fim = Clock::now() + std::chrono::seconds(limite_seg);
    int st = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (Clock::now() >= fim) {
        Mata();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  void Termina() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  void Mata() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// One answer as the switch stand-in printed it.
struct Resposta {
  std::string cabecalho;
  std::vector<std::string> campos;
  bool Tem(const std::string& s) const {
    if (cabecalho.find(s) != std::string::npos) return true;
    for (const auto& c : campos)
      if (c.find(s) != std::string::npos) return true;
    return false;
  }
};

std::vector<Resposta> Respostas(const std::string& saida) {
  std::vector<Resposta> r;
  std::istringstream in(saida);
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("ANSWER ", 0) == 0) r.push_back(Resposta{l, {}});
    else if (l.rfind("FIELD ", 0) == 0 && !r.empty()) r.back().campos.push_back(l);
  }
  return r;
}

// A terminal message that the main loop of the module refuses by code 255.
bool RecusaS5(const Resposta& r, const char* texto) {
  return r.Tem("code=255") && r.Tem(std::string("text=\"") + texto + "\"") && r.Tem("type=H len=85 text=\"S5\"");
}

class Norvask : public ::testing::Test {
 protected:
  void SetUp() override {
    char modelo[] = "/tmp/zuvnorvask_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    base_ = modelo;
    raiz_ = base_ / "raiz";
    filas_ = base_ / "filas";
    fs::create_directories(raiz_ / "config");
    fs::create_directories(filas_);
    // This process writes to the module's request queue directly.
    setenv("ZUVAN_QUEUE_DIR", filas_.c_str(), 1);
    env_ = {"ZUVAN_DIR=" + raiz_.string(), "ZUVAN_QUEUE_DIR=" + filas_.string(), "ZUTRACE=OFF",
            "PATH=/usr/bin:/bin", "TZ=UTC"};
    Escreve(raiz_ / "config/norvask.ini", "[Geral]\nPausaLeituraMs=20\n");
  }
  void TearDown() override {
    // A sanitizer build of the module reports to its own output; the
    // process's status cannot carry it (the module ends with _exit).
    const std::string saida = Le(base_ / "modulo.out");
    for (const char* marca : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                              "ERROR: LeakSanitizer"})
      EXPECT_EQ(saida.find(marca), std::string::npos) << saida;
    modulo_.Mata();
    switch_.Mata();
    host_.Mata();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(base_, ec);
    else fprintf(stderr, "kept %s for inspection\n", base_.c_str());
  }

  // A company the module can register: its establishment code and a
  // company record of version 272.
  void Empresa(const std::string& codigo, const std::string& estab = "123456789012345") {
    if (!estab.empty())
      Escreve(raiz_ / "config/empresas" / codigo / "norvask.ini", "[Geral]\nCodigoEstabelecimento=" + estab + "\n");
    std::string cnf(689, '\0');
    cnf[0] = static_cast<char>(272 & 0xFF);
    cnf[1] = static_cast<char>(272 >> 8);
    Escreve(raiz_ / "config" / (codigo + ".cnf"), cnf);
  }

  // The host stand-in on an ephemeral port, with the module's simulator
  // URLs pointing at it.
  void Host(const std::string& regras) {
    Escreve(base_ / "regras.json", regras);
    host_ = Processo({"/usr/bin/python3", NORVASK_HOST_PY, "--port", "0", "--rules", (base_ / "regras.json").string(),
                      "--journal", (base_ / "journal.txt").string(), "--lifetime", "600"},
                     env_, base_ / "host.out");
    std::string porta;
    const auto fim = Clock::now() + std::chrono::seconds(kLimiteSeg);
    while (porta.empty() && Clock::now() < fim) {
      std::istringstream in(Le(base_ / "host.out"));
      std::string l;
      while (std::getline(in, l))
        if (l.rfind("PORT ", 0) == 0) porta = l.substr(5);
      if (porta.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(porta.empty()) << Le(base_ / "host.out");
    Escreve(raiz_ / "config/simcomu.ini", "[HTTP-SERVER]\nporta=" + porta + "\n");
    Escreve(raiz_ / "config/simcomuhttp.ini", "[rede-0263]\nporta=" + porta + "\n");
  }

  void Modulo(bool simulador = false) {
    std::vector<std::string> args{ZUVNORVASK_BIN};
    if (simulador) args.push_back("<Simulador>");
    modulo_ = Processo(args, env_, base_ / "modulo.out");
  }

  // The switch stand-in serves the module's queues for the whole test and
  // prints every answer; the test writes requests to the request queue.
  void Inicia(bool simulador = false) {
    switch_ = Processo({ZUVSWITCH_BIN, "--net", "263", "--serve", "--timeout", "0"}, env_, base_ / "switch.out");
    Modulo(simulador);
    // The module's presence request: its queues are open, the loop follows.
    ASSERT_TRUE(EsperaSaida("PRESENCE request", 1)) << Le(base_ / "switch.out") << Le(base_ / "modulo.out");
  }

  bool EsperaSaida(const std::string& inicio, size_t vezes) {
    const auto fim = Clock::now() + std::chrono::seconds(kLimiteSeg);
    while (Clock::now() < fim) {
      std::istringstream in(Le(base_ / "switch.out"));
      size_t n = 0;
      for (std::string l; std::getline(in, l);) n += l.rfind(inicio, 0) == 0;
      if (n >= vezes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Envia(const std::string& descricao) {
    PedidoPdv p;
    std::string erro;
    ASSERT_TRUE(MontaPedidoPdv(descricao, &p, &erro)) << erro;
    EnviaBruto(std::string(p.bytes.begin(), p.bytes.end()));
  }

  // Waits until the switch has printed total answers (counted from the
  // start of the test) and returns them all.
  std::vector<Resposta> Ate(size_t total) {
    EXPECT_TRUE(EsperaSaida("END ", total)) << Le(base_ / "switch.out") << Le(base_ / "modulo.out");
    return Respostas(Le(base_ / "switch.out"));
  }

  // Writes raw bytes to the module's request queue (the switch stand-in
  // only sends whole terminal messages).
  void EnviaBruto(const std::string& bytes) {
    char wr[VX_MSGQUEUE_NAME_MAX + 1], rd[VX_MSGQUEUE_NAME_MAX + 1];
    ASSERT_EQ(VX_PdvNomeFilas(263, wr, sizeof wr, rd, sizeof rd), VX_SUCCESS);
    FilaMsg* f = nullptr;
    ASSERT_EQ(VX_MsgQueueOpen(&f, wr, VX_MSGQUEUE_MODE_KIND), VX_SUCCESS);
    EXPECT_EQ(VX_MsgQueueWrite(f, bytes.data(), bytes.size()), VX_SUCCESS);
    VX_MsgQueueClose(f);
  }

  // An empty message ends the module: its exit status.
  int Encerra() {
    EnviaBruto("");
    return modulo_.Espera();
  }

  // Message codes the host received, in order.
  std::vector<std::string> Journal() {
    std::vector<std::string> r;
    std::istringstream in(Le(base_ / "journal.txt"));
    std::string l;
    while (std::getline(in, l)) {
      std::istringstream w(l);
      std::string hora, cod;
      w >> hora >> cod;
      r.push_back(cod);
    }
    return r;
  }

  bool EsperaJournal(const std::string& codigo, size_t vezes) {
    const auto fim = Clock::now() + std::chrono::seconds(kLimiteSeg);
    while (Clock::now() < fim) {
      size_t n = 0;
      for (const auto& c : Journal()) n += c == codigo;
      if (n >= vezes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Texts of the audit records of a kind, from every audit file.
  std::vector<std::string> Audit(uint8_t tipo) {
    std::vector<std::string> r;
    if (!fs::exists(raiz_ / "audit")) return r;
    for (const auto& f : fs::directory_iterator(raiz_ / "audit")) {
      const std::string b = Le(f.path());
      size_t pos = 0, usado = 0;
      AuditLido a{};
      while (pos < b.size() &&
             AuditLeRegistro(reinterpret_cast<const uint8_t*>(b.data()) + pos, b.size() - pos, &usado, &a)) {
        if (a.kind == tipo) r.emplace_back(reinterpret_cast<const char*>(a.data), a.length);
        pos += usado;
      }
    }
    return r;
  }

  fs::path base_, raiz_, filas_;
  std::vector<std::string> env_;
  Processo modulo_, switch_, host_;
};

const std::string kVenda = "class=1 code=32 term=TERM0001 chan=42 seq=7 data=1500 data=%3B6036010000000001%3D2512%3F data=";

std::string Pedido(const std::string& resto, const std::string& empresa) { return resto + " emp=" + empresa; }

TEST(NorvaskVersao, PrintsTheFiveDescriptionLinesAndTouchesNoFile) {
  char modelo[] = "/tmp/zuvnorvask_ver_XXXXXX";
  ASSERT_NE(mkdtemp(modelo), nullptr);
  const fs::path dir = modelo;
  fs::create_directories(dir / "raiz");
  Processo p({ZUVNORVASK_BIN, "--version"}, {"ZUVAN_DIR=" + (dir / "raiz").string(), "ZUVAN_QUEUE_DIR=" + dir.string()},
             dir / "saida.txt", dir / "raiz");
  EXPECT_EQ(p.Espera(), 0);
  const std::string s = Le(dir / "saida.txt");
  std::vector<std::string> linhas;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) linhas.push_back(l);
  ASSERT_EQ(linhas.size(), 5u) << s;
  EXPECT_EQ(linhas[0].rfind("Description: M\xF3" "dulo Zuvan - Norvask (", 0), 0u) << linhas[0];
  EXPECT_NE(linhas[0].find("; x86-64dp; gcc"), std::string::npos) << linhas[0];
  EXPECT_EQ(linhas[0].substr(linhas[0].size() - 7), "ID:263)");
  // The revision: 12 hexadecimal digits right after the description.
  const size_t a = linhas[0].find('(') + 1;
  EXPECT_EQ(linhas[0].find(';', a) - a, 12u);
  EXPECT_EQ(linhas[1], "Version: 7.0.0.18 - 16/09/2020");
  EXPECT_EQ(linhas[2].rfind("Company Name: ", 0), 0u);
  EXPECT_EQ(linhas[3].rfind("Legal Copyright: ", 0), 0u);
  EXPECT_EQ(linhas[4].rfind("Legal Trademark: ", 0), 0u);
  EXPECT_TRUE(fs::is_empty(dir / "raiz"));
  fs::remove_all(dir);
}

// Companies that cannot be registered: no establishment code, or a code
// that cannot name a file. Only their opening requests are answered, by the
// main loop, in the order the messages came.
TEST_F(Norvask, CompanyThatCannotBeRegisteredGetsNaoExisteConfOnlyForItsOpeningRequest) {
  Empresa("SEMCODIG", "");
  Inicia();
  Envia(Pedido(kVenda, "SEMCODIG"));
  Envia(Pedido("class=1 code=2 term=TERM0001 chan=42 seq=1", "SEMCODIG"));
  Envia(Pedido("class=1 code=1 term=TERM0001 chan=42 seq=2", "SEMCODIG"));
  Envia(Pedido("class=1 code=32 term=TERM0001 chan=42 seq=3", "EMP/..%5C"));
  Envia(Pedido("class=1 code=1 term=TERM0001 chan=43 seq=4", "EMP/..%5C"));
  const auto r = Ate(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(RecusaS5(r[0], "Nao existe conf.") && r[0].Tem("seq=2")) << r[0].cabecalho;
  EXPECT_TRUE(RecusaS5(r[1], "Nao existe conf.") && r[1].Tem("seq=4")) << r[1].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Respostas(Le(base_ / "switch.out")).size(), 2u);
  // Nothing was made for the code that is not a file name.
  for (const auto& e : fs::recursive_directory_iterator(raiz_))
    EXPECT_EQ(e.path().string().find("EMP"), std::string::npos) << e.path();
}

bool Difusao(const Resposta& a) {
  return a.Tem("trn=254") && a.Tem("emp=\"********\"") && a.Tem("text=\"1;4;\"");
}

// Closing requests, a wrong class and a message shorter than its header; the
// company's first worker ran no opening, so the next message opens it.
TEST_F(Norvask, ClosingWrongClassShortMessageAndTheOpeningLeftToTheNextMessage) {
  Empresa("EMPRESA1");
  Host("[]");
  Inicia(true);
  // The first message registers the company in state 3; its worker closes
  // the terminal without opening the company, which goes to state 5.
  Envia(Pedido("class=1 code=2 term=TERM0001 chan=42 seq=1", "EMPRESA1"));
  auto r = Ate(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Tem("code=0 trn=2")) << r[0].cabecalho;
  EXPECT_TRUE(r[0].Tem("text=\"Terminal Fechado\""));
  EXPECT_TRUE(r[0].Tem("type=H len=85 text=\"00\""));
  EXPECT_TRUE(Journal().empty());

  // The next message opens the company (0800): broadcast and open terminal.
  Envia(Pedido("class=1 code=1 term=TERM0001 chan=42 seq=2", "EMPRESA1"));
  r = Ate(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(Difusao(r[1])) << r[1].cabecalho;
  EXPECT_TRUE(r[2].Tem("code=0 trn=1") && r[2].Tem("text=\"Terminal Aberto\"") && r[2].Tem("type=C len=81"))
      << r[2].cabecalho;
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});

  // Code 4, class 7 and a short message get no answer; the closing after
  // them does. The company is open: nothing goes to the host.
  Envia(Pedido("class=1 code=4 term=TERM0001 chan=42 seq=3", "EMPRESA1"));
  Envia(Pedido("class=7 code=1 term=TERM0001 chan=42 seq=4", "EMPRESA1"));
  EnviaBruto(std::string(20, 'x'));
  Envia(Pedido("class=1 code=2 term=TERM0001 chan=42 seq=5", "EMPRESA1"));
  r = Ate(4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[3].Tem("seq=5") && r[3].Tem("text=\"Terminal Fechado\"")) << r[3].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Respostas(Le(base_ / "switch.out")).size(), 4u);

  size_t consistencia = 0;
  for (const auto& t : Audit(AUDIT_CONSIST)) consistencia += t.find("MSG PDV ERRADO") != std::string::npos;
  EXPECT_EQ(consistencia, 2u);
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});
}

// While a company's opening waits for the host, its other messages are
// refused by the main loop.
TEST_F(Norvask, SecondMessageWhileTheOpeningIsUnderWayIsRefused) {
  Empresa("EMPRESA2");
  Host(R"([{"match": {"msg": "0800"}, "delay": 300}])");
  Inicia(true);
  Envia(Pedido(kVenda, "EMPRESA2"));
  // The 0800 reached the host: the opening is under way until it answers.
  ASSERT_TRUE(EsperaJournal("0800", 1));
  Envia(Pedido("class=1 code=1 term=TERM0002 chan=42 seq=8", "EMPRESA2"));
  const auto r = Ate(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(RecusaS5(r[0], "Refaca a transacao")) << r[0].cabecalho;
  EXPECT_TRUE(r[0].Tem("term=\"TERM0002\"") && r[0].Tem("trn=1"));
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});
}

// A refused opening refuses the sale, and the next message of the company
// opens again; nothing is posted for the refused sales.
TEST_F(Norvask, RefusedOpeningRefusesTheSaleAndTheNextMessageOpensAgain) {
  Empresa("EMPRESA3");
  Host(R"([{"match": {"msg": "0800"}, "code": "05", "times": 1},
           {"match": {"msg": "0800"}, "http_status": 503, "times": 2}])");
  Inicia(true);
  // Refused by the host (a valid answer: the broadcast goes out).
  Envia(Pedido(kVenda, "EMPRESA3"));
  auto r = Ate(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(Difusao(r[0])) << r[0].cabecalho;
  EXPECT_TRUE(RecusaS5(r[1], "Refaca a transacao") && r[1].Tem("trn=32")) << r[1].cabecalho;
  // No answer from the host (on its URL nor on the contingency URL).
  Envia(Pedido(kVenda, "EMPRESA3"));
  r = Ate(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(RecusaS5(r[2], "Refaca a transacao") && r[2].Tem("trn=32")) << r[2].cabecalho;
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0800", "0800"}));
  // Accepted: the sale goes to the host and is approved.
  Envia(Pedido(kVenda, "EMPRESA3"));
  r = Ate(5);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(Difusao(r[3])) << r[3].cabecalho;
  EXPECT_TRUE(r[4].Tem("code=0 trn=32") && r[4].Tem("text=\"Transacao OK\"")) << r[4].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0800", "0800", "0800", "0200"}));
}

TEST_F(Norvask, EmptyQueueReadEndsTheProcessWithStatusOne) {
  Inicia();
  EXPECT_EQ(Encerra(), 1);
}

}  // namespace
