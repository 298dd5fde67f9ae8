/*
 * Tests the link to the terminal switch: start-up, receiving, sending, interrupting and ending it,
 * plus the helpers that name queues and form two-character codes. The fixture plays the switch: it
 * reads the answer queue as raw mailslot datagrams and writes requests through a message-queue
 * writer, with every queue kept under a temporary ZUVAN_QUEUE_DIR. An answer datagram holds a
 * 4-byte kind header (FE FF FD plus the kind byte), except in the legacy framing, then a two-byte
 * little-endian route, then the message. A test calls Inicia before it touches the queues, and
 * TearDown ends the link before it closes the fixture's own queue ends.
 */
#include "basico/interpdv.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/monitor.h"
#include "biblzuvan/msgqueue.h"
#include "mailslot/mailslot.h"
#include "monitor_internal.h"
#include "testsupport/dir_temp.h"
#include "testsupport/pedido_terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Queue names for network 263, which is "7b" in base 36.
constexpr char kPedidos[] = "Zuvan/queues/pdvwr.7b";
constexpr char kRespostas[] = "Zuvan/queues/pdvrd.7b";

// A terminal message of company EMPRESA1 on a reply channel.
Bytes Mensagem(const char canal[3], const std::vector<std::string>& textos, uint8_t classe = 1,
               uint8_t codigo = 32) {
  testsupport::PedidoTerminal p;
  p.classe = classe;
  p.codigo = codigo;
  p.canal = std::string(canal, 3);
  p.empresa = "EMPRESA1";
  p.dados = textos;
  // The bytes are a 30-byte header followed by each text and its closing NUL, which is the layout
  // the burst and concurrency tests count on.
  return p.Bytes();
}

Bytes Kind(uint8_t kind, const Bytes& dados = {}) {
  // Framing of a kind message as seen on the answer queue: three fixed bytes, the kind, then the
  // payload.
  Bytes d{0xFE, 0xFF, 0xFD, kind};
  d.insert(d.end(), dados.begin(), dados.end());
  return d;
}

VX_BASICO_META Meta(const char* tipo_build, int32_t tipo_compilacao) {
  VX_BASICO_META md{};
  md.versao = "7.0.0.18";
  md.descricao = "Modulo de teste";
  md.tipo_build = tipo_build;
  md.revisao = "0123456789ab";
  md.data_build = "20200916";
  md.tipo_compilacao = tipo_compilacao;
  md.rede = 263;
  return md;
}

// The switch's side of the queues: the answer queue read as raw datagrams,
// so that framing, routing prefix and control messages are seen as sent,
// and the request queue opened as a writer.
class Interpdv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The audit state is reset so that no trail from an earlier test is carried into this one.
    monitor::AuditReinicia();
    VX_BasicoIdentidadeDefine(263, "zuvnorvask");
    ASSERT_EQ(VX_BasicoTraceInstala(), VX_SUCCESS);
    setenv("ZUVAN_QUEUE_DIR", (raiz.caminho() + "/filas").c_str(), 1);
    unsetenv("ZUTRACE");
  }
  void TearDown() override {
    // The link is ended first, so the module no longer uses the queues when the fixture closes its
    // ends of them.
    termina_comunicacao_pdv();
    if (pedidos_ != nullptr) VX_MsgQueueClose(pedidos_);
    if (respostas_ != nullptr) MS_CloseReader(respostas_);
    monitor::AuditReinicia();
  }
  void Inicia(const char* tipo_build = "producao", int32_t tipo_compilacao = 1) {
    // The answer reader exists before the start-up, which sends its presence request at once.
    ASSERT_EQ(MS_CreateReader(kRespostas, MS_MAX_DATAGRAM, &respostas_), 0);
    VX_BASICO_META md = Meta(tipo_build, tipo_compilacao);
    inicia_comunicacao_pdv(&md, sizeof md);
    const bool legado = strcmp(tipo_build, "legado") == 0;
    // Legacy builds take requests in the legacy write framing, and all others in kind framing.
    ASSERT_EQ(VX_MsgQueueOpen(&pedidos_, kPedidos,
                              legado ? VX_MSGQUEUE_MODE_LEGACY_WRITE : VX_MSGQUEUE_MODE_KIND),
              VX_SUCCESS);
  }
  // Next raw datagram of the answer queue; empty with ok false on time-out.
  Bytes Datagrama(bool* ok = nullptr, int timeout_ms = 10000) {
    Bytes b(MS_MAX_DATAGRAM);
    size_t n = 0;
    const int rc = MS_Read(respostas_, b.data(), b.size(), &n, timeout_ms);
    if (ok != nullptr) *ok = rc == 0;
    // On a time-out or error the result is empty and ok is false.
    b.resize(rc == 0 ? n : 0);
    return b;
  }
  void Envia(const Bytes& m) { ASSERT_EQ(VX_MsgQueueWrite(pedidos_, m.data(), m.size()), VX_SUCCESS); }
  std::vector<std::string> Alertas() {
    std::vector<std::string> out;
    for (const auto& f : raiz.Lista("tmp")) {
      const std::string m = raiz.Le("tmp/" + f);
      if (m.size() == 264) out.push_back(std::string(m.c_str() + 8));
    }
    return out;
  }

  testsupport::DirTemp raiz{"zuvan-basico", true};
  MS_READER* respostas_ = nullptr;
  FilaMsg* pedidos_ = nullptr;
};

// 263 = 7*36 + 11 gives "7b"; 35 is the last single digit "z", and 36 rolls over to "10".
TEST(InterpdvNomes, QueueNamesFromNetworkInBase36) {
  struct Caso {
    int rede;
    const char* wr;
    const char* rd;
  } casos[] = {{263, "Zuvan/queues/pdvwr.7b", "Zuvan/queues/pdvrd.7b"},
               {0, "Zuvan/queues/pdvwr.0", "Zuvan/queues/pdvrd.0"},
               {35, "Zuvan/queues/pdvwr.z", "Zuvan/queues/pdvrd.z"},
               {36, "Zuvan/queues/pdvwr.10", "Zuvan/queues/pdvrd.10"}};
  for (const auto& c : casos) {
    char wr[VX_MSGQUEUE_NAME_MAX + 1], rd[VX_MSGQUEUE_NAME_MAX + 1];
    ASSERT_EQ(VX_PdvNomeFilas(c.rede, wr, sizeof wr, rd, sizeof rd), VX_SUCCESS) << c.rede;
    EXPECT_STREQ(wr, c.wr);
    EXPECT_STREQ(rd, c.rd);
  }
  char wr[8], rd[64];
  // An 8-byte buffer cannot hold the name, and a negative network is refused.
  EXPECT_EQ(VX_PdvNomeFilas(263, wr, sizeof wr, rd, sizeof rd), VX_EINVAL);
  EXPECT_EQ(VX_PdvNomeFilas(-1, rd, sizeof rd, rd, sizeof rd), VX_EINVAL);
}

// 0 to 99 are two decimal digits; from 100 on, n-100 is split by 36: the quotient is a letter
// counted from 'A', and the remainder a digit 0-9 then A-Z. So 263 gives 163 = 4*36 + 19, that is
// "EJ", and 1035 gives "ZZ".
TEST(InterpdvNomes, TwoCharacterNumberCode) {
  struct Caso {
    int numero;
    const char* codigo;  // null: refused
  } casos[] = {{0, "00"},  {7, "07"},   {99, "99"},    {100, "A0"},  {101, "A1"},  {135, "AZ"},
               {136, "B0"}, {263, "EJ"}, {1035, "ZZ"}, {1036, nullptr}, {-1, nullptr}};
  for (const auto& c : casos) {
    // Filled with '#' beforehand, so the test can check that a refused number leaves the output
    // untouched.
    char out[2] = {'#', '#'};
    const int rc = VX_CodigoDoisCaracteres(c.numero, out);
    if (c.codigo == nullptr) {
      EXPECT_EQ(rc, VX_EINVAL) << c.numero;
      EXPECT_EQ(std::string(out, 2), "##") << c.numero;
    } else {
      EXPECT_EQ(rc, VX_SUCCESS) << c.numero;
      EXPECT_EQ(std::string(out, 2), c.codigo) << c.numero;
    }
  }
}

TEST_F(Interpdv, StartSendsPresenceRequestAndAnswersCarryTheRoutePrefix) {
  Inicia();
  EXPECT_EQ(Datagrama(), Kind(252));

  Bytes resp = Mensagem("042", {"Terminal Aberto"}, 0, 1);
  // A copy is kept because sending zeroes the caller's buffer.
  Bytes copia = resp;
  ASSERT_EQ(EnviaMensagemPdv(resp.data(), resp.size()), VX_SUCCESS);
  // Channel "042" is 42, that is 0x2A 0x00.
  Bytes esperado{0x2A, 0x00};
  esperado.insert(esperado.end(), copia.begin(), copia.end());
  EXPECT_EQ(Datagrama(), Kind(250, esperado));
  EXPECT_EQ(resp, Bytes(resp.size(), 0)) << "the caller's buffer is zeroed";

  // The route is the channel's decimal value, in two little-endian bytes.
  Bytes alto = Mensagem("999", {}, 0, 1);
  ASSERT_EQ(EnviaMensagemPdv(alto.data(), alto.size()), VX_SUCCESS);
  const Bytes d = Datagrama();
  ASSERT_GE(d.size(), 6u);
  // 999 = 0x03E7, stored as E7 03 right after the 4-byte kind header.
  EXPECT_EQ(d[4], 0xE7);
  EXPECT_EQ(d[5], 0x03);

  // Too short to hold the channel: refused, nothing sent, buffer zeroed.
  Bytes curto(14, 'x');
  EXPECT_EQ(EnviaMensagemPdv(curto.data(), curto.size()), VX_EINVAL);
  EXPECT_EQ(curto, Bytes(14, 0));
  bool ok = true;
  // A 50 ms wait that times out proves nothing was sent.
  Datagrama(&ok, 50);
  EXPECT_FALSE(ok);
}

TEST_F(Interpdv, PresenceRequestIsAnsweredOnceAndNeverReachesTheCaller) {
  Inicia();
  EXPECT_EQ(Datagrama(), Kind(252));
  // The presence request is queued ahead of the data message.
  ASSERT_EQ(VX_MsgQueueWriteControl(pedidos_, VX_MSGQUEUE_PRESENCE_REQUEST), VX_SUCCESS);
  const Bytes m = Mensagem("001", {"000000001500"});
  Envia(m);

  std::array<uint8_t, 1500> buf;
  // Filled with 0xAA so that the zeroing of the unused tail can be seen.
  buf.fill(0xAA);
  // Only the data message is returned and counted; the presence request is answered inside the
  // call.
  ASSERT_EQ(recebe_pdv(buf.data(), buf.size()), static_cast<int>(m.size()));
  EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + m.size(), buf.end(), [](uint8_t b) { return b == 0; }));

  EXPECT_EQ(Datagrama(), Kind(253));
  bool ok = true;
  Datagrama(&ok, 50);
  EXPECT_FALSE(ok) << "exactly one presence answer";
}

TEST_F(Interpdv, LegacyBuildKindUsesLegacyFramingsBothWays) {
  Inicia("legado");
  // No control messages in the legacy framing: no presence request at start.
  bool ok = true;
  Datagrama(&ok, 50);
  EXPECT_FALSE(ok);

  // The writer splits a long request; only a reader with the continuation
  // bit (mode 0x3) puts it together again.
  Bytes longo = Mensagem("005", {std::string(20000, 'p')});
  Envia(longo);
  // PDV_MAX_LEITURA is large enough for the 20000-byte text once the parts are joined.
  std::vector<uint8_t> buf(PDV_MAX_LEITURA);
  ASSERT_EQ(recebe_pdv(buf.data(), buf.size()), static_cast<int>(longo.size()));
  EXPECT_TRUE(std::equal(longo.begin(), longo.end(), buf.begin()));

  // A short answer goes out unframed; a long one is split (mode 0x5).
  Bytes resp = Mensagem("042", {"ok"}, 0, 1);
  Bytes esperado{0x2A, 0x00};
  esperado.insert(esperado.end(), resp.begin(), resp.end());
  ASSERT_EQ(EnviaMensagemPdv(resp.data(), resp.size()), VX_SUCCESS);
  EXPECT_EQ(Datagrama(), esperado);
  Bytes grande = Mensagem("042", {std::string(17000, 'r')}, 0, 1);
  ASSERT_EQ(EnviaMensagemPdv(grande.data(), grande.size()), VX_SUCCESS);
  const Bytes p1 = Datagrama();
  // The first part fills a whole datagram and starts with the FF FF marker.
  ASSERT_EQ(p1.size(), MS_MAX_DATAGRAM);
  EXPECT_EQ(p1[0], 0xFF);
  EXPECT_EQ(p1[1], 0xFF);
  const Bytes p2 = Datagrama();
  ASSERT_GE(p2.size(), 2u);
  EXPECT_EQ(p2[0], 0x2A);
  EXPECT_EQ(p2[1], 0x00);
  // Both parts together, minus the 2 marker bytes, equal the message plus its 2-byte route.
  EXPECT_EQ(p1.size() + p2.size() - 2, grande.size() + 2);
}

TEST_F(Interpdv, OversizedAndMalformedMessagesAreDroppedWithAlerts) {
  Inicia();
  // Discards the presence request sent at start.
  Datagrama();
  // A 2000-byte text cannot fit the 1500-byte buffer given to the reader.
  Envia(Mensagem("001", {std::string(2000, 'x')}));
  MS_WRITER* cru = nullptr;
  ASSERT_EQ(MS_OpenWriter(kPedidos, &cru), 0);
  size_t escrito = 0;
  // Written straight to the mailslot, so it lacks the queue framing.
  ASSERT_EQ(MS_Write(cru, "abc", 3, &escrito), 0);
  MS_CloseWriter(cru);
  const Bytes bom = Mensagem("001", {"bom"});
  Envia(bom);

  std::array<uint8_t, 1500> buf;
  ASSERT_EQ(recebe_pdv(buf.data(), buf.size()), static_cast<int>(bom.size()));
  EXPECT_TRUE(std::equal(bom.begin(), bom.end(), buf.begin()));
  EXPECT_TRUE(std::all_of(buf.begin() + bom.size(), buf.end(), [](uint8_t b) { return b == 0; }))
      << "no trace of the cut message is left in the buffer";
  const auto alertas = Alertas();
  // One alert for each dropped message, carrying the code that the read returned.
  EXPECT_EQ(alertas, (std::vector<std::string>{"Erro - VX_MsgQueueRead retornou 90",
                                               "Erro - VX_MsgQueueRead retornou 74"}));
}

TEST_F(Interpdv, BurstWhileTheReaderIsBusyIsNotLost) {
  Inicia();
  Datagrama();
  // All 1000 are written before the first read, so the queue has to hold the whole burst.
  constexpr int kN = 1000;
  for (int i = 0; i < kN; ++i) {
    Bytes m = Mensagem("001", {std::to_string(i), std::string(160, 'b')});
    Envia(m);
  }
  std::array<uint8_t, 1500> buf;
  for (int i = 0; i < kN; ++i) {
    const int n = recebe_pdv(buf.data(), buf.size());
    // 30-byte header, the digits, a NUL, then 160 'b's and a NUL: for i=7 that is 30+1+1+161 =
    // 193.
    ASSERT_EQ(n, 30 + static_cast<int>(std::to_string(i).size()) + 1 + 161) << i;
    ASSERT_STREQ(reinterpret_cast<const char*>(buf.data() + 30), std::to_string(i).c_str());
  }
}

TEST_F(Interpdv, WriteFailureReopensTheAnswerQueueWithoutSigpipe) {
  Inicia();
  Datagrama();
  // The switch goes away and comes back while an answer is being sent.
  MS_CloseReader(respostas_);
  respostas_ = nullptr;
  Bytes resp = Mensagem("042", {"depois"}, 0, 1);
  const Bytes copia = resp;
  std::atomic<int> rc{-1};
  std::thread envio([&] { rc = EnviaMensagemPdv(resp.data(), resp.size()); });
  // Polls for up to 2000 × 5 ms = 10 s until the failed write shows up as an alert.
  for (int i = 0; i < 2000 && Alertas().empty(); ++i) usleep(5000);
  const auto alertas = Alertas();
  ASSERT_FALSE(alertas.empty());
  EXPECT_EQ(alertas[0].rfind("Erro - DosWriteQueue ", 0), 0u) << alertas[0];
  // Once a reader exists again, the pending send finishes and reports success.
  ASSERT_EQ(MS_CreateReader(kRespostas, MS_MAX_DATAGRAM, &respostas_), 0);
  envio.join();
  EXPECT_EQ(rc.load(), VX_SUCCESS);
  Bytes esperado{0x2A, 0x00};
  esperado.insert(esperado.end(), copia.begin(), copia.end());
  EXPECT_EQ(Datagrama(), Kind(250, esperado));
}

TEST_F(Interpdv, ConcurrentSendersNeverInterleave) {
  Inicia();
  Datagrama();
  constexpr int kThreads = 4, kCada = 50;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kCada; ++i) {
        // Each thread's messages differ in length (300, 1300, 2300, 3300) and in fill letter, so
        // any mixing breaks the exact comparison below.
        Bytes m = Mensagem("001", {std::string(300 + t * 1000, static_cast<char>('a' + t)),
                                   std::to_string(i)});
        EXPECT_EQ(EnviaMensagemPdv(m.data(), m.size()), VX_SUCCESS);
      }
    });
  for (auto& t : ts) t.join();
  int proximo[kThreads] = {};
  for (int k = 0; k < kThreads * kCada; ++k) {
    const Bytes d = Datagrama();
    ASSERT_GT(d.size(), 36u);
    // Offset 36 is 4 kind bytes + 2 route bytes + the 30-byte header: the first text byte, whose
    // letter names the sending thread.
    const int t = d[36] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // proximo checks that each thread's messages arrive in the order that thread sent them.
    const Bytes m = Mensagem("001", {std::string(300 + t * 1000, static_cast<char>('a' + t)),
                                     std::to_string(proximo[t]++)});
    // Channel "001" gives route 1, 0.
    Bytes esperado{1, 0};
    esperado.insert(esperado.end(), m.begin(), m.end());
    ASSERT_EQ(d, Kind(250, esperado));
  }
}

TEST_F(Interpdv, InterruptEndsTheWaitWithZero) {
  Inicia();
  std::array<uint8_t, 100> buf;
  std::atomic<int> n{-1};
  std::thread leitor([&] { n = recebe_pdv(buf.data(), buf.size()); });
  VX_PdvInterrompe();
  leitor.join();
  // An interrupted wait returns 0, not an error code.
  EXPECT_EQ(n.load(), 0);
}

// Whole-message traces (build types 3 and 5) keep service fields readable
// but never write a request's track or PIN block into the audit trail.
TEST_F(Interpdv, WholeMessageTraceHidesCardData) {
  struct Caso {
    int32_t tipo;
    bool produto_visivel;
  } casos[] = {{1, false}, {3, true}, {5, true}};
  for (const auto& c : casos) {
    Inicia("producao", c.tipo);
    Datagrama();
    Envia(Mensagem("001", {"000000001500", ";6036891234567890=25121010000000000?", "AB12CD34EF56AB78C9",
                           "PRODC:1,gasolina"}));
    std::array<uint8_t, 1500> buf;
    ASSERT_GT(recebe_pdv(buf.data(), buf.size()), 30);
    // The audit is flushed to its files before they are searched.
    VX_AuditDescarrega();
    std::string tudo;
    for (const auto& f : raiz.Lista("audit")) tudo += raiz.Le("audit/" + f);
    EXPECT_NE(tudo.find("TERM0001"), std::string::npos) << c.tipo;
    EXPECT_EQ(tudo.find("6036891234567890"), std::string::npos) << c.tipo;
    EXPECT_EQ(tudo.find("AB12CD34EF56AB78C9"), std::string::npos) << c.tipo;
    EXPECT_EQ(tudo.find("PRODC:1,gasolina") != std::string::npos, c.produto_visivel) << c.tipo;
    // Each case tears the link down fully, and removes the audit directory so that the next case
    // searches only its own trail.
    termina_comunicacao_pdv();
    VX_MsgQueueClose(pedidos_);
    pedidos_ = nullptr;
    MS_CloseReader(respostas_);
    respostas_ = nullptr;
    monitor::AuditReinicia();
    system(("rm -rf '" + raiz.caminho() + "/audit'").c_str());
  }
}

TEST_F(Interpdv, ZutraceShowsTheQueueNames) {
  setenv("ZUTRACE", "ON", 1);
  testing::internal::CaptureStdout();
  Inicia();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("ZUTRACE");
  EXPECT_EQ(out, "DosCreateQueue WR (Zuvan/queues/pdvwr.7b) rc 0\n"
                 "Entrando loop DosOpenQueue RD (Zuvan/queues/pdvrd.7b)\n");
}

using InterpdvFim = Interpdv;

TEST_F(InterpdvFim, WrongRecordSizeEndsTheProcess) {
  VX_BASICO_META md = Meta("producao", 1);
  // EXPECT_EXIT runs the call in a child process, so exit status 1 ends only that child.
  EXPECT_EXIT(inicia_comunicacao_pdv(&md, 64), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(inicia_comunicacao_pdv(&md, VX_BASICO_META_TAM_DOC), ::testing::ExitedWithCode(1), "");
}

TEST_F(InterpdvFim, RequestQueueHeldByAnotherReaderEndsTheProcessWithAlert) {
  MS_READER* outro = nullptr;
  // Another reader takes the request queue before the start-up tries to.
  ASSERT_EQ(MS_CreateReader(kPedidos, MS_MAX_DATAGRAM, &outro), 0);
  VX_BASICO_META md = Meta("producao", 1);
  EXPECT_EXIT(inicia_comunicacao_pdv(&md, sizeof md), ::testing::ExitedWithCode(1), "");
  MS_CloseReader(outro);
  // The child's alert remains in the shared temporary directory and is read here after the child
  // has ended.
  const auto alertas = Alertas();
  ASSERT_FALSE(alertas.empty());
  EXPECT_EQ(alertas[0], "Falha na inicializacao da comunicacao interna (17)");
}

}  // namespace
