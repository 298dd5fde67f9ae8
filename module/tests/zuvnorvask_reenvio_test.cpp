// Store-and-forward of reversals with a scripted host and a test clock:
// the store is written before the first post, resends go oldest first and a
// pass stops at a host that cannot be reached, old reversals are given up
// with an alert, a store that cannot be written still lets the three posts
// happen, transactions a stopped process left in progress are settled, and
// one transaction never has two reversals in flight.
#include "norvask/zuvnorvask_reenvio.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apoio_teste.h"
#include "basico/nbibllog.h"
#include "norvask/zuvnorvask_processo.h"
#include "norvask/zuvnorvask_trava.h"
#include "raiz_temp_teste.h"
#include "vxpr/vx_errno.h"

namespace {

const auto* const g_raiz = ::testing::AddGlobalTestEnvironment(new RaizLogTeste("reenvio"));

namespace fs = std::filesystem;

// 2026-05-23 12:00:00 UTC (the root's TZ is UTC).
constexpr int64_t k0523 = 1779537600;

std::atomic<int64_t> g_agora{k0523};
int64_t Agora() { return g_agora.load(); }
// Recovery's monotonic clock, in seconds.
std::atomic<int64_t> g_mono{1000};
int64_t Monotonico() { return g_mono.load(); }

// ---- the scripted host ----

enum class Modo { aceita, invalida, fora };

struct Post {
  std::string nsu;
  int tentativas;
};

struct HostTeste {
  std::mutex m;
  Modo modo = Modo::fora;
  std::vector<Post> posts;
  std::set<std::string> em_voo;
  bool sobreposto = false;
  std::function<void(const RegistroTrn&)> durante;
};
HostTeste g_host;

int Host(const InfoHttp*, RegistroTrn* reg, int tentativas, ResultadoDesfaz* out) {
  const std::string nsu(reg->nsu, strnlen(reg->nsu, 6));
  Modo modo;
  std::function<void(const RegistroTrn&)> durante;
  {
    std::lock_guard<std::mutex> l(g_host.m);
    g_host.posts.push_back({nsu, tentativas});
    if (!g_host.em_voo.insert(nsu).second) g_host.sobreposto = true;
    modo = g_host.modo;
    durante = g_host.durante;
  }
  if (durante) durante(*reg);
  std::this_thread::yield();
  switch (modo) {
    case Modo::aceita: *out = {0, 1, true}; break;
    case Modo::invalida: *out = {0, tentativas, false}; break;
    case Modo::fora: *out = {7, tentativas, false}; break;
  }
  std::lock_guard<std::mutex> l(g_host.m);
  g_host.em_voo.erase(nsu);
  return 1;
}

std::vector<Post> Posts() {
  std::lock_guard<std::mutex> l(g_host.m);
  return g_host.posts;
}

void ModoHost(Modo m) {
  std::lock_guard<std::mutex> l(g_host.m);
  g_host.modo = m;
  g_host.posts.clear();
}

std::vector<std::string> NsusPostados() {
  std::vector<std::string> r;
  for (const auto& p : Posts()) r.push_back(p.nsu);
  return r;
}

// ---- records ----

std::string Nsu(int n) {
  std::string t = std::to_string(n % 1000000);
  return std::string(6 - t.size(), '0') + t;
}

RegistroTrn Registro(uint8_t tipo, uint8_t status, const std::string& empresa = "EMPR0001", int nsu = 1) {
  RegistroTrn r{};
  r.tipo = tipo;
  r.status = status;
  std::memcpy(r.nsu, Nsu(nsu).c_str(), 7);
  std::memcpy(r.data, "0523", 5);
  std::memcpy(r.hora, "101112", 7);
  std::memcpy(r.valor, "000000001500", 13);
  std::memcpy(r.cod_proc, "002000", 7);
  std::memcpy(r.empresa, empresa.c_str(), std::min<size_t>(empresa.size(), 8));
  std::memcpy(r.terminal, "TERM0001", 9);
  std::memcpy(r.estab, "123456789012345", 16);
  std::memcpy(r.cartao, "603601******0001", 17);
  poe16(r.rede, NORVASK_REDE);
  return r;
}

int Desfaz(ServicoReenvio& s, int nsu, uint8_t tipo = TIPO_VENDA) {
  RegistroTrn r = Registro(tipo, TRN_DESFEITA, "EMPR0001", nsu);
  TravaTrn t("EMPR0001", "0523", Nsu(nsu).c_str());
  return s.Desfaz(nullptr, &r, "0523", Nsu(nsu).c_str());
}

std::vector<std::string> Pendentes(ServicoReenvio& s) {
  std::vector<std::string> r;
  for (const auto& p : s.arquivo().Pendentes()) r.emplace_back(p.nsu);
  return r;
}

bool TemTexto(const CapturaTraces& c, const std::string& parte) {
  for (const auto& t : c.textos())
    if (t.find(parte) != std::string::npos) return true;
  return false;
}

size_t ContaTexto(const CapturaTraces& c, const std::string& parte) {
  size_t n = 0;
  for (const auto& t : c.textos()) n += t.find(parte) != std::string::npos;
  return n;
}

class Reenvio : public ::testing::Test {
 protected:
  void SetUp() override {
    g_agora = k0523;
    g_mono = 1000;
    ModoHost(Modo::fora);
    g_host.durante = nullptr;
    info_.timeout = 30;
    static int n = 0;
    caminho_ = "reenvio" + std::to_string(++n) + "/desfazimentos.263";
  }

  std::unique_ptr<ServicoReenvio> Servico(int validade_horas = 48) {
    ConfigReenvio cfg;
    cfg.intervalo_seg = 10;
    cfg.validade_horas = validade_horas;
    ApoioReenvio apoio;
    apoio.info = &info_;
    apoio.host = Host;
    apoio.agora = Agora;
    apoio.monotonico = Monotonico;
    auto s = std::make_unique<ServicoReenvio>(cfg, caminho_, apoio);
    EXPECT_EQ(s->Abre(), AberturaReenvio::ok);
    return s;
  }

  InfoHttp info_{};
  std::string caminho_;
};

TEST_F(Reenvio, AReversalIsStoredBeforeItsFirstPostAndLeavesTheStoreWhenTheHostTakesIt) {
  auto s = Servico();
  CapturaTraces traces;
  // While the host is asked, the reversal is already on disk.
  std::vector<std::string> no_disco;
  g_host.durante = [&](const RegistroTrn&) {
    std::vector<ReversaoPendente> v;
    ArquivoReenvio::Le(caminho_, NORVASK_REDE, &v);
    for (const auto& p : v) no_disco.emplace_back(p.nsu);
  };
  ModoHost(Modo::aceita);
  EXPECT_EQ(Desfaz(*s, 1), 1);
  EXPECT_EQ(no_disco, std::vector<std::string>{"000001"});
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].tentativas, COMUNIC_TENTATIVAS);
  EXPECT_TRUE(Pendentes(*s).empty());
  g_host.durante = nullptr;

  // Three invalid answers: kept, with its three posts counted.
  ModoHost(Modo::invalida);
  EXPECT_EQ(Desfaz(*s, 2), 1);
  ASSERT_EQ(Pendentes(*s), std::vector<std::string>{"000002"});
  EXPECT_EQ(s->arquivo().Pendentes()[0].tentativas, 3u);
  EXPECT_TRUE(TemTexto(traces, "Desfazimento sem resposta valida guardado para reenvio: empresa EMPR0001 "
                               "NSU 000002 data 0523"));

  // A pass resends it once; still invalid, it stays.
  ModoHost(Modo::invalida);
  g_agora += 10;
  s->Passagem();
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].tentativas, 1);
  EXPECT_EQ(s->arquivo().Pendentes()[0].tentativas, 4u);
  EXPECT_TRUE(TemTexto(traces, "Reenvio de desfazimento (tentativa 4): empresa EMPR0001 NSU 000002 data 0523"));

  // Taken: it leaves the store, and later passes post nothing.
  ModoHost(Modo::aceita);
  s->Passagem();
  EXPECT_EQ(NsusPostados(), std::vector<std::string>{"000002"});
  EXPECT_TRUE(Pendentes(*s).empty());
  EXPECT_TRUE(TemTexto(traces, "Desfazimento aceito pelo host: empresa EMPR0001 NSU 000002 data 0523"));
  s->Passagem();
  EXPECT_EQ(Posts().size(), 1u);
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(caminho_, NORVASK_REDE, &v));
  EXPECT_TRUE(v.empty());

  // A kind that is not reversed sends nothing and stores nothing.
  ModoHost(Modo::aceita);
  EXPECT_EQ(Desfaz(*s, 3, TIPO_FROTA), 0);
  EXPECT_TRUE(Posts().empty());
  EXPECT_TRUE(Pendentes(*s).empty());
}

TEST_F(Reenvio, ResendsGoOldestFirstAndAPassEndsAtAHostThatCannotBeReached) {
  auto s = Servico();
  ModoHost(Modo::fora);
  for (int n : {3, 1, 2}) Desfaz(*s, n);
  EXPECT_EQ(Pendentes(*s), (std::vector<std::string>{"000003", "000001", "000002"}));
  // Not in the pass during which they were stored.
  ModoHost(Modo::invalida);
  s->Passagem();
  EXPECT_TRUE(Posts().empty());
  g_agora += 10;
  ModoHost(Modo::fora);
  s->Passagem();
  EXPECT_EQ(NsusPostados(), std::vector<std::string>{"000003"});
  ModoHost(Modo::invalida);
  s->Passagem();
  EXPECT_EQ(NsusPostados(), (std::vector<std::string>{"000003", "000001", "000002"}));
  EXPECT_EQ(Pendentes(*s).size(), 3u);
}

TEST_F(Reenvio, AReversalOlderThanTheValidityIsGivenUpWithAnAlertAndNeverPosted) {
  auto s = Servico(1);
  ModoHost(Modo::fora);
  Desfaz(*s, 1);
  g_agora = k0523 + 3000;
  Desfaz(*s, 2);
  CapturaTraces traces;
  g_agora = k0523 + 3601;
  ModoHost(Modo::invalida);
  s->Passagem();
  EXPECT_EQ(NsusPostados(), std::vector<std::string>{"000002"});
  EXPECT_EQ(Pendentes(*s), std::vector<std::string>{"000002"});
  EXPECT_TRUE(
      TemTexto(traces, "Desfazimento nao aceito pelo host em 1 h, abandonado: empresa EMPR0001 NSU 000001 data 0523"));
  EXPECT_FALSE(TemTexto(traces, "abandonado: empresa EMPR0001 NSU 000002"));
  // It does not come back after a reopening.
  s.reset();
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(caminho_, NORVASK_REDE, &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_STREQ(v[0].nsu, "000002");
}

TEST_F(Reenvio, AStoreThatCannotBeWrittenIsOneAlertAndTheThreePostsStillHappen) {
  auto s = Servico();
  CapturaTraces traces;
  s->arquivo().FalhaEscritaTeste(true);
  ModoHost(Modo::fora);
  Desfaz(*s, 1);
  Desfaz(*s, 2);
  ASSERT_EQ(Posts().size(), 2u);
  EXPECT_EQ(Posts()[0].tentativas, 3);
  EXPECT_EQ(Posts()[1].tentativas, 3);
  EXPECT_EQ(ContaTexto(traces, "Erro ao gravar o arquivo de reenvio de desfazimentos"), 1u);
  // Kept in memory, and resent from there.
  EXPECT_EQ(Pendentes(*s), (std::vector<std::string>{"000001", "000002"}));
  // Once the disk takes writes, a pass makes them durable first.
  s->arquivo().FalhaEscritaTeste(false);
  ModoHost(Modo::fora);
  g_agora += 10;
  s->Passagem();
  EXPECT_EQ(NsusPostados(), std::vector<std::string>{"000001"});
  EXPECT_TRUE(TemTexto(traces, "Arquivo de reenvio de desfazimentos gravado novamente"));
  std::vector<ReversaoPendente> v;
  ASSERT_TRUE(ArquivoReenvio::Le(caminho_, NORVASK_REDE, &v));
  EXPECT_EQ(v.size(), 2u);
}

// ---- recovery ----

std::atomic<int64_t> g_agora_log{k0523};
int64_t AgoraLog() { return g_agora_log.load(); }

// Inserts a record as a process that has since stopped did, at instante.
std::string Insere(const std::string& empresa, uint8_t tipo, uint8_t status, int64_t instante) {
  g_agora_log = instante;
  VX_LogRelogioTeste(AgoraLog);
  RegistroTrn r = Registro(tipo, status, empresa);
  std::memset(r.nsu, 0, sizeof r.nsu);
  const int rc = VX_LogInsereCacheV(nullptr, r.empresa, nullptr, &r, nullptr, nullptr, 0, LOG_DEST_NSU_Z, r.nsu,
                                    LOG_DEST_MMDD_Z, r.data, LOG_DEST_HHMMSS_Z, r.hora, 0);
  VX_LogRelogioTeste(nullptr);
  EXPECT_EQ(rc, VX_SUCCESS);
  return std::string(r.nsu);
}

int Status(const std::string& empresa, const std::string& nsu) {
  RegistroTrn r{};
  if (VX_LogLeCache(nullptr, empresa.c_str(), nullptr, &r, nullptr, nsu.c_str(), "0523") != VX_SUCCESS) return -1;
  return r.status;
}

// Whose record is whose is known from this process's in-flight keys, not
// from clocks: a record written by a stopped process whose clock ran ahead
// of this one is settled like the others, while this process's own stays
// its worker's. The age rule runs on the monotonic clock from the pass that
// first saw a record: neither the record's time nor a jump of the wall
// clock shortens it.
TEST_F(Reenvio, TransactionsAStoppedProcessLeftInProgressAreSettledOnceOldEnough) {
  const std::string e = "EMPREC01";
  std::ofstream(std::string("config/") + e + ".cnf") << "x";
  const int64_t antes = k0523 - 3600;
  const std::string venda = Insere(e, TIPO_VENDA, TRN_EM_ANDAMENTO, antes);
  const std::string senha = Insere(e, TIPO_VENDA_SENHA, TRN_EM_ANDAMENTO, antes);
  const std::string frota = Insere(e, TIPO_FROTA, TRN_EM_ANDAMENTO, antes);
  const std::string abertura = Insere(e, TIPO_ABERTURA, TRN_EM_ANDAMENTO, antes);
  const std::string aprovada = Insere(e, TIPO_VENDA, TRN_AGUARDA_CONFIRMACAO, antes);
  const std::string nossa = Insere(e, TIPO_VENDA, TRN_EM_ANDAMENTO, antes);
  recupera_nota_insercao(e.c_str(), "0523", nossa.c_str());
  // Written by a stopped process whose clock was an hour ahead.
  const std::string adiantada = Insere(e, TIPO_VENDA, TRN_EM_ANDAMENTO, k0523 + 3600);
  const std::string recente = Insere(e, TIPO_VENDA, TRN_EM_ANDAMENTO, k0523 - 1);

  auto s = Servico();
  CapturaTraces traces;
  ModoHost(Modo::aceita);
  g_mono = 1000;
  s->Passagem();
  EXPECT_EQ(s->recuperacao().Candidatos(), 6u);
  // Two hours of wall clock later but 59 s of monotonic clock: too young.
  g_agora = k0523 + 7200;
  g_mono = 1059;
  s->Passagem();
  for (const std::string& nsu : {venda, senha, frota, abertura, adiantada, recente, nossa})
    EXPECT_EQ(Status(e, nsu), TRN_EM_ANDAMENTO) << nsu;
  EXPECT_TRUE(Posts().empty());

  // Twice the time-out after the first pass, each is settled once.
  g_mono = 1060;
  s->Passagem();
  EXPECT_EQ(Status(e, venda), TRN_DESFEITA);
  EXPECT_EQ(Status(e, senha), TRN_DESFEITA);
  EXPECT_EQ(Status(e, frota), TRN_DESFEITA);
  EXPECT_EQ(Status(e, abertura), TRN_SEM_RESPOSTA);
  EXPECT_EQ(Status(e, adiantada), TRN_DESFEITA);
  EXPECT_EQ(Status(e, recente), TRN_DESFEITA);
  EXPECT_EQ(Status(e, aprovada), TRN_AGUARDA_CONFIRMACAO);
  EXPECT_EQ(Status(e, nossa), TRN_EM_ANDAMENTO);
  // Only the sales are reversed, each once, and the host took them.
  std::vector<std::string> postados = NsusPostados();
  std::sort(postados.begin(), postados.end());
  std::vector<std::string> vendas{venda, senha, adiantada, recente};
  std::sort(vendas.begin(), vendas.end());
  EXPECT_EQ(postados, vendas);
  EXPECT_TRUE(Pendentes(*s).empty());
  EXPECT_TRUE(TemTexto(traces, "Transacao interrompida recuperada: empresa EMPREC01 NSU " + venda +
                                   " data 0523 tipo 32 status 6"));
  EXPECT_TRUE(TemTexto(traces, "Transacao interrompida recuperada: empresa EMPREC01 NSU " + abertura +
                                   " data 0523 tipo 1 status 5"));
  EXPECT_EQ(ContaTexto(traces, "Transacao interrompida recuperada"), 6u);
  EXPECT_EQ(s->recuperacao().Candidatos(), 0u);

  // The step that inserted its own ends: the key goes, and the set keeps
  // only work in progress.
  const size_t chaves = recupera_inseridas();
  EXPECT_TRUE(recupera_inserida(e.c_str(), "0523", nossa.c_str()));
  recupera_conclui_insercoes();
  EXPECT_FALSE(recupera_inserida(e.c_str(), "0523", nossa.c_str()));
  EXPECT_EQ(recupera_inseridas(), chaves - 1);
  g_mono = 5000;
  s->Passagem();
  EXPECT_EQ(Posts().size(), vendas.size());
}

// Workers reverse the same three transactions over and over while passes
// resend them: a transaction is never posted twice at the same time, and
// the store keeps one reversal per transaction.
TEST_F(Reenvio, OneTransactionNeverHasTwoReversalsInFlight) {
  auto s = Servico();
  ModoHost(Modo::invalida);
  ASSERT_TRUE(s->IniciaThread());
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&s, i] {
      for (int v = 0; v < 15; ++v) Desfaz(*s, 1 + (i + v) % 3);
    });
  ts.emplace_back([&s] {
    for (int v = 0; v < 10; ++v) {
      g_agora += 1;  // later than the reversals stored so far: they are resent
      s->Passagem();
    }
  });
  for (auto& t : ts) t.join();
  s->Para();
  EXPECT_TRUE(s->Parado());
  std::lock_guard<std::mutex> l(g_host.m);
  EXPECT_FALSE(g_host.sobreposto);
  EXPECT_GE(g_host.posts.size(), 60u);
  std::vector<std::string> pendentes = Pendentes(*s);
  std::sort(pendentes.begin(), pendentes.end());
  EXPECT_EQ(pendentes, (std::vector<std::string>{"000001", "000002", "000003"}));
}

TEST(ConfigReenvio, ValuesOutOfRangeOrNotNumbersKeepTheDefaultWithATrace) {
  struct Caso {
    const char* texto;
    bool ligado;
    int intervalo, validade;
    int traces;
  } casos[] = {
      {"", true, 60, 48, 0},
      {"ReenvioDesfazimento=0\nIntervaloReenvioSeg=15\nValidadeReenvioHoras=2\n", false, 15, 2, 0},
      {"ReenvioDesfazimento=1\nIntervaloReenvioSeg=10\nValidadeReenvioHoras=1\n", true, 10, 1, 0},
      {"IntervaloReenvioSeg=3600\nValidadeReenvioHoras=168\n", true, 3600, 168, 0},
      {"ReenvioDesfazimento=2\nIntervaloReenvioSeg=9\nValidadeReenvioHoras=0\n", true, 60, 48, 3},
      {"IntervaloReenvioSeg=3601\nValidadeReenvioHoras=169\n", true, 60, 48, 2},
      {"ReenvioDesfazimento=sim\nIntervaloReenvioSeg=20s\nValidadeReenvioHoras=-5\n", true, 60, 48, 3},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // A file of its own per case: nothing is read from a cached one.
    const std::string nome = "config/reenvio_cfg" + std::to_string(++n) + ".ini";
    std::ofstream(nome) << "[Geral]\n" << c.texto;
    CapturaTraces traces;
    const ConfigReenvio r = le_config_reenvio(("/zuvan/./" + nome).c_str());
    EXPECT_EQ(r.ligado, c.ligado);
    EXPECT_EQ(r.intervalo_seg, c.intervalo);
    EXPECT_EQ(r.validade_horas, c.validade);
    EXPECT_EQ(ContaTexto(traces, "Valor invalido de "), static_cast<size_t>(c.traces));
  }
  CapturaTraces traces;
  std::ofstream("config/reenvio_cfg_msg.ini") << "[Geral]\nIntervaloReenvioSeg=9\n";
  le_config_reenvio("/zuvan/./config/reenvio_cfg_msg.ini");
  EXPECT_TRUE(TemTexto(traces, "Valor invalido de IntervaloReenvioSeg em config/norvask.ini: 9 (mantido 60)"));
}

}  // namespace
