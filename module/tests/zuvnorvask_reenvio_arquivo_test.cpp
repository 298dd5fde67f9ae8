// The store of unacknowledged reversals: what survives a reopening, a write
// cut short at any byte, damage in the middle, a full disk, a second
// process, and a writer killed over and over in the middle of its appends.
#include "norvask/zuvnorvask_reenvio_arquivo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/dir_temp.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRede = 263;
constexpr char kCartao[] = "6036019876543210";

// The 6-digit NSU of n (0 to 999999).
std::string Nsu(int n) {
  std::string t = std::to_string(n % 1000000);
  return std::string(6 - t.size(), '0') + t;
}

// A sale's record under company EMPR0001 with NSU n, carrying a clear card
// number that must never reach the store.
RegistroTrn Venda(int n) {
  RegistroTrn r{};
  r.tipo = TIPO_VENDA;
  r.status = TRN_DESFEITA;
  std::memcpy(r.nsu, Nsu(n).c_str(), sizeof r.nsu);
  std::memcpy(r.data, "0523", 5);
  std::memcpy(r.hora, "101112", 7);
  std::memcpy(r.valor, "000000001500", 13);
  std::memcpy(r.empresa, "EMPR0001", 9);
  std::memcpy(r.terminal, "TERM0001", 9);
  std::memcpy(r.cartao, kCartao, sizeof kCartao);
  poe16(r.rede, 263);
  return r;
}


uint64_t Acrescenta(ArquivoReenvio& a, int n, int64_t agora = 1000) {
  uint64_t id = 0;
  EXPECT_TRUE(a.Acrescenta(Venda(n), "0523", Nsu(n).c_str(), agora, &id));
  return id;
}

std::vector<std::string> Nsus(const std::vector<ReversaoPendente>& v) {
  std::vector<std::string> r;
  for (const auto& p : v) r.emplace_back(p.nsu);
  return r;
}

class Arquivo : public testsupport::DirTempTest {
 protected:
  Arquivo() : DirTempTest("reenvio-arquivo") {}
  void SetUp() override {
    DirTempTest::SetUp();
    caminho_ = dir_ + "/reenvio/desfazimentos.263";
  }

  std::vector<ReversaoPendente> Reabre() {
    ArquivoReenvio a;
    EXPECT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
    return a.Pendentes();
  }

  std::string caminho_;
};

TEST_F(Arquivo, PendingReversalsSurviveAReopeningInInsertionOrderWithTheirAttempts) {
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
    const uint64_t a1 = Acrescenta(a, 1), a2 = Acrescenta(a, 2), a3 = Acrescenta(a, 3);
    EXPECT_TRUE(a1 < a2 && a2 < a3);
    // A second reversal of a pending key is the same one.
    uint64_t de_novo = 0;
    EXPECT_TRUE(a.Acrescenta(Venda(2), "0523", "000002", 2000, &de_novo));
    EXPECT_EQ(de_novo, a2);
    EXPECT_TRUE(a.Tentativas(a3, 4, 1100));
    EXPECT_TRUE(a.Conclui(a1, REENVIO_ACEITO, 1200));
    EXPECT_FALSE(a.Conclui(a1, REENVIO_ACEITO, 1200));
  }
  const auto p = Reabre();
  EXPECT_EQ(Nsus(p), (std::vector<std::string>{"000002", "000003"}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].tentativas, 0u);
  EXPECT_EQ(p[1].tentativas, 4u);
  EXPECT_EQ(p[0].guardado, 1000);
  EXPECT_STREQ(p[0].empresa, "EMPR0001");
  EXPECT_STREQ(p[0].mmdd, "0523");
  EXPECT_STREQ(p[1].reg.valor, "000000001500");
  // The card number never reaches the file, nor the view.
  EXPECT_EQ(Le(caminho_).find("9876543210"), std::string::npos);
  EXPECT_EQ(p[0].reg.cartao[0], '\0');
  // The reopening dropped the concluded reversal: a new id never repeats
  // an old one.
  ArquivoReenvio a;
  ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
  EXPECT_GT(Acrescenta(a, 9), p[1].id);
}

TEST_F(Arquivo, ASecondOpenerOfAHeldStoreIsRefused) {
  ArquivoReenvio a, b;
  ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
  EXPECT_EQ(b.Abre(caminho_, kRede), AberturaReenvio::em_uso);
  EXPECT_FALSE(b.Aberto());
  uint64_t id = 1;
  EXPECT_FALSE(b.Acrescenta(Venda(1), "0523", "000001", 1, &id));
  EXPECT_EQ(id, 0u);
  a.Fecha();
  EXPECT_EQ(b.Abre(caminho_, kRede), AberturaReenvio::ok);
}

TEST_F(Arquivo, AFileThatIsNoStoreOfTheNetworkIsRefusedAndLeftAlone) {
  fs::create_directories(fs::path(caminho_).parent_path());
  const std::string outro(64, 'x');
  Escreve(caminho_, outro);
  ArquivoReenvio a;
  EXPECT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::falhou);
  EXPECT_EQ(Le(caminho_), outro);
  // Another network's store is not this one's either.
  fs::remove(caminho_);
  {
    ArquivoReenvio b;
    ASSERT_EQ(b.Abre(caminho_, 264), AberturaReenvio::ok);
    Acrescenta(b, 1);
  }
  EXPECT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::falhou);
  std::vector<ReversaoPendente> v;
  EXPECT_FALSE(ArquivoReenvio::Le(caminho_, kRede, &v));
}

// A write cut short at any byte of the last record loses that record only,
// and the next append lands after the last whole one.
TEST_F(Arquivo, AWriteCutShortAtAnyByteLosesOnlyThatRecord) {
  std::string dois, tres;
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
    Acrescenta(a, 1);
    Acrescenta(a, 2);
    dois = Le(caminho_);
    Acrescenta(a, 3);
    tres = Le(caminho_);
  }
  ASSERT_GT(tres.size(), dois.size());
  for (size_t n = dois.size(); n < tres.size(); ++n) {
    SCOPED_TRACE(n);
    Escreve(caminho_, tres.substr(0, n));
    {
      ArquivoReenvio a;
      ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
      EXPECT_EQ(Nsus(a.Pendentes()), (std::vector<std::string>{"000001", "000002"}));
      EXPECT_EQ(Le(caminho_), dois);
      Acrescenta(a, 4);
    }
    EXPECT_EQ(Nsus(Reabre()), (std::vector<std::string>{"000001", "000002", "000004"}));
  }
  // A head cut short as the file was made holds nothing.
  Escreve(caminho_, tres.substr(0, 7));
  EXPECT_TRUE(Reabre().empty());
}

TEST_F(Arquivo, DamageBetweenWholeRecordsLosesOnlyTheDamagedOne) {
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
    Acrescenta(a, 1);
    Acrescenta(a, 2);
    Acrescenta(a, 3);
  }
  std::string b = Le(caminho_);
  const size_t tam = (b.size() - 16) / 3;
  b[16 + tam + tam / 2] ^= 0x5A;  // inside the second record
  Escreve(caminho_, b);
  EXPECT_EQ(Nsus(Reabre()), (std::vector<std::string>{"000001", "000003"}));
  // The opening rewrote the file without the damaged bytes.
  EXPECT_EQ(Le(caminho_).size(), 16 + 2 * tam);
}

// A full disk: the reversal stays pending in memory, the store says it
// failed, and once the disk takes writes again a rewrite makes it durable.
TEST_F(Arquivo, AFailedWriteKeepsTheReversalAndARewriteMakesItDurable) {
  ArquivoReenvio a;
  ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
  const uint64_t um = Acrescenta(a, 1);
  const std::string antes = Le(caminho_);
  a.FalhaEscritaTeste(true);
  uint64_t id = 0;
  EXPECT_FALSE(a.Acrescenta(Venda(2), "0523", "000002", 1000, &id));
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(a.Falhou());
  EXPECT_TRUE(a.PrecisaReescrever());
  EXPECT_FALSE(a.Conclui(um, REENVIO_ACEITO, 1000));
  EXPECT_FALSE(a.Reescreve());
  EXPECT_EQ(Le(caminho_), antes);
  EXPECT_EQ(Nsus(a.Pendentes()), std::vector<std::string>{"000002"});
  a.FalhaEscritaTeste(false);
  EXPECT_TRUE(a.Reescreve());
  EXPECT_FALSE(a.Falhou());
  a.Fecha();
  EXPECT_EQ(Nsus(Reabre()), std::vector<std::string>{"000002"});
}

TEST_F(Arquivo, ConcludedRecordsAreDroppedOnceTheyOutweighThePending) {
  ArquivoReenvio a;
  ASSERT_EQ(a.Abre(caminho_, kRede), AberturaReenvio::ok);
  Acrescenta(a, 999999);
  for (int i = 1; i <= 200; ++i) a.Conclui(Acrescenta(a, i), REENVIO_EXPIRADO, 1000);
  EXPECT_TRUE(a.PrecisaReescrever());
  const size_t antes = Le(caminho_).size();
  ASSERT_TRUE(a.Reescreve());
  EXPECT_LT(Le(caminho_).size(), antes / 100);
  EXPECT_FALSE(a.PrecisaReescrever());
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(caminho_, kRede, &v));
  EXPECT_EQ(Nsus(v), std::vector<std::string>{"999999"});
}

// A writer appends reversals and concludes the oldest ones, writing a line
// to a pipe after each call returns; the parent kills it with SIGKILL at a
// varying point, reads every line it had written, reopens the store and
// checks: each reversal stored and not concluded is there once, none is
// there twice, and only the call in flight may have gone either way. Each
// writer starts from what the previous one left (cutting its torn tail,
// rewriting the file).
TEST_F(Arquivo, AWriterKilledAtAnyPointLosesAndDuplicatesNothing) {
  std::vector<std::string> pendentes;  // in insertion order, as the store holds them
  int proximo = 1;
  for (int volta = 0; volta < 24; ++volta) {
    SCOPED_TRACE(volta);
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(tubo[0]);
      ArquivoReenvio a;
      if (a.Abre(caminho_, kRede) != AberturaReenvio::ok) _exit(3);
      const std::vector<ReversaoPendente> velhos = a.Pendentes();
      size_t v = 0;
      for (int n = proximo;; ++n) {
        uint64_t id = 0;
        if (!a.Acrescenta(Venda(n), "0523", Nsu(n).c_str(), n, &id)) _exit(4);
        std::string linha = "P " + Nsu(n) + "\n";
        if (write(tubo[1], linha.data(), linha.size()) < 0) _exit(5);
        if (n % 3 == 0 && v < velhos.size()) {
          if (!a.Conclui(velhos[v].id, REENVIO_ACEITO, n)) _exit(6);
          linha = std::string("C ") + velhos[v++].nsu + "\n";
          if (write(tubo[1], linha.data(), linha.size()) < 0) _exit(5);
        }
      }
    }
    close(tubo[1]);
    const std::vector<std::string> velhos = pendentes;
    std::set<std::string> esperados(pendentes.begin(), pendentes.end());
    size_t concluidos = 0;
    int ultimo = proximo - 1;
    bool concluiria = false;  // the call after the last line was a conclusion
    auto aplica = [&](const std::string& linha) {
      const std::string nsu = linha.substr(2);
      if (linha[0] == 'P') {
        esperados.insert(nsu);
        ultimo = std::stoi(nsu);
        concluiria = ultimo % 3 == 0 && concluidos < velhos.size();
      } else {
        esperados.erase(nsu);
        ++concluidos;
        concluiria = false;
      }
    };
    // Kill after a varying number of lines, while later calls run.
    const int linhas = 3 + (volta * 7) % 11;
    std::string lido;
    int vistas = 0;
    char c;
    while (vistas < linhas && read(tubo[0], &c, 1) == 1) {
      if (c != '\n') {
        lido.push_back(c);
        continue;
      }
      aplica(lido);
      lido.clear();
      ++vistas;
    }
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << "writer ended by itself with " << WEXITSTATUS(st);
    // Every call that returned wrote its line before the kill.
    while (read(tubo[0], &c, 1) == 1) {
      if (c != '\n') {
        lido.push_back(c);
        continue;
      }
      aplica(lido);
      lido.clear();
    }
    close(tubo[0]);

    std::vector<ReversaoPendente> v;
    ASSERT_TRUE(ArquivoReenvio::Le(caminho_, kRede, &v));
    std::map<std::string, int> vezes;
    std::set<uint64_t> ids;
    for (const auto& p : v) {
      ++vezes[p.nsu];
      EXPECT_TRUE(ids.insert(p.id).second) << "id " << p.id << " twice";
    }
    for (const auto& [nsu, n] : vezes) EXPECT_EQ(n, 1) << nsu << " stored " << n << " times";
    // The call in flight: the conclusion of the next old one, or the
    // append of the next number.
    const std::string em_voo_c = concluiria ? velhos[concluidos] : std::string();
    const std::string em_voo_p = Nsu(ultimo + 1);
    for (const auto& nsu : esperados)
      EXPECT_TRUE(nsu == em_voo_c || vezes.count(nsu) == 1) << nsu << " was stored and is lost";
    for (const auto& [nsu, n] : vezes)
      EXPECT_TRUE(nsu == em_voo_p || esperados.count(nsu) == 1) << nsu << " is there and should not be";
    pendentes.clear();
    for (const auto& p : v) pendentes.emplace_back(p.nsu);
    proximo = ultimo + 2;
  }
  EXPECT_EQ(Le(caminho_).find("9876543210"), std::string::npos);
}

}  // namespace
