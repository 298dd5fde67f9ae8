// Confirmation, non-confirmation and undo against a real transaction log on
// a temporary switch root, with the host exchanges and the answer queue
// replaced by recorders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio_teste.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_filecache.h"
#include "norvask/zuvnorvask_confirma.h"
#include "norvask/zuvnorvask_desfazimento.h"
#include "norvask/zuvnorvask_inicio.h"
#include "norvask/zuvnorvask_trava.h"
#include "raiz_temp_teste.h"
#include "testsupport/pedido_terminal.h"
#include "testsupport/registro_trn.h"
#include "vxpr/vx_errno.h"

namespace {

constexpr const char kEmpresa[] = "EMPR0001";

const auto* const g_raiz = ::testing::AddGlobalTestEnvironment(new RaizLogTeste("confirma"));

// What reached the host (the terminal's answers: CapturaResposta).
std::atomic<int> g_confirmacoes{0};
std::atomic<int> g_reversoes{0};
bool Registrada(const char*) { return true; }
int HostConfirma(const InfoHttp*, RegistroTrn*) {
  g_confirmacoes++;
  return 1;
}
// A reversal answer as ValidaResp leaves it in the record: the host's
// response code, reference and its own date, which is not the log's key.
int HostDesfaz(const InfoHttp*, RegistroTrn* reg) {
  g_reversoes++;
  std::memcpy(reg->cod_resp, "00", 3);
  std::memcpy(reg->ref_host, "000000777", 10);
  std::memcpy(reg->data, "1231", 5);
  return 1;
}

const ApoioConfirmacao kApoio{nullptr, CapturaResposta, Registrada, HostConfirma, HostDesfaz};

struct Chave {
  char nsu[7];
  char mmdd[5];
};

Chave Insere(uint8_t status, const char* terminal = "TERM0001", uint8_t seq = 7,
             const char* empresa = kEmpresa, uint8_t tipo = TIPO_VENDA) {
  RegistroTrn reg = testsupport::RegistroTrnTeste(tipo);
  std::memcpy(reg.terminal, terminal, 8);
  std::memcpy(reg.empresa, empresa, 8);
  reg.status = status;
  reg.sequencia = seq;
  std::memcpy(reg.cartao, "606282******1234", 16);
  ExtensaoTrn ext{};
  int rc = VX_LogInsereCacheV(nullptr, empresa, nullptr, &reg, &ext, nullptr, 0, LOG_DEST_NSU_Z, reg.nsu,
                              LOG_DEST_MMDD_Z, reg.data, LOG_DEST_HHMMSS_Z, reg.hora, 0);
  EXPECT_EQ(rc, VX_SUCCESS);
  Chave c{};
  std::memcpy(c.nsu, reg.nsu, 7);
  std::memcpy(c.mmdd, reg.data, 5);
  return c;
}

RegistroTrn Le(const Chave& c, const char* empresa = kEmpresa) {
  RegistroTrn reg{};
  EXPECT_EQ(VX_LogLeCache(nullptr, empresa, nullptr, &reg, nullptr, c.nsu, c.mmdd), VX_SUCCESS);
  return reg;
}

// A confirmation-class request carrying the 'Z' reference of c.
std::vector<uint8_t> PedidoClasse(uint8_t classe, const Chave& c, const char* terminal = "TERM0001",
                                  uint8_t seq = 8, const char* empresa = kEmpresa) {
  testsupport::PedidoTerminal p;
  p.classe = classe;
  p.terminal = std::string(terminal, 8);
  p.sequencia = seq;
  p.empresa = std::string(empresa, 8);
  p.dados = {std::string(c.mmdd, 4) + std::string(c.nsu, 6) + "EJ"};
  return p.Bytes();
}

class Confirmacao : public ::testing::Test {
 protected:
  void SetUp() override {
    LimpaRespostasCapturadas();
    g_confirmacoes = 0;
    g_reversoes = 0;
  }
  static std::vector<std::vector<uint8_t>> Respostas() { return RespostasCapturadas(); }
};

TEST(RegraClasse, EveryClassOfTheTable) {
  struct Caso {
    uint8_t classe;
    bool confirma;
    uint8_t status;
    bool responde;
  } casos[] = {
      {128, true, 4, false},  {130, true, 4, true},  {134, true, 132, true},
      {129, false, 6, false}, {131, false, 6, true}, {135, false, 6, true},
  };
  for (const Caso& c : casos) {
    RegraClasse r{};
    ASSERT_TRUE(regra_classe(c.classe, &r)) << int(c.classe);
    EXPECT_EQ(r.confirma, c.confirma) << int(c.classe);
    EXPECT_EQ(r.status_final, c.status) << int(c.classe);
    EXPECT_EQ(r.responde, c.responde) << int(c.classe);
  }
  RegraClasse r{};
  for (uint8_t outra : {0, 1, 2, 127, 132, 133, 136, 255}) EXPECT_FALSE(regra_classe(outra, &r));
}

// Each class on an approved record: final status, host message, answer.
TEST_F(Confirmacao, ClassesOnAnApprovedRecord) {
  struct Caso {
    uint8_t classe;
    uint8_t status;
    int confirmacoes, reversoes;
    bool responde;
  } casos[] = {
      {134, 132, 1, 0, true}, {128, 4, 1, 0, false}, {130, 4, 1, 0, true},
      {131, 6, 0, 1, true},   {129, 6, 0, 1, false}, {135, 6, 0, 1, true},
  };
  for (const Caso& c : casos) {
    SetUp();
    Chave k = Insere(TRN_AGUARDA_CONFIRMACAO);
    auto m = PedidoClasse(c.classe, k);
    int rc = c.confirmacoes ? TrataConfirmacaoCom(m.data(), m.size(), &kApoio)
                            : TrataNaoConfirmacaoCom(m.data(), m.size(), &kApoio);
    EXPECT_EQ(rc, CONF_FEITA) << int(c.classe);
    RegistroTrn reg = Le(k);
    EXPECT_EQ(reg.status, c.status) << int(c.classe);
    EXPECT_EQ(g_confirmacoes.load(), c.confirmacoes) << int(c.classe);
    EXPECT_EQ(g_reversoes.load(), c.reversoes) << int(c.classe);
    auto r = Respostas();
    if (!c.responde) {
      EXPECT_TRUE(r.empty()) << int(c.classe);
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << int(c.classe);
    ASSERT_EQ(r[0].size(), 30u);
    // The request's header as it came, class included, with no data.
    EXPECT_EQ(std::memcmp(r[0].data(), m.data(), 28), 0);
    EXPECT_EQ(r[0][2], c.classe);
    EXPECT_EQ(r[0][28], 0);
    EXPECT_EQ(r[0][29], 0);
    if (c.reversoes) {
      // The reversal's answer is kept, under the key of the insertion.
      EXPECT_STREQ(reg.ref_host, "000000777");
      EXPECT_STREQ(reg.data, "1231");
    }
  }
}

TEST_F(Confirmacao, RecordsNotWaitingAreLeftAlone) {
  for (uint8_t status : {TRN_EM_ANDAMENTO, TRN_FINALIZADA, TRN_SEM_RESPOSTA, TRN_DESFEITA, TRN_CONFIRMADA_134}) {
    Chave k = Insere(status);
    auto c = PedidoClasse(130, k);
    EXPECT_EQ(TrataConfirmacaoCom(c.data(), c.size(), &kApoio), CONF_STATUS);
    auto n = PedidoClasse(131, k);
    EXPECT_EQ(TrataNaoConfirmacaoCom(n.data(), n.size(), &kApoio), CONF_STATUS);
    EXPECT_EQ(Le(k).status, status);
  }
  EXPECT_EQ(g_confirmacoes.load(), 0);
  EXPECT_EQ(g_reversoes.load(), 0);
  EXPECT_TRUE(Respostas().empty());
}

TEST_F(Confirmacao, ReferenceThatFindsNoRecordOfThisCompany) {
  CapturaTraces traces;
  Chave k = Insere(TRN_AGUARDA_CONFIRMACAO);
  // Another day: no such log file.
  Chave outro_dia = k;
  std::memcpy(outro_dia.mmdd, std::strcmp(k.mmdd, "0101") == 0 ? "0102" : "0101", 4);
  auto m = PedidoClasse(134, outro_dia);
  EXPECT_EQ(TrataConfirmacaoCom(m.data(), m.size(), &kApoio), CONF_NAO_ACHOU);
  EXPECT_TRUE(traces.contem("Erro leitura log confirmacao"));

  // The NSU of another company's transaction in the same day's file.
  Chave alheia = Insere(TRN_AGUARDA_CONFIRMACAO, "TERM0001", 7, "EMPR0002");
  auto c = PedidoClasse(134, alheia);
  EXPECT_EQ(TrataConfirmacaoCom(c.data(), c.size(), &kApoio), CONF_NAO_ACHOU);
  auto n = PedidoClasse(131, alheia);
  EXPECT_EQ(TrataNaoConfirmacaoCom(n.data(), n.size(), &kApoio), CONF_NAO_ACHOU);
  EXPECT_EQ(Le(alheia, "EMPR0002").status, TRN_AGUARDA_CONFIRMACAO);

  // A reference that is not digits, and one cut short.
  auto ruim = testsupport::Pedido(0, {"12AB000001EJ"});
  ruim[2] = 130;
  EXPECT_EQ(TrataConfirmacaoCom(ruim.data(), ruim.size(), &kApoio), CONF_NAO_ACHOU);
  auto curta = PedidoClasse(130, k);
  EXPECT_EQ(TrataConfirmacaoCom(curta.data(), 30 + 9, &kApoio), CONF_NAO_ACHOU);

  EXPECT_EQ(Le(k).status, TRN_AGUARDA_CONFIRMACAO);
  EXPECT_EQ(g_confirmacoes.load(), 0);
  EXPECT_EQ(g_reversoes.load(), 0);
  EXPECT_TRUE(Respostas().empty());
}

TEST_F(Confirmacao, UnregisteredCompanyGetsNothing) {
  Chave k = Insere(TRN_AGUARDA_CONFIRMACAO);
  ApoioConfirmacao a = kApoio;
  a.empresa_registrada = [](const char*) { return false; };
  auto m = PedidoClasse(130, k);
  EXPECT_EQ(TrataConfirmacaoCom(m.data(), m.size(), &a), CONF_SEM_EMPRESA);
  EXPECT_EQ(Le(k).status, TRN_AGUARDA_CONFIRMACAO);
  EXPECT_TRUE(Respostas().empty());
}

// A confirmation and a non-confirmation of one transaction at once: in
// every round exactly one of them acts, and the record, the host and the
// terminal all agree on which.
TEST_F(Confirmacao, ConfirmationAndNonConfirmationRaceOneOutcome) {
  constexpr int kRodadas = 400;
  for (int i = 0; i < kRodadas; ++i) {
    SetUp();
    Chave k = Insere(TRN_AGUARDA_CONFIRMACAO);
    auto c = PedidoClasse(130, k);
    auto n = PedidoClasse(131, k);
    std::atomic<int> prontos{0};
    int rc_c = -1, rc_n = -1;
    std::thread tc([&] {
      prontos++;
      while (prontos.load() < 2) std::this_thread::yield();
      rc_c = TrataConfirmacaoCom(c.data(), c.size(), &kApoio);
    });
    std::thread tn([&] {
      prontos++;
      while (prontos.load() < 2) std::this_thread::yield();
      rc_n = TrataNaoConfirmacaoCom(n.data(), n.size(), &kApoio);
    });
    tc.join();
    tn.join();
    ASSERT_EQ((rc_c == CONF_FEITA) + (rc_n == CONF_FEITA), 1) << "round " << i;
    ASSERT_EQ(rc_c == CONF_FEITA ? rc_n : rc_c, CONF_STATUS) << "round " << i;
    const uint8_t status = Le(k).status;
    auto r = Respostas();
    ASSERT_EQ(r.size(), 1u) << "round " << i;
    if (rc_c == CONF_FEITA) {
      EXPECT_EQ(status, TRN_FINALIZADA);
      EXPECT_EQ(g_confirmacoes.load(), 1);
      EXPECT_EQ(g_reversoes.load(), 0);
      EXPECT_EQ(r[0][2], 130);
    } else {
      EXPECT_EQ(status, TRN_DESFEITA);
      EXPECT_EQ(g_confirmacoes.load(), 0);
      EXPECT_EQ(g_reversoes.load(), 1);
      EXPECT_EQ(r[0][2], 131);
    }
  }
  EXPECT_EQ(TravaTrnEntradas(), 0u);
}

// The undo request of the terminal's last transaction.
TEST_F(Confirmacao, UndoInItsThreeOutcomes) {
  // Approved and the next sequence byte: reversed, status 6, header answer.
  Chave k = Insere(TRN_AGUARDA_CONFIRMACAO, "TERMDES1", 7);
  auto m = PedidoClasse(2, k, "TERMDES1", 8);
  EXPECT_EQ(DesfazUltimaTransacao(m.data(), m.size(), &kApoio), DESF_FEITO);
  EXPECT_EQ(Le(k).status, TRN_DESFEITA);
  EXPECT_EQ(g_reversoes.load(), 1);
  auto r = Respostas();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 30u);
  EXPECT_EQ(r[0][2], 0);

  // Still in progress: no answer.
  SetUp();
  Chave k1 = Insere(TRN_EM_ANDAMENTO, "TERMDES2", 7);
  m = PedidoClasse(2, k1, "TERMDES2", 8);
  EXPECT_EQ(DesfazUltimaTransacao(m.data(), m.size(), &kApoio), DESF_EM_ANDAMENTO);
  EXPECT_EQ(Le(k1).status, TRN_EM_ANDAMENTO);
  EXPECT_TRUE(Respostas().empty());

  // A sequence byte that is not the record's + 1 (255 is followed by 0).
  struct Caso {
    uint8_t reg, pedido;
    int esperado;
  } casos[] = {{200, 202, DESF_NAO_EXISTE}, {200, 200, DESF_NAO_EXISTE}, {255, 0, DESF_FEITO}};
  for (const Caso& c : casos) {
    SetUp();
    Chave kc = Insere(TRN_AGUARDA_CONFIRMACAO, "TERMDES3", c.reg);
    m = PedidoClasse(2, kc, "TERMDES3", c.pedido);
    EXPECT_EQ(DesfazUltimaTransacao(m.data(), m.size(), &kApoio), c.esperado);
    r = Respostas();
    ASSERT_EQ(r.size(), 1u);
    if (c.esperado == DESF_NAO_EXISTE) {
      EXPECT_EQ(r[0][2], RESP_RECUSADA);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[0][32]), 14), "Trn nao existe");
      EXPECT_EQ(Le(kc).status, TRN_AGUARDA_CONFIRMACAO);
    } else {
      EXPECT_EQ(Le(kc).status, TRN_DESFEITA);
    }
  }

  // A terminal with no transaction at all.
  SetUp();
  m = PedidoClasse(2, k, "TERMNADA", 8);
  EXPECT_EQ(DesfazUltimaTransacao(m.data(), m.size(), &kApoio), DESF_NAO_EXISTE);
  ASSERT_EQ(Respostas().size(), 1u);
  EXPECT_EQ(g_reversoes.load(), 0);
}

// An undo and a confirmation of the same approved sale at once.
TEST_F(Confirmacao, UndoAndConfirmationRaceOneOutcome) {
  for (int i = 0; i < 60; ++i) {
    SetUp();
    Chave k = Insere(TRN_AGUARDA_CONFIRMACAO, "TERMCORR", 7);
    auto u = PedidoClasse(2, k, "TERMCORR", 8);
    auto c = PedidoClasse(128, k, "TERMCORR", 8);
    int rc_u = -1, rc_c = -1;
    std::thread tu([&] { rc_u = DesfazUltimaTransacao(u.data(), u.size(), &kApoio); });
    std::thread tc([&] { rc_c = TrataConfirmacaoCom(c.data(), c.size(), &kApoio); });
    tu.join();
    tc.join();
    ASSERT_EQ((rc_u == DESF_FEITO) + (rc_c == CONF_FEITA), 1) << "round " << i;
    EXPECT_EQ(g_confirmacoes.load() + g_reversoes.load(), 1);
    EXPECT_EQ(Le(k).status, rc_u == DESF_FEITO ? TRN_DESFEITA : TRN_FINALIZADA);
  }
}

TEST_F(Confirmacao, NoAnswerReversalKeepsTheInsertionKey) {
  Chave k = Insere(TRN_EM_ANDAMENTO);
  RegistroTrn reg = Le(k);
  EXPECT_EQ(DesfazSemResposta(&reg, k.mmdd, k.nsu, &kApoio), VX_SUCCESS);
  EXPECT_EQ(g_reversoes.load(), 1);
  RegistroTrn lido = Le(k);
  EXPECT_EQ(lido.status, TRN_SEM_RESPOSTA);
  EXPECT_STREQ(lido.ref_host, "000000777");
}

// Every reversal's record leaves status 2 (or 1) in the log before the
// first post goes out: a stop during the posts leaves nothing that a
// confirmation could take, nor a sale that the next start would reverse
// again. The host here reads the log at the moment of its post.
std::atomic<int> g_status_no_post{-1};
int HostDesfazLeLog(const InfoHttp* info, RegistroTrn* reg) {
  RegistroTrn lido{};
  const char nsu[7] = {reg->nsu[0], reg->nsu[1], reg->nsu[2], reg->nsu[3], reg->nsu[4], reg->nsu[5], '\0'};
  const char mmdd[5] = {reg->data[0], reg->data[1], reg->data[2], reg->data[3], '\0'};
  g_status_no_post = VX_LogLeCache(nullptr, kEmpresa, nullptr, &lido, nullptr, nsu, mmdd) == VX_SUCCESS
                         ? lido.status
                         : -2;
  return HostDesfaz(info, reg);
}

TEST_F(Confirmacao, AReversalsRecordIsRewrittenBeforeItsFirstPost) {
  const ApoioConfirmacao apoio{nullptr, CapturaResposta, Registrada, HostConfirma, HostDesfazLeLog};
  struct Caso {
    const char* nome;
    uint8_t status_antes;
    int status_no_post;
  } casos[] = {
      {"non-confirmation", TRN_AGUARDA_CONFIRMACAO, TRN_DESFEITA},
      {"undo", TRN_AGUARDA_CONFIRMACAO, TRN_DESFEITA},
      {"no valid answer", TRN_EM_ANDAMENTO, TRN_SEM_RESPOSTA},
  };
  for (const Caso& c : casos) {
    SetUp();
    g_status_no_post = -1;
    Chave k = Insere(c.status_antes, "TERMWAL1", 7);
    const std::string caso = c.nome;
    if (caso == "non-confirmation") {
      auto m = PedidoClasse(131, k, "TERMWAL1", 8);
      EXPECT_EQ(TrataNaoConfirmacaoCom(m.data(), m.size(), &apoio), CONF_FEITA);
    } else if (caso == "undo") {
      auto m = PedidoClasse(2, k, "TERMWAL1", 8);
      EXPECT_EQ(DesfazUltimaTransacao(m.data(), m.size(), &apoio), DESF_FEITO);
    } else {
      RegistroTrn reg = Le(k);
      EXPECT_EQ(DesfazSemResposta(&reg, k.mmdd, k.nsu, &apoio), VX_SUCCESS);
    }
    EXPECT_EQ(g_reversoes.load(), 1) << caso;
    EXPECT_EQ(g_status_no_post.load(), c.status_no_post) << caso;
    // Then once more with the reversal answer's values.
    RegistroTrn lido = Le(k);
    EXPECT_EQ(lido.status, c.status_no_post) << caso;
    EXPECT_STREQ(lido.ref_host, "000000777") << caso;
  }
}

}  // namespace
