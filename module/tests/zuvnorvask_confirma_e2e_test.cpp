// Confirmation, non-confirmation and undo end to end: the real zuvnorvask
// with the switch stand-in (tools/zuvswitch) and the host stand-in
// (tools/norvask-host) on a fresh switch root. The programs are found next
// to this test in the build tree. Every wait is for an event with a bound
// that only a hung process reaches.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "biblzuvan/msgqueue.h"
#include "norvask/zuvnorvask_registros.h"
#include "vxpr/vx_errno.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kLimiteSeg = 120;

std::string Le(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void Escreve(const fs::path& p, const std::string& t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << t;
}

// Polls until pronto() holds, up to the bound.
template <typename F>
bool Espera(F pronto) {
  const auto fim = Clock::now() + std::chrono::seconds(kLimiteSeg);
  while (Clock::now() < fim) {
    if (pronto()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Processo {
 public:
  Processo() = default;
  Processo(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& saida) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Processo() { Mata(); }
  Processo& operator=(Processo&& o) noexcept {
    Mata();
    pid_ = o.pid_;
    o.pid_ = -1;
    return *this;
  }
  // Exit status, or -1 when the process had to be killed at the bound.
  int Termino() {
    int st = 0;
    const bool fim = pid_ > 0 && Espera([&] { return waitpid(pid_, &st, WNOHANG) == pid_; });
    if (!fim) {
      Mata();
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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

// One answer printed by the switch stand-in: its header line and fields.
struct Resposta {
  std::string cabecalho;
  std::vector<std::string> campos;
  bool Tem(const std::string& s) const {
    if (cabecalho.find(s) != std::string::npos) return true;
    for (const auto& c : campos)
      if (c.find(s) != std::string::npos) return true;
    return false;
  }
  // Text of the first field of a type.
  std::string Campo(char tipo) const {
    const std::string marca = std::string("FIELD type=") + tipo + " ";
    for (const auto& c : campos) {
      if (c.rfind(marca, 0) != 0) continue;
      size_t a = c.find("text=\"") + 6;
      return c.substr(a, c.rfind('"') - a);
    }
    return {};
  }
};

int TemExtensao(const void* r) {
  const uint8_t tipo = static_cast<const RegistroTrn*>(r)->tipo;
  return tipo != 1 && tipo != 12;
}

class ConfirmacaoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path aqui = fs::read_symlink("/proc/self/exe").parent_path();
    modulo_bin_ = aqui / "zuvnorvask";
    switch_bin_ = aqui / "../tools/zuvswitch/zuvswitch";
    host_py_ = fs::path(__FILE__).parent_path() / "../../tools/norvask-host/norvask_host.py";
    if (!fs::exists(modulo_bin_) || !fs::exists(switch_bin_) || !fs::exists(host_py_))
      GTEST_SKIP() << "zuvnorvask, zuvswitch or norvask_host.py not built next to this test";
    char modelo[] = "/tmp/zuvnorvask_conf_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    base_ = modelo;
    raiz_ = base_ / "raiz";
    fs::create_directories(raiz_ / "config");
    fs::create_directories(base_ / "filas");
    setenv("ZUVAN_QUEUE_DIR", (base_ / "filas").c_str(), 1);
    env_ = {"ZUVAN_DIR=" + raiz_.string(), "ZUVAN_QUEUE_DIR=" + (base_ / "filas").string(), "ZUTRACE=OFF",
            "PATH=/usr/bin:/bin", "TZ=UTC"};
    Escreve(raiz_ / "config/norvask.ini", "[Geral]\nPausaLeituraMs=20\n");
    Escreve(raiz_ / "config/empresas/EMPCONF1/norvask.ini", "[Geral]\nCodigoEstabelecimento=123456789012345\n");
    std::string cnf(689, '\0');
    cnf[0] = static_cast<char>(272 & 0xFF);
    cnf[1] = static_cast<char>(272 >> 8);
    Escreve(raiz_ / "config/EMPCONF1.cnf", cnf);
  }
  void TearDown() override {
    if (base_.empty()) return;
    const std::string saida = Le(base_ / "modulo.out");
    for (const char* marca : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"})
      EXPECT_EQ(saida.find(marca), std::string::npos) << saida;
    modulo_.Mata();
    switch_.Mata();
    host_.Mata();
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(base_, ec);
  }

  void Inicia(const std::string& regras) {
    Escreve(base_ / "regras.json", regras);
    host_ = Processo({"/usr/bin/python3", host_py_.string(), "--port", "0", "--rules",
                      (base_ / "regras.json").string(), "--journal", (base_ / "journal.txt").string(),
                      "--lifetime", "600"},
                     env_, base_ / "host.out");
    std::string porta;
    ASSERT_TRUE(Espera([&] {
      std::istringstream in(Le(base_ / "host.out"));
      for (std::string l; std::getline(in, l);)
        if (l.rfind("PORT ", 0) == 0) porta = l.substr(5);
      return !porta.empty();
    }));
    Escreve(raiz_ / "config/simcomu.ini", "[HTTP-SERVER]\nporta=" + porta + "\n");
    Escreve(raiz_ / "config/simcomuhttp.ini", "[rede-0263]\nporta=" + porta + "\n");
    switch_ = Processo({switch_bin_.string(), "--net", "263", "--serve", "--timeout", "0"}, env_,
                       base_ / "switch.out");
    modulo_ = Processo({modulo_bin_.string(), "<Simulador>"}, env_, base_ / "modulo.out");
    ASSERT_TRUE(Espera([&] { return Le(base_ / "switch.out").find("PRESENCE request") != std::string::npos; }))
        << Le(base_ / "modulo.out");
  }

  // A terminal message of the company EMPCONF1 from TERM0001.
  void Escrito(const std::string& m) {
    char wr[VX_MSGQUEUE_NAME_MAX + 1], rd[VX_MSGQUEUE_NAME_MAX + 1];
    ASSERT_EQ(VX_PdvNomeFilas(263, wr, sizeof wr, rd, sizeof rd), VX_SUCCESS);
    FilaMsg* f = nullptr;
    ASSERT_EQ(VX_MsgQueueOpen(&f, wr, VX_MSGQUEUE_MODE_KIND), VX_SUCCESS);
    EXPECT_EQ(VX_MsgQueueWrite(f, m.data(), m.size()), VX_SUCCESS);
    VX_MsgQueueClose(f);
  }
  // An empty message ends the module, which writes out its audit trail.
  int Encerra() {
    Escrito("");
    return modulo_.Termino();
  }
  void Envia(uint8_t classe, uint8_t codigo, uint8_t seq, const std::vector<std::string>& strings) {
    std::string m(30, '\0');
    m[2] = static_cast<char>(classe);
    m[3] = static_cast<char>(codigo);
    std::memcpy(&m[4], "TERM0001", 8);
    std::memcpy(&m[12], "042", 3);
    m[15] = static_cast<char>(seq);
    std::memcpy(&m[20], "EMPCONF1", 8);
    for (const auto& s : strings) m += s + '\0';
    m[28] = static_cast<char>((m.size() - 30) & 0xFF);
    m[29] = static_cast<char>((m.size() - 30) >> 8);
    Escrito(m);
  }
  void Venda(uint8_t seq, const std::string& valor = "1500") {
    Envia(1, 32, seq, {valor, ";6036010000000001=2512?", ""});
  }

  std::vector<Resposta> Respostas() {
    std::vector<Resposta> r;
    std::istringstream in(Le(base_ / "switch.out"));
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("ANSWER ", 0) == 0) r.push_back(Resposta{l, {}});
      else if (l.rfind("FIELD ", 0) == 0 && !r.empty()) r.back().campos.push_back(l);
    }
    return r;
  }
  std::vector<Resposta> Ate(size_t n) {
    EXPECT_TRUE(Espera([&] {
      size_t fins = 0;
      std::istringstream in(Le(base_ / "switch.out"));
      for (std::string l; std::getline(in, l);) fins += l.rfind("END ", 0) == 0;
      return fins >= n;
    })) << Le(base_ / "switch.out");
    return Respostas();
  }
  size_t Postados(const std::string& codigo) {
    size_t n = 0;
    std::istringstream in(Le(base_ / "journal.txt"));
    for (std::string l; std::getline(in, l);) {
      std::istringstream w(l);
      std::string hora, cod;
      w >> hora >> cod;
      n += cod == codigo;
    }
    return n;
  }
  // Status of the record that a 'Z' reference names, read from the log.
  int Status(const std::string& z) {
    if (z.size() < 10) return -1;
    const fs::path antes = fs::current_path();
    fs::current_path(raiz_);
    static const bool definido =
        VX_LogDefinePadrao("dat", sizeof(RegistroTrn), "263", sizeof(ExtensaoTrn), offsetof(RegistroTrn, slot_ext),
                           TemExtensao, NORVASK_REDE, offsetof(RegistroTrn, cartao),
                           sizeof(RegistroTrn::cartao), -1, 0) == 0;
    RegistroTrn reg{};
    int st = -1;
    if (definido && VX_LogLeCache(nullptr, "EMPCONF1", nullptr, &reg, nullptr, z.substr(4, 6).c_str(),
                                  z.substr(0, 4).c_str()) == VX_SUCCESS)
      st = reg.status;
    BZ_ArqCacheFinaliza();
    fs::current_path(antes);
    return st;
  }
  bool TraceAudit(const std::string& texto) {
    if (!fs::exists(raiz_ / "audit")) return false;
    for (const auto& f : fs::directory_iterator(raiz_ / "audit"))
      if (Le(f.path()).find(texto) != std::string::npos) return true;
    return false;
  }

  fs::path modulo_bin_, switch_bin_, host_py_, base_, raiz_;
  std::vector<std::string> env_;
  Processo modulo_, switch_, host_;
};

// Header-only answer of a confirmation class.
bool SoCabecalho(const Resposta& r, int classe) {
  return r.Tem("code=" + std::to_string(classe) + " ") && r.Tem("datalen=0") && r.campos.empty();
}

TEST_F(ConfirmacaoE2E, ConfirmationClasses) {
  Inicia("[]");
  Venda(7);
  auto r = Ate(2);  // opening broadcast, then the sale
  ASSERT_EQ(r.size(), 2u);
  const std::string z1 = r[1].Campo('Z');
  ASSERT_EQ(z1.size(), 12u) << r[1].cabecalho;
  EXPECT_EQ(Status(z1), TRN_AGUARDA_CONFIRMACAO);

  // 134: status 132, one 0202, the header back.
  Envia(134, 0, 8, {z1});
  r = Ate(3);
  EXPECT_TRUE(SoCabecalho(r[2], 134)) << r[2].cabecalho;
  EXPECT_EQ(Postados("0202"), 1u);
  EXPECT_EQ(Status(z1), TRN_CONFIRMADA_134);

  // 128: status 4, no answer.
  Venda(9);
  r = Ate(4);
  const std::string z2 = r[3].Campo('Z');
  ASSERT_EQ(z2.size(), 12u);
  Envia(128, 0, 10, {z2});
  ASSERT_TRUE(Espera([&] { return Status(z2) == TRN_FINALIZADA; }));
  ASSERT_TRUE(Espera([&] { return Postados("0202") == 2; }));

  // 130 on the finished record: nothing. 130 with a date that is not the
  // record's: nothing, and the trace.
  Envia(130, 0, 11, {z2});
  std::string outro = z2;
  outro.replace(0, 4, z2.substr(0, 4) == "0101" ? "0102" : "0101");
  Envia(130, 0, 12, {outro});
  Envia(1, 2, 13, {});  // a closing: its answer comes next
  r = Ate(5);
  EXPECT_TRUE(r[4].Tem("Terminal Fechado")) << r[4].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_TRUE(TraceAudit("Erro leitura log confirmacao"));
  EXPECT_EQ(Postados("0202"), 2u);
  EXPECT_EQ(Status(z2), TRN_FINALIZADA);
  EXPECT_EQ(Respostas().size(), 5u);
}

TEST_F(ConfirmacaoE2E, NonConfirmationReverses) {
  Inicia("[]");
  Venda(7);
  auto r = Ate(2);
  const std::string z = r[1].Campo('Z');
  ASSERT_EQ(z.size(), 12u);
  Envia(131, 0, 8, {z});
  r = Ate(3);
  EXPECT_TRUE(SoCabecalho(r[2], 131)) << r[2].cabecalho;
  EXPECT_GE(Postados("0420"), 1u);
  EXPECT_LE(Postados("0420"), 3u);
  EXPECT_EQ(Postados("0202"), 0u);
  EXPECT_EQ(Status(z), TRN_DESFEITA);
}

TEST_F(ConfirmacaoE2E, UndoInItsThreeOutcomes) {
  Inicia(R"([{"match": {"msg": "0200", "amount": 2500}, "delay": 5}])");
  // The last transaction approved and the next sequence byte: reversed.
  Venda(7);
  auto r = Ate(2);
  const std::string z1 = r[1].Campo('Z');
  Envia(2, 0, 8, {});
  r = Ate(3);
  EXPECT_TRUE(r[2].Tem("code=0 ") && r[2].Tem("datalen=0")) << r[2].cabecalho;
  EXPECT_EQ(Postados("0420"), 1u);
  EXPECT_EQ(Status(z1), TRN_DESFEITA);

  // The last transaction still waits for the host: no answer to the undo.
  Venda(9, "2500");
  ASSERT_TRUE(Espera([&] { return Postados("0200") == 2; }));
  Envia(2, 0, 10, {});
  r = Ate(4);  // only the sale's own answer, once the host answers
  EXPECT_TRUE(r[3].Tem("trn=32")) << r[3].cabecalho;
  const std::string z2 = r[3].Campo('Z');

  // A sequence byte that does not follow the record's: "Trn nao existe".
  Envia(2, 0, 50, {});
  r = Ate(5);
  EXPECT_TRUE(r[4].Tem("code=255") && r[4].Tem("Trn nao existe")) << r[4].cabecalho;
  EXPECT_EQ(Respostas().size(), 5u);
  EXPECT_EQ(Postados("0420"), 1u);
  EXPECT_EQ(Status(z2), TRN_AGUARDA_CONFIRMACAO);
}

}  // namespace
