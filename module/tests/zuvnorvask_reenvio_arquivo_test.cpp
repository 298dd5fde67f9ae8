// The store of unacknowledged reversals: what survives a reopening, a
// second process, a full disk, links and other users' files, a damaged
// database, the import of the earlier file format, and a writer killed
// over and over in the middle of every kind of change.
#include "norvask/zuvnorvask_reenvio_arquivo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoio_teste.h"
#include "norvask/zuvnorvask_reenvio_importa.h"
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
  std::snprintf(r.terminal, sizeof r.terminal, "T%07d", n);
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

// An earlier-format file holding the reversals of nsus, stored at agora.
std::string FormatoAntigo(const std::vector<int>& nsus, int64_t agora = 1000) {
  std::string b = formato_antigo_cabecalho(kRede);
  uint64_t id = 1;
  for (int n : nsus) {
    ReversaoPendente p;
    p.id = id++;
    p.guardado = agora;
    std::memcpy(p.empresa, "EMPR0001", 8);
    std::memcpy(p.mmdd, "0523", 4);
    std::memcpy(p.nsu, Nsu(n).c_str(), 6);
    p.reg = Venda(n);
    b += formato_antigo_registro_p(p);
  }
  return b;
}

class Arquivo : public testsupport::DirTempTest {
 protected:
  Arquivo() : DirTempTest("reenvio-arquivo") {}
  void SetUp() override {
    DirTempTest::SetUp();
    base_ = dir_ + "/reenvio/desfazimentos.263";
  }

  std::vector<ReversaoPendente> Reabre() {
    ArquivoReenvio a;
    EXPECT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
    return a.Pendentes();
  }

  // A file of the store's own, as the module makes it (0600).
  void EscrevePrivado(const std::string& caminho, const std::string& conteudo) {
    Escreve(caminho, conteudo);
    chmod(caminho.c_str(), 0600);
  }

  // Every byte of the store's files.
  std::string Bytes() {
    std::string r;
    for (const char* s : {".db", ".db-wal", ".db-shm"}) r += Le(base_ + s);
    return r;
  }

  std::string base_;
};

TEST_F(Arquivo, PendingReversalsSurviveAReopeningInInsertionOrderWithTheirAttempts) {
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
    const uint64_t a1 = Acrescenta(a, 1), a2 = Acrescenta(a, 2), a3 = Acrescenta(a, 3);
    EXPECT_TRUE(a1 < a2 && a2 < a3);
    // A second reversal of a pending key is the same one.
    uint64_t de_novo = 0;
    EXPECT_TRUE(a.Acrescenta(Venda(2), "0523", "000002", 2000, &de_novo));
    EXPECT_EQ(de_novo, a2);
    EXPECT_TRUE(a.Tentativas(a3, 4, 1100));
    EXPECT_TRUE(a.Conclui(a1, REENVIO_ACEITO, 1200));
    EXPECT_FALSE(a.Conclui(a1, REENVIO_ACEITO, 1200));
    // The card number never reaches the files, nor the view.
    EXPECT_EQ(Bytes().find("9876543210"), std::string::npos);
    EXPECT_NE(Bytes().find("000000001500"), std::string::npos);
  }
  const auto p = Reabre();
  EXPECT_EQ(Nsus(p), (std::vector<std::string>{"000002", "000003"}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].tentativas, 0u);
  EXPECT_EQ(p[1].tentativas, 4u);
  EXPECT_EQ(p[1].ultima, 1100);
  EXPECT_EQ(p[0].guardado, 1000);
  EXPECT_STREQ(p[0].empresa, "EMPR0001");
  EXPECT_STREQ(p[0].mmdd, "0523");
  EXPECT_STREQ(p[1].reg.valor, "000000001500");
  EXPECT_EQ(p[0].reg.cartao[0], '\0');
  EXPECT_EQ(Bytes().find("9876543210"), std::string::npos);
  // Files of the module's own, closed to others.
  struct stat st;
  ASSERT_EQ(stat((base_ + ".db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ArquivoReenvio a;
  ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
  EXPECT_GT(Acrescenta(a, 9), p[1].id);
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(base_, kRede, &v));  // read while held
  EXPECT_EQ(Nsus(v), (std::vector<std::string>{"000002", "000003", "000009"}));
  // Read while closed, it leaves no file behind that another user's run of
  // an operator tool would own.
  a.Fecha();
  ASSERT_FALSE(fs::exists(base_ + ".db-shm"));
  ASSERT_TRUE(ArquivoReenvio::Le(base_, kRede, &v));
  EXPECT_EQ(v.size(), 3u);
  EXPECT_FALSE(fs::exists(base_ + ".db-shm"));
  EXPECT_FALSE(fs::exists(base_ + ".db-wal"));
}

TEST_F(Arquivo, ASecondOpenerOfAHeldStoreIsRefused) {
  ArquivoReenvio a, b;
  ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
  EXPECT_EQ(b.Abre(base_, kRede), AberturaReenvio::em_uso);
  EXPECT_FALSE(b.Aberto());
  uint64_t id = 1;
  EXPECT_FALSE(b.Acrescenta(Venda(1), "0523", "000001", 1, &id));
  EXPECT_EQ(id, 0u);
  a.Fecha();
  EXPECT_EQ(b.Abre(base_, kRede), AberturaReenvio::ok);
}

TEST_F(Arquivo, AnotherNetworksDatabaseIsRefusedAndLeftAlone) {
  {
    ArquivoReenvio b;
    ASSERT_EQ(b.Abre(base_, 264), AberturaReenvio::ok);
    Acrescenta(b, 1);
  }
  const std::string antes = Le(base_ + ".db");
  ArquivoReenvio a;
  EXPECT_EQ(a.Abre(base_, kRede), AberturaReenvio::falhou);
  EXPECT_EQ(Le(base_ + ".db"), antes);
  std::vector<ReversaoPendente> v;
  EXPECT_FALSE(ArquivoReenvio::Le(base_, kRede, &v));
}

// Links in place of any file of the store, files of another user or open to
// others: refused, and nothing is written through them.
TEST_F(Arquivo, LinksAndFilesOfOthersAreRefusedAndNothingIsWrittenThroughThem) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string& base, const std::string& alvo)> prepara;
    bool so_root;
  } casos[] = {
      {"link in place of the database", [](auto& b, auto& alvo) { fs::create_symlink(alvo, b + ".db"); }, false},
      {"link in place of the WAL", [](auto& b, auto& alvo) { fs::create_symlink(alvo, b + ".db-wal"); }, false},
      {"link in place of the lock", [](auto& b, auto& alvo) { fs::create_symlink(alvo, b + ".trava"); }, false},
      {"link in place of the earlier format's file",
       [](auto& b, auto& alvo) { fs::create_symlink(alvo, b); }, false},
      {"database open to others",
       [](auto& b, auto&) {
         ArquivoReenvio a;
         ASSERT_EQ(a.Abre(b, kRede), AberturaReenvio::ok);
         a.Fecha();
         chmod((b + ".db").c_str(), 0644);
       },
       false},
      {"lock writable by the group",
       [](auto& b, auto&) {
         const int fd = open((b + ".trava").c_str(), O_CREAT | O_WRONLY, 0600);
         close(fd);
         chmod((b + ".trava").c_str(), 0660);
       },
       false},
      {"folder writable by others", [](auto& b, auto&) { chmod(fs::path(b).parent_path().c_str(), 0777); }, false},
      {"database of another user",
       [](auto& b, auto&) {
         ArquivoReenvio a;
         ASSERT_EQ(a.Abre(b, kRede), AberturaReenvio::ok);
         a.Fecha();
         ASSERT_EQ(chown((b + ".db").c_str(), 4321, 4321), 0);
       },
       true},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.so_root && geteuid() != 0) continue;  // only root makes another user's file
    const std::string base = dir_ + "/caso" + std::to_string(++n) + "/desfazimentos.263";
    const std::string alvo = dir_ + "/alvo" + std::to_string(n);
    Escreve(alvo, "do not touch");
    fs::create_directories(fs::path(base).parent_path());
    c.prepara(base, alvo);
    CapturaTraces traces;
    ArquivoReenvio a;
    EXPECT_EQ(a.Abre(base, kRede), AberturaReenvio::inseguro);
    EXPECT_FALSE(a.Aberto());
    EXPECT_EQ(Le(alvo), "do not touch");
  }
}

// A lock file left by an earlier version (readable by the group, writable
// by nobody else) is closed, not refused.
TEST_F(Arquivo, AnEarlierVersionsLockReadableByTheGroupIsClosed) {
  fs::create_directories(fs::path(base_).parent_path());
  const int fd = open((base_ + ".trava").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  chmod((base_ + ".trava").c_str(), 0640);
  ArquivoReenvio a;
  ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
  struct stat st;
  ASSERT_EQ(stat((base_ + ".trava").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// The earlier format: imported once, a damaged record in the middle named
// in an alert, a torn tail reported, a record dated ahead imported like any
// other, and the file renamed aside.
TEST_F(Arquivo, AnEarlierFormatsFileIsImportedOnceAndItsDamageIsNamed) {
  std::string b = FormatoAntigo({1, 2, 3}, 1000);
  const size_t tam = (b.size() - 16) / 3;
  b[16 + tam + 100] ^= 0x5A;  // inside the second record, past its key
  ReversaoPendente futuro;
  futuro.id = 9;
  futuro.guardado = 4102444800;  // 2100
  std::memcpy(futuro.empresa, "EMPR0001", 8);
  std::memcpy(futuro.mmdd, "0523", 4);
  std::memcpy(futuro.nsu, "000004", 6);
  futuro.reg = Venda(4);
  b += formato_antigo_registro_p(futuro) + formato_antigo_registro_t(1, 5, 1500);
  b += FormatoAntigo({7}).substr(16, 60);  // a tail cut short
  Escreve(base_, b);

  CapturaTraces traces;
  const auto p = Reabre();
  EXPECT_EQ(Nsus(p), (std::vector<std::string>{"000001", "000003", "000004"}));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].tentativas, 5u);
  EXPECT_EQ(p[2].guardado, 4102444800);
  EXPECT_TRUE(traces.contem(
      "Desfazimento danificado no arquivo antigo de reenvio (desfazer manualmente): empresa EMPR0001 NSU 000002 "
      "data 0523 valor 000000001500"));
  EXPECT_TRUE(traces.contem(
      "Desfazimento danificado no arquivo antigo de reenvio (desfazer manualmente): empresa EMPR0001 NSU 000007 "
      "data 0523 valor ?"));
  EXPECT_TRUE(traces.contem("Arquivo antigo de reenvio importado: 3 pendente(s), 2 trecho(s) danificado(s)"));
  EXPECT_FALSE(fs::exists(base_));
  EXPECT_EQ(Le(base_ + ".importado"), b);
  // Once: the next opening imports nothing.
  CapturaTraces de_novo;
  EXPECT_EQ(Nsus(Reabre()), (std::vector<std::string>{"000001", "000003", "000004"}));
  for (const auto& t : de_novo.textos()) EXPECT_EQ(t.find("importado"), std::string::npos) << t;
  // Before the module's first opening, the operator's tools read the file.
  fs::rename(base_ + ".importado", dir_ + "/antigo");
  const std::string outra = dir_ + "/outra/desfazimentos.263";
  Escreve(outra, Le(dir_ + "/antigo"));
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(outra, kRede, &v));
  EXPECT_EQ(Nsus(v), (std::vector<std::string>{"000001", "000003", "000004"}));
}

TEST(FormatoAntigo, AHeadOfAnotherNetworkReadsNothingAndAShortFileHoldsNothing) {
  const std::string b = FormatoAntigo({1});
  ::FormatoAntigo f;
  EXPECT_FALSE(le_formato_antigo(reinterpret_cast<const uint8_t*>(b.data()), b.size(), 264, &f));
  EXPECT_TRUE(f.pendentes.empty());
  EXPECT_TRUE(le_formato_antigo(reinterpret_cast<const uint8_t*>(b.data()), 7, kRede, &f));
  EXPECT_TRUE(f.pendentes.empty() && f.danificados.empty());
}

// A page of the table damaged: the database is renamed aside (never
// deleted), an alert names it, the rows that can be read are carried into
// a new database, and each reversal of the damaged page is named.
TEST_F(Arquivo, ADamagedDatabaseIsSetAsideAndWhatCanBeReadIsCarried) {
  constexpr int kTotal = 120;
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
    for (int i = 1; i <= kTotal; ++i) Acrescenta(a, i);
  }
  // Closing checkpointed the WAL: every row is in the database file. The
  // page holding terminal T0000060 (only the table stores it) is damaged.
  std::string db = Le(base_ + ".db");
  const size_t pos = db.find("T0000060");
  ASSERT_NE(pos, std::string::npos);
  const size_t pagina = 4096;
  ASSERT_EQ(db[pos / pagina * pagina], 0x0D);  // a table leaf
  for (size_t i = 0; i < 12; ++i) db[pos / pagina * pagina + i] = static_cast<char>(0xFF);
  EscrevePrivado(base_ + ".db", db);

  CapturaTraces traces;
  const auto p = Reabre();
  const std::string aside = base_ + ".db.danificado";
  EXPECT_EQ(Le(aside), db);
  EXPECT_TRUE(traces.contem("Arquivo de reenvio de desfazimentos danificado, renomeado para " + aside +
                            "; pendentes legiveis levados a um novo"));
  std::set<std::string> carregados;
  for (const auto& r : p) carregados.insert(r.nsu);
  EXPECT_EQ(carregados.count("000060"), 0u);
  EXPECT_GT(carregados.size(), kTotal / 2u);
  size_t nomeados = 0;
  for (int i = 1; i <= kTotal; ++i) {
    const std::string alerta = "Desfazimento ilegivel no arquivo de reenvio danificado (desfazer manualmente): "
                               "empresa EMPR0001 NSU " + Nsu(i) + " data 0523 valor ?";
    const bool nomeado = traces.contem(alerta);
    nomeados += nomeado;
    // Each reversal is either carried or named, never both, never neither.
    EXPECT_NE(nomeado, carregados.count(Nsu(i)) == 1) << Nsu(i);
  }
  EXPECT_GT(nomeados, 0u);
  // The new database holds them, whole.
  EXPECT_EQ(Reabre().size(), carregados.size());
}

// A stop during a rescue leaves one of a few states of the folder; from
// each, the next opening ends with what a rescue run to its end carries,
// and the damaged database is kept byte for byte.
TEST_F(Arquivo, ARescueStoppedAtAnyStepLosesNothing) {
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
    for (int i = 1; i <= 60; ++i) Acrescenta(a, i);
  }
  std::string danificado = Le(base_ + ".db");
  const size_t pos = danificado.find("T0000030");
  ASSERT_NE(pos, std::string::npos);
  for (size_t i = 0; i < 12; ++i) danificado[pos / 4096 * 4096 + i] = static_cast<char>(0xFF);
  // A rescue run to its end: what it carries, and the new database whole.
  EscrevePrivado(base_ + ".db", danificado);
  const std::vector<std::string> esperado = Nsus(Reabre());
  ASSERT_FALSE(esperado.empty());
  ASSERT_LT(esperado.size(), 60u);
  const std::string novo = Le(base_ + ".db");
  const struct {
    const char* passo;
    bool com_banco;        // the damaged database still in place
    size_t tam_novo;       // bytes of the new one made so far
  } casos[] = {
      {"new database begun", true, novo.size() / 2},
      {"new database whole, damaged one not yet aside", true, novo.size()},
      {"damaged one aside, new one not yet in place", false, novo.size()},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.passo);
    const std::string base = dir_ + "/passo" + std::to_string(++n) + "/desfazimentos.263";
    const std::string aside = base + ".db.danificado";
    EscrevePrivado(c.com_banco ? base + ".db" : aside, danificado);
    EscrevePrivado(base + ".db.novo", novo.substr(0, c.tam_novo));
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(base, kRede), AberturaReenvio::ok);
    EXPECT_EQ(Nsus(a.Pendentes()), esperado);
    EXPECT_EQ(Le(aside), danificado);
    EXPECT_FALSE(fs::exists(aside + ".1"));
    EXPECT_FALSE(fs::exists(base + ".db.novo"));
  }
}

TEST_F(Arquivo, AFileThatIsNoDatabaseIsSetAsideAndANewOneMade) {
  EscrevePrivado(base_ + ".db", std::string(5000, 'x'));
  CapturaTraces traces;
  EXPECT_TRUE(Reabre().empty());
  EXPECT_EQ(Le(base_ + ".db.danificado"), std::string(5000, 'x'));
  EXPECT_TRUE(Reabre().empty());
  // A second damaged one does not take the first one's name.
  EscrevePrivado(base_ + ".db", std::string(5000, 'y'));
  Reabre();
  EXPECT_EQ(Le(base_ + ".db.danificado.1"), std::string(5000, 'y'));
  EXPECT_EQ(Le(base_ + ".db.danificado"), std::string(5000, 'x'));
}

// A full disk, modelled by a file-size limit (RLIMIT_FSIZE) in a child
// process: the WAL cannot grow, so the commit fails with the system's
// EFBIG. The reversal stays pending in memory, an alert names it with its
// amount, and once writes go through again the next change makes it
// durable.
TEST_F(Arquivo, AFailedWriteNamesTheReversalAndTheNextChangeMakesItDurable) {
  {
    ArquivoReenvio a;
    ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
    Acrescenta(a, 1);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    ArquivoReenvio a;
    if (a.Abre(base_, kRede) != AberturaReenvio::ok) _exit(2);
    CapturaTraces traces;
    const off_t wal = static_cast<off_t>(fs::file_size(base_ + ".db-wal"));
    rlimit antes{}, cheio{};
    getrlimit(RLIMIT_FSIZE, &antes);
    cheio = antes;
    cheio.rlim_cur = static_cast<rlim_t>(wal);
    if (setrlimit(RLIMIT_FSIZE, &cheio) != 0) _exit(3);
    uint64_t id = 0;
    if (a.Acrescenta(Venda(2), "0523", "000002", 1000, &id) || id == 0) _exit(4);
    if (!a.Falhou() || a.Pendentes().size() != 2) _exit(5);
    if (!traces.contem("Desfazimento nao gravado no arquivo de reenvio (desfazer manualmente se o modulo parar): "
                       "empresa EMPR0001 NSU 000002 data 0523 valor 000000001500"))
      _exit(6);
    if (a.Sincroniza()) _exit(7);
    setrlimit(RLIMIT_FSIZE, &antes);
    // The next change carries the one that failed.
    if (!a.Tentativas(id, 1, 1100) || a.Falhou()) _exit(8);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  const auto p = Reabre();
  EXPECT_EQ(Nsus(p), (std::vector<std::string>{"000001", "000002"}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].tentativas, 1u);
}

// A writer stores, counts attempts and concludes reversals, writing a line
// to a pipe after each call returns; the parent kills it with SIGKILL after
// a varying number of lines, reads every line it had written, and checks
// what a fresh reader finds: each reversal stored and not concluded is
// there once with at least the attempts reported, none concluded is there,
// and only the call in flight may have gone either way. Each writer starts
// from what the previous one left; every fourth one also imports a file of
// the earlier format and is killed while it does.
TEST_F(Arquivo, AWriterKilledAtAnyPointLosesAndDuplicatesNothing) {
  std::map<std::string, uint32_t> pendentes;  // NSU -> attempts reported
  std::vector<std::string> ordem;             // the same, in insertion order
  int proximo = 1;
  for (int volta = 0; volta < 24; ++volta) {
    SCOPED_TRACE(volta);
    const bool importa = volta % 4 == 3;
    std::vector<std::string> importados;
    if (importa) {
      Escreve(base_, FormatoAntigo({500000 + volta, 500100 + volta}));
      importados = {Nsu(500000 + volta), Nsu(500100 + volta)};
    }
    // The writer concludes its old reversals in this order.
    std::vector<std::string> velhos = ordem;
    velhos.insert(velhos.end(), importados.begin(), importados.end());
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(tubo[0]);
      auto linha = [&](const std::string& t) {
        const std::string l = t + "\n";
        if (write(tubo[1], l.data(), l.size()) < 0) _exit(5);
      };
      if (importa) linha("A");
      ArquivoReenvio a;
      if (a.Abre(base_, kRede) != AberturaReenvio::ok) _exit(3);
      linha("O");
      const std::vector<ReversaoPendente> velhos = a.Pendentes();
      size_t v = 0;
      for (int n = proximo;; ++n) {
        uint64_t id = 0;
        if (!a.Acrescenta(Venda(n), "0523", Nsu(n).c_str(), n, &id)) _exit(4);
        linha("P " + Nsu(n));
        if (!a.Tentativas(id, 2, n)) _exit(6);
        linha("T " + Nsu(n));
        if (v < velhos.size()) {
          if (!a.Conclui(velhos[v].id, REENVIO_ACEITO, n)) _exit(7);
          linha(std::string("C ") + velhos[v++].nsu);
        }
      }
    }
    close(tubo[1]);
    std::map<std::string, uint32_t> esperados = pendentes;
    std::set<std::string> concluidos;
    bool aberto = !importa;
    int ultimo = proximo - 1;
    auto aplica = [&](const std::string& l) {
      if (l == "A") return;
      if (l == "O") {
        aberto = true;
        for (const auto& n : importados) esperados[n] = 0;
        return;
      }
      const std::string nsu = l.substr(2);
      if (l[0] == 'P') {
        esperados[nsu] = 0;
        ultimo = std::stoi(nsu);
      } else if (l[0] == 'T') {
        esperados[nsu] = 2;
      } else {
        esperados.erase(nsu);
        concluidos.insert(nsu);
      }
    };
    const int linhas = 1 + (volta * 7) % 13;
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
    ASSERT_TRUE(ArquivoReenvio::Le(base_, kRede, &v));
    if (!aberto) {
      // Killed while opening: the import is whole or not there at all, and
      // the file waits for the next opening when it is not.
      std::set<std::string> lidos;
      for (const auto& p : v) lidos.insert(p.nsu);
      const bool tem = lidos.count(importados.front()) == 1;
      for (const auto& n : importados) EXPECT_EQ(lidos.count(n) == 1, tem) << n;
      EXPECT_TRUE(tem || fs::exists(base_));
      ArquivoReenvio a;
      ASSERT_EQ(a.Abre(base_, kRede), AberturaReenvio::ok);
      v = a.Pendentes();
      for (const auto& n : importados) esperados[n] = 0;
    }
    std::map<std::string, int> vezes;
    for (const auto& p : v) {
      ++vezes[p.nsu];
      const auto it = esperados.find(p.nsu);
      if (it != esperados.end()) {
        EXPECT_GE(p.tentativas, it->second) << p.nsu << " lost its attempts";
      }
    }
    for (const auto& [nsu, n] : vezes) EXPECT_EQ(n, 1) << nsu << " stored " << n << " times";
    // The call in flight: the append of the next number, or the conclusion
    // of the next old one.
    const std::string em_voo_p = Nsu(ultimo + 1);
    const std::string em_voo_c = concluidos.size() < velhos.size() ? velhos[concluidos.size()] : std::string();
    for (const auto& [nsu, t] : esperados)
      EXPECT_TRUE(vezes.count(nsu) == 1 || nsu == em_voo_c) << nsu << " was stored and is lost";
    for (const auto& [nsu, n] : vezes) {
      EXPECT_EQ(concluidos.count(nsu), 0u) << nsu << " was concluded and is back";
      EXPECT_TRUE(esperados.count(nsu) == 1 || nsu == em_voo_p) << nsu << " is there and should not be";
    }
    pendentes.clear();
    ordem.clear();
    for (const auto& p : v) {
      pendentes[p.nsu] = p.tentativas;
      ordem.emplace_back(p.nsu);
    }
    proximo = ultimo + 2;
  }
  EXPECT_EQ(Bytes().find("9876543210"), std::string::npos);
}

}  // namespace
