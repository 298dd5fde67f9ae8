// The BIN query's answers and refusals, with the log insert, the host and
// the answer queue replaced by recorders; and the credit BIN list read from
// a temporary switch root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio_teste.h"
#include "norvask/zuvnorvask_bins.h"
#include "testsupport/dir_temp.h"
#include "testsupport/pedido_terminal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

namespace {

using Campos = std::vector<std::pair<char, std::string>>;

// Answer fields after the header ([length][type][data], short form only).
Campos LeCampos(const std::vector<uint8_t>& m) {
  Campos out;
  // Bytes 28 and 29 hold the data length, low byte first, after a 30-byte header; for example
  // 0x0A,0x00 puts the end at 40, and the check fails if the message is any longer or shorter.
  size_t fim = 30 + (m[28] | (m[29] << 8));
  EXPECT_EQ(fim, m.size());
  for (size_t p = 30; p + 2 <= fim;) {
    // The length byte counts the type byte plus the data, so field '4' with data "5;" is stored as
    // 3,'4','5',';' and the next field starts four bytes on.
    size_t n = m[p];
    out.emplace_back(static_cast<char>(m[p + 1]), std::string(reinterpret_cast<const char*>(&m[p + 2]), n - 1));
    p += n + 1;
  }
  return out;
}

// The host's answer for the next query.
std::string g_cod = "00";
int g_tipo_cartao = 2;
// When false, HostAuth returns 0 without filling the answer, which the query treats as the host
// not answering.
bool g_host_ok = true;
RegistroTrn g_inserido;
// Track 2 as the host received it; it stays empty when the host is never reached.
std::string g_trilha_host;
int g_insercoes = 0;

int Insere(RegistroTrn* reg, const ExtensaoTrn*) {
  ++g_insercoes;
  // Gives the record a fixed key; the date "0305" is the mmdd HostAuth then expects, so the query
  // must pass the host the date the insertion wrote.
  std::memcpy(reg->nsu, "000042", 7);
  std::memcpy(reg->data, "0305", 5);
  std::memcpy(reg->hora, "101500", 7);
  g_inserido = *reg;
  return VX_SUCCESS;
}
int InsereFalha(RegistroTrn*, const ExtensaoTrn*) { return VX_EIO; }
int HostAuth(const InfoHttp*, RegistroTrn* reg, const DadosCartao* dc, RespostaHost* resp, const char* mmdd) {
  EXPECT_STREQ(mmdd, "0305");
  EXPECT_EQ(dc->seletor, SELETOR_AUTORIZACAO);
  EXPECT_STREQ(reg->cod_proc, "999000");
  g_trilha_host = dc->trilha2;
  if (!g_host_ok) return 0;
  // Three bytes, so the terminating NUL of the two-digit code comes along.
  std::memcpy(resp->bit39, g_cod.c_str(), 3);
  std::memcpy(reg->cod_resp, g_cod.c_str(), 3);
  resp_poe_tipo_cartao(resp, g_tipo_cartao);
  return 1;
}
int ComChaves(char id[21]) {
  // Twenty characters plus NUL fill id exactly; they come back unchanged as answer field '3'.
  std::memcpy(id, "KSID0123456789ABCDEF", 21);
  return 1;
}
int SemChaves(char id[21]) {
  id[0] = '\0';
  return 0;
}

const ApoioBins kApoio{nullptr, CapturaResposta, HostAuth, Insere, ComChaves};
constexpr const char kTrilha[] = ";6062821234561234=25121010000000000000?";

class ConsultaBins : public ::testing::Test {
 protected:
  void SetUp() override {
    LimpaRespostasCapturadas();
    g_cod = "00";
    g_tipo_cartao = 2;
    g_host_ok = true;
    g_insercoes = 0;
    g_trilha_host.clear();
  }
  // Runs one query; returns its outcome and the one answer sent.
  int Consulta(const std::string& letra, uint16_t formato = 0x0300, const ApoioBins& a = kApoio,
               const char* trilha = kTrilha) {
    // The letter is the request's third string; the format value decides, as Refusals shows,
    // whether an approved query can be answered.
    auto m = testsupport::Pedido(21, {"PRIMEIRA", "SEGUNDA", letra, trilha}, formato);
    RegistroTrn reg{};
    preenche(m, &reg);
    ExtensaoTrn ext{};
    int rc = TrataConsultaBinsCom(m.data(), m.size(), &reg, &ext, &a);
    const auto respostas = RespostasCapturadas();
    // Every outcome, refusals included, must send exactly one answer.
    EXPECT_EQ(respostas.size(), 1u);
    if (!respostas.empty()) {
      resposta_ = respostas.back();
      // Bytes 3 to 27 of the request are echoed; byte 2 carries the answer code and bytes 28-29
      // the new data length.
      EXPECT_EQ(std::memcmp(resposta_.data() + 3, m.data() + 3, 25), 0);  // header kept
    }
    return rc;
  }
  static void preenche(const std::vector<uint8_t>& m, RegistroTrn* reg) {
    // Terminal and company are read from their header positions, bytes 4-11 and 20-27 of the
    // request.
    std::memcpy(reg->terminal, &m[4], 8);
    std::memcpy(reg->empresa, &m[20], 8);
    std::memcpy(reg->estab, "123456789012345", 15);
    reg->status = TRN_EM_ANDAMENTO;
    poe16(reg->rede, NORVASK_REDE);
  }
  // A short answer: code, 'D' text, response code at the start of 'H'.
  void EsperaRecusa(uint8_t codigo, const std::string& texto, const std::string& resp) {
    ASSERT_FALSE(resposta_.empty());
    EXPECT_EQ(resposta_[2], codigo);
    Campos c = LeCampos(resposta_);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], std::make_pair('D', texto));
    EXPECT_EQ(c[1].first, 'H');
    // Only the first two characters of the 'H' field are the response code.
    EXPECT_EQ(c[1].second.substr(0, 2), resp);
  }
  std::vector<uint8_t> resposta_;
};

// 4 + 10 + 4 + 2 + 23 characters, 43 in all, which the first test checks.
const std::string kCampo1 = "0263" + std::string(10, '0') + "1000" + "01" + std::string(23, '0');

TEST_F(ConsultaBins, LetterOneGivesFieldsOneToFour) {
  EXPECT_EQ(Consulta("1"), BINS_RESPONDIDA);
  EXPECT_EQ(resposta_[2], 0);
  ASSERT_EQ(kCampo1.size(), 43u);
  Campos esperado = {{'1', kCampo1}, {'2', "1000000000"}, {'3', "KSID0123456789ABCDEF"}, {'4', "5;"}};
  EXPECT_EQ(LeCampos(resposta_), esperado);
  // The record keeps the card masked; only the host gets the track.
  EXPECT_EQ(g_inserido.tipo, TIPO_CONSULTA_BIN);
  EXPECT_STREQ(g_inserido.cartao, "606282******1234");
  EXPECT_STREQ(g_inserido.modo_entrada, "021");
  // The sentinels ';' and '?' are stripped before the host sees the track.
  EXPECT_EQ(g_trilha_host, "6062821234561234=25121010000000000000");
}

TEST_F(ConsultaBins, LetterSevenByCardKind) {
  g_tipo_cartao = 1;
  EXPECT_EQ(Consulta("7"), BINS_RESPONDIDA);
  Campos esperado = {{'1', kCampo1}, {'2', "10000000000"}, {'3', "KSID0123456789ABCDEF"},
                     {'4', "5;"}, {'5', "XVENC:1;TCARTAO:7;PRODQ:0;ECHO:0"}};
  EXPECT_EQ(LeCampos(resposta_), esperado);

  // SetUp is called by hand to reset the recorders between the cases of one test.
  SetUp();
  g_tipo_cartao = 2;
  // Without keys, field '3' takes a fixed value, and card kind 2 brings a different capability
  // list plus a 'Q' field.
  EXPECT_EQ(Consulta("7", 0x0300, ApoioBins{nullptr, CapturaResposta, HostAuth, Insere, SemChaves}), BINS_RESPONDIDA);
  esperado = {{'1', kCampo1}, {'2', "10000000000"}, {'3', "99000000000000000000"}, {'4', "5;"},
              {'5', "XVENC:1;TCARTAO:7;FUELCTRL:1;PRODQ:1;CONSPRO:1;ECHO:1;"},
              {'Q', "031005PERG:01,MATRICULA,10101,1,11;"}};
  EXPECT_EQ(LeCampos(resposta_), esperado);

  SetUp();
  g_tipo_cartao = 3;
  EXPECT_EQ(Consulta("7"), BINS_RECUSADA);
  EsperaRecusa(255, "Cartao Invalido", "FF");
}

TEST_F(ConsultaBins, Refusals) {
  // Approved, but not in the format that carries capabilities.
  EXPECT_EQ(Consulta("1", 0), BINS_RECUSADA);
  EsperaRecusa(255, "Trn nao aceita", "FF");

  SetUp();
  EXPECT_EQ(Consulta("3"), BINS_RECUSADA);
  EsperaRecusa(255, "Trn nao aceita", "FF");

  SetUp();
  g_cod = "51";
  EXPECT_EQ(Consulta("7"), BINS_RECUSADA);
  EsperaRecusa(255, "Produto nao aceito", "51");

  SetUp();
  g_host_ok = false;
  EXPECT_EQ(Consulta("7"), BINS_SEM_RESPOSTA);
  // With no host answer the refusal carries code 131 and "S0" in place of a host response code.
  EsperaRecusa(131, "Servico indisp.", "S0");

  SetUp();
  EXPECT_EQ(Consulta("7", 0x0300, ApoioBins{nullptr, CapturaResposta, HostAuth, InsereFalha, ComChaves}), BINS_ERRO_LOG);
  EsperaRecusa(131, "Servico indisp.", "S0");
  // The failed insert stops the query before the host is reached.
  EXPECT_TRUE(g_trilha_host.empty());

  SetUp();
  EXPECT_EQ(Consulta("7", 0x0300, kApoio, ";606282?"), BINS_TRILHA_INVALIDA);
  EsperaRecusa(131, "Trilha2 invalida", "FF");
  // A track this short is refused before anything is logged.
  EXPECT_EQ(g_insercoes, 0);
}

// The credit BIN list, built from the BinsCredito text.
std::vector<std::string> Faixas(const uint8_t* m, size_t n) {
  // Copied because LeCampos takes a vector.
  std::vector<uint8_t> v(m, m + n);
  std::vector<std::string> out;
  for (auto& c : LeCampos(v)) {
    // Every range travels as a field of type 'c'.
    EXPECT_EQ(c.first, 'c');
    out.push_back(c.second);
  }
  return out;
}

TEST(BinsCredito, RangesOfTheText) {
  CapturaTraces traces;
  uint8_t out[400];
  struct Caso {
    const char* texto;
    std::vector<std::string> faixas;
  } casos[] = {
      {"", {}},
      {"606282;", {"606282"}},
      {"606282;;6063", {"606282", "", "6063"}},
      {";606282", {"", "606282"}},
      // A range past 15 characters would be another range if cut: left out.
      {"606282;1234567890123456;6063", {"606282", "6063"}},
  };
  for (const Caso& c : casos) {
    size_t n = monta_bins_credito(c.texto, "EMPR0001", out, sizeof out);
    // Empty text builds no message at all, so the size is zero.
    if (c.faixas.empty()) {
      EXPECT_EQ(n, 0u) << c.texto;
      continue;
    }
    ASSERT_GT(n, 30u) << c.texto;
    EXPECT_EQ(out[2], 0);
    // The list message carries 0 in byte 2 and 254 in byte 3.
    EXPECT_EQ(out[3], 254);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 20), 8), "EMPR0001");
    EXPECT_EQ(Faixas(out, n), c.faixas) << c.texto;
  }
  EXPECT_TRUE(traces.contem("Faixa de BIN com mais de 15 caracteres ignorada"));

  // The first 20 ranges are kept.
  std::string texto;
  // 25 six-character ranges, 600000 to 600024; at 8 bytes a field they need 230 bytes, which fits
  // in 400, so the limit of 20 ranges and not the buffer cuts the list.
  for (int i = 0; i < 25; ++i) texto += std::to_string(600000 + i) + ";";
  size_t n = monta_bins_credito(texto.c_str(), "EMPR0001", out, sizeof out);
  auto f = Faixas(out, n);
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(f.front(), "600000");
  EXPECT_EQ(f.back(), "600019");
}

class BinsCreditoArquivo : public testsupport::DirTempTest {
 protected:
  BinsCreditoArquivo() : DirTempTest("zuvan-bins") {}
  void SetUp() override {
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
    DirTempTest::SetUp();
    // A fatal failure in the base fixture's SetUp leaves no directory to build on.
    if (HasFatalFailure()) return;
    // The path is relative to the current directory, where Escreve also writes the ini file.
    ASSERT_EQ(system("mkdir -p config/norvask"), 0);
    LimpaRespostasCapturadas();
  }
  void Escreve(const std::string& ini) { std::ofstream("config/norvask/norvask.ini") << ini; }
};

TEST_F(BinsCreditoArquivo, EmptyListSendsNothing) {
  Escreve("[Bins]\nBinsCredito=\n");
  // The return value is the size sent; an empty value sends nothing.
  EXPECT_EQ(EnviaBinsCreditoCom("EMPR0001", CapturaResposta), 0u);
  // A key outside the [Bins] section is not read.
  Escreve("[Outra]\nBinsCredito=606282\n");
  EXPECT_EQ(EnviaBinsCreditoCom("EMPR0001", CapturaResposta), 0u);
  EXPECT_TRUE(RespostasCapturadas().empty());
}

TEST_F(BinsCreditoArquivo, TwoOpeningsAtOnceEachSendTheWholeList) {
  Escreve("[Bins]\nBinsCredito=606282;6063;507860\n");
  // Both threads read and send at once; each answer must still hold all three ranges in the file's
  // order.
  std::thread a([] { EnviaBinsCreditoCom("EMPR0001", CapturaResposta); });
  std::thread b([] { EnviaBinsCreditoCom("EMPR0002", CapturaResposta); });
  a.join();
  b.join();
  const auto respostas = RespostasCapturadas();
  ASSERT_EQ(respostas.size(), 2u);
  for (const auto& r : respostas) {
    EXPECT_EQ(Faixas(r.data(), r.size()), (std::vector<std::string>{"606282", "6063", "507860"}));
  }
}

}  // namespace
