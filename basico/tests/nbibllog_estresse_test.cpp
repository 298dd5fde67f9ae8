// Several processes and threads writing one day file at once: every NSU is
// handed out once, every record reads back intact by its NSU, and a writer
// killed in the middle of its work leaves the files usable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basico/busca.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "nbibllog_teste.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

using namespace nbl_teste;

namespace {

constexpr int kProcessos = 4;
constexpr int kEscritores = 8;
constexpr int kPorEscritor = 40;

// A 16-digit card number of process p, thread t, insert i (each below its
// field's width).
void Cartao(char* out, int p, int t, int i) {
  std::snprintf(out, 17, "5067%02u%02u%08u", static_cast<unsigned>(p) % 100u, static_cast<unsigned>(t) % 100u,
                static_cast<unsigned>(i) % 100000000u);
}

struct Lido {
  std::string nsu;
  int p, t, i;
};

std::vector<Lido> LeResultados(const std::string& arquivo) {
  std::vector<Lido> out;
  std::ifstream f(arquivo);
  std::string linha;
  while (std::getline(f, linha)) {
    Lido l{};
    char nsu[8];
    if (std::sscanf(linha.c_str(), "%6s %d %d %d", nsu, &l.p, &l.t, &l.i) == 4 && std::strlen(nsu) == 6) {
      l.nsu = nsu;
      out.push_back(l);
    }
  }
  return out;
}

// Checks one record by its NSU: payload, clear card and extension.
void Confere(LogHandle* h, const Lido& l) {
  Registro r{};
  uint8_t ext[kExtensao];
  ASSERT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, r.b, ext, l.nsu.c_str(), nullptr), VX_SUCCESS) << l.nsu;
  char payload[16], cartao[17];
  std::snprintf(payload, sizeof payload, "P%dT%dI%d", l.p, l.t, l.i);
  Cartao(cartao, l.p, l.t, l.i);
  EXPECT_STREQ(reinterpret_cast<char*>(r.b), payload) << l.nsu;
  EXPECT_STREQ(reinterpret_cast<char*>(r.b + 57), cartao) << l.nsu;
  EXPECT_EQ(std::memcmp(r.b + 12, l.nsu.c_str(), 7), 0) << l.nsu;
  EXPECT_STREQ(reinterpret_cast<char*>(ext), payload) << l.nsu;
  EXPECT_TRUE(r.b[29] == 0 || r.b[29] == 2);
}

pid_t Filho(const std::string& dir, int id, int escritores, int por_escritor, int pausa_ms = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("NBL_ESTRESSE_PAUSA", std::to_string(pausa_ms).c_str(), 1);
    setenv("NBL_ESTRESSE_DIR", dir.c_str(), 1);
    setenv("NBL_ESTRESSE_ID", std::to_string(id).c_str(), 1);
    setenv("NBL_ESTRESSE_THREADS", std::to_string(escritores).c_str(), 1);
    setenv("NBL_ESTRESSE_N", std::to_string(por_escritor).c_str(), 1);
    execl("/proc/self/exe", "nbibllog_estresse", "--escritor", nullptr);
    _exit(127);
  }
  return pid;
}

// The writer process: the test program started again by Filho, with its
// work in the environment. Inserting threads, plus one thread that searches
// and one that rewrites what this process inserted; every NSU it got is
// written to res_<id>.txt. Exit status 0 when nothing failed.
int Escritor() {
  const char* dir = getenv("NBL_ESTRESSE_DIR");
  for (const char* v : {"NBL_ESTRESSE_DIR", "NBL_ESTRESSE_ID", "NBL_ESTRESSE_THREADS", "NBL_ESTRESSE_N",
                        "NBL_ESTRESSE_PAUSA"}) {
    if (getenv(v) == nullptr) {
      std::fprintf(stderr, "writer: %s is not set\n", v);
      return 2;
    }
  }
  int id = atoi(getenv("NBL_ESTRESSE_ID"));
  int escritores = atoi(getenv("NBL_ESTRESSE_THREADS"));
  int n = atoi(getenv("NBL_ESTRESSE_N"));
  int pausa = atoi(getenv("NBL_ESTRESSE_PAUSA"));
  if (chdir(dir) != 0) return 2;
  setenv("TZ", "UTC", 1);
  tzset();
  VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
  LogHandle* h = nullptr;
  if (VX_LogInicializa(&h) != VX_SUCCESS) return 3;
  DefinicaoLog d = Definicao();
  if (VX_LogDefine(h, &d, sizeof d) != VX_SUCCESS) return 4;
  std::string saida = std::string(dir) + "/res_" + std::to_string(id) + ".txt";
  int fd = open(saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 5;
  std::mutex m;
  std::vector<std::string> feitos;
  std::atomic<int> falhas{0};
  std::atomic<bool> fim{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < escritores; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < n; ++i) {
        char payload[16], cartao[17];
        std::snprintf(payload, sizeof payload, "P%dT%dI%d", id, t, i);
        Cartao(cartao, id, t, i);
        Registro r = NovoRegistro("EMPRESA1", payload, cartao);
        uint8_t ext[kExtensao] = {};
        std::memcpy(ext, payload, std::strlen(payload));
        char nsu[7] = "";
        int rc = VX_LogInsereCacheV(h, "EMPRESA1", nullptr, r.b, ext, nullptr, 0, LOG_DEST_NSU_Z, nsu,
                                    LOG_DEST_NSU_Z, r.b + 12, 0);
        if (rc != VX_SUCCESS) {
          ++falhas;
          continue;
        }
        char linha[64];
        int len = std::snprintf(linha, sizeof linha, "%s %d %d %d\n", nsu, id, t, i);
        if (write(fd, linha, static_cast<size_t>(len)) != len) ++falhas;
        {
          std::lock_guard<std::mutex> g(m);
          feitos.emplace_back(nsu);
        }
        if (pausa > 0) poll(nullptr, 0, pausa);
      }
    });
  }
  std::thread buscador([&] {
    for (int k = 0; k < 20 && !fim; ++k) {
      BuscaLog* b = nullptr;
      if (VX_LogIniciaBusca(h, &b, "EMPRESA1", nullptr, nullptr, nullptr, k % 2, 0) != VX_SUCCESS) continue;
      Registro r{};
      uint8_t ext[kExtensao];
      while (VX_LogLeBusca(h, b, r.b, ext) == VX_SUCCESS) {
        if (std::strcmp(reinterpret_cast<char*>(r.b), reinterpret_cast<char*>(ext)) != 0) ++falhas;
      }
      VX_LogFinalizaBusca(h, b);
    }
  });
  std::thread regravador([&] {
    for (int k = 0; k < 200 && !fim; ++k) {
      std::string nsu;
      {
        std::lock_guard<std::mutex> g(m);
        if (!feitos.empty()) nsu = feitos[static_cast<size_t>(k * 7) % feitos.size()];
      }
      if (nsu.empty()) {
        poll(nullptr, 0, 5);
        continue;
      }
      Registro r{};
      uint8_t ext[kExtensao];
      if (VX_LogLeCache(h, "EMPRESA1", nullptr, r.b, ext, nsu.c_str(), nullptr) != VX_SUCCESS) {
        ++falhas;
        continue;
      }
      r.b[29] = 2;
      if (VX_LogGravaCache(h, "EMPRESA1", nullptr, r.b, ext, nsu.c_str(), nullptr, 0) != VX_SUCCESS) ++falhas;
    }
  });
  for (auto& t : ts) t.join();
  fim = true;
  buscador.join();
  regravador.join();
  close(fd);
  VX_LogFinaliza(h);
  BZ_ArqCacheFinaliza();
  if (falhas.load() != 0) {
    std::fprintf(stderr, "writer %d: %d failures\n", id, falhas.load());
    return 1;
  }
  return 0;
}

class Estresse : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
    BZ_ArqCacheFinaliza();
    raiz_ = std::make_unique<testsupport::DirTemp>("zuvan-basico", true);
  }
  void TearDown() override {
    if (h_ != nullptr) VX_LogFinaliza(h_);
    BZ_ArqCacheFinaliza();
    raiz_.reset();
  }
  LogHandle* Handle() {
    EXPECT_EQ(VX_LogInicializa(&h_), VX_SUCCESS);
    DefinicaoLog d = Definicao();
    EXPECT_EQ(VX_LogDefine(h_, &d, sizeof d), VX_SUCCESS);
    return h_;
  }
  std::unique_ptr<testsupport::DirTemp> raiz_;
  LogHandle* h_ = nullptr;
};

TEST_F(Estresse, ProcessesAndThreadsShareOneDayFile) {
  std::vector<pid_t> filhos;
  for (int p = 0; p < kProcessos; ++p) filhos.push_back(Filho(raiz_->caminho(), p, kEscritores, kPorEscritor));
  for (pid_t pid : filhos) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
  }
  std::vector<Lido> todos;
  for (int p = 0; p < kProcessos; ++p) {
    auto v = LeResultados(raiz_->caminho() + "/res_" + std::to_string(p) + ".txt");
    todos.insert(todos.end(), v.begin(), v.end());
  }
  ASSERT_EQ(todos.size(), static_cast<size_t>(kProcessos * kEscritores * kPorEscritor));
  std::set<std::string> nsus;
  for (auto& l : todos) nsus.insert(l.nsu);
  EXPECT_EQ(nsus.size(), todos.size()) << "an NSU was handed out twice";
  LogHandle* h = Handle();
  for (auto& l : todos) Confere(h, l);
  // Nothing else is in the file: exactly one slot per insert.
  struct tm t {};
  time_t agora = time(nullptr);
  gmtime_r(&agora, &t);
  char nome[64];
  std::snprintf(nome, sizeof nome, "log/LOG_%02d%02d.dat", t.tm_mon + 1, t.tm_mday);
  EXPECT_EQ(raiz_->Le(nome).size(), (todos.size() + 1) * kPrincipal);
}

TEST_F(Estresse, KilledWriterLeavesFilesUsable) {
  // Paced so that it is still writing when it is killed (at least 1 s of work).
  pid_t pid = Filho(raiz_->caminho(), 9, 4, 500, 2);
  std::string saida = raiz_->caminho() + "/res_9.txt";
  // Bounded wait for the writer to be well into its work, then kill it.
  for (int k = 0; k < 600 && LeResultados(saida).size() < 100; ++k) poll(nullptr, 0, 50);
  kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  auto feitos = LeResultados(saida);
  ASSERT_FALSE(feitos.empty());
  LogHandle* h = Handle();
  for (auto& l : feitos) Confere(h, l);
  // The locks died with the writer: a new insert goes through at once.
  Registro r = NovoRegistro("EMPRESA1", "DEPOIS", nullptr);
  char nsu[7] = "";
  ASSERT_EQ(VX_LogInsereCacheV(h, "EMPRESA1", nullptr, r.b, nullptr, nullptr, 0, LOG_DEST_NSU_Z, nsu, 0),
            VX_SUCCESS);
  for (auto& l : feitos) EXPECT_NE(l.nsu, nsu);
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, nsu, nullptr), VX_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(lido.b), "DEPOIS");
}

}  // namespace

// The writer runs in a process of its own started from this program: it
// is no test of its own, so this program has its own main (it takes the
// place of GoogleTest's).
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--escritor") == 0) return Escritor();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
