// Answer processing against a real transaction log on a temporary switch
// root: the answer to the terminal byte for byte, receipt cutting, the
// 1500-byte bound, statuses and company states as the log keeps them, the
// insertion date as the log key, and the fatal end of a failed rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio_teste.h"
#include "basico/monitor.h"
#include "basico/nbibllog.h"
#include "biblzuvan/bz_empresacnf.h"
#include "biblzuvan/bz_filecache.h"
#include "norvask/leresp.h"
#include "norvask/rotinasXML.h"
#include "norvask/zuvnorvask_empresa.h"
#include "norvask/zuvnorvask_inicio.h"
#include "norvask/zuvnorvask_registros.h"
#include "norvask/zuvnorvask_trava.h"
#include "raiz_temp_teste.h"
#include "testsupport/registro_trn.h"

namespace {

constexpr const char kEmpresa[] = "EMPR0001";
constexpr const char kEstab[] = "123456789012345";
constexpr const char kFechamento[] = "                               (Zuvan)";

const auto* const g_raiz = ::testing::AddGlobalTestEnvironment(new RaizLogTeste("leresp"));


// The module's trace texts while one lives (handler at the front, so no
// other handler can stop the dispatch before it).
std::mutex g_traces_m;
std::vector<std::string> g_traces;
int GuardaTrace(const VX_TRACEMSG* rec, VX_TRACE_HANDLER*) {
  if (rec->type != nullptr && rec->type->type_name != nullptr &&
      std::strcmp(rec->type->type_name, TRACE_GRAVAAUDIT) == 0) {
    const auto* t = reinterpret_cast<const TRACE_GRAVAAUDIT_T*>(rec->type);
    std::lock_guard<std::mutex> l(g_traces_m);
    g_traces.emplace_back(static_cast<const char*>(t->data), t->length);
  }
  return VX_SUCCESS;
}
VX_TRACE_HANDLER g_guarda{GuardaTrace};
class CapturaTraces {
 public:
  CapturaTraces() {
    std::lock_guard<std::mutex> l(g_traces_m);
    g_traces.clear();
    VX_TraceHandlerSet(&g_guarda, "leresp-teste", VX_TRACE_SET | VX_TRACE_FRONT);
  }
  ~CapturaTraces() { VX_TraceHandlerSet(&g_guarda, "leresp-teste", VX_TRACE_REMOVE); }
  bool contem(const std::string& texto) const {
    std::lock_guard<std::mutex> l(g_traces_m);
    for (const auto& t : g_traces)
      if (t == texto) return true;
    return false;
  }
};

struct Campo {
  char tipo;
  std::string dados;
};

// Splits the data area into short-form fields; fails the test when the
// length bytes do not add up to the data length.
std::vector<Campo> Campos(const std::vector<uint8_t>& m) {
  std::vector<Campo> out;
  EXPECT_GE(m.size(), 30u);
  const size_t n = le16(&m[28]);
  EXPECT_EQ(m.size(), 30 + n);
  size_t p = 30;
  while (p < m.size()) {
    const size_t len = m[p];
    EXPECT_GE(len, 1u);
    EXPECT_LE(p + 1 + len, m.size());
    if (len < 1 || p + 1 + len > m.size()) break;
    out.push_back({static_cast<char>(m[p + 1]), std::string(reinterpret_cast<const char*>(&m[p + 2]), len - 1)});
    p += 1 + len;
  }
  return out;
}

std::vector<std::string> Linhas(const std::vector<Campo>& cs) {
  std::vector<std::string> out;
  for (const Campo& c : cs)
    if (c.tipo == 'I') out.push_back(c.dados);
  return out;
}

std::string Tipos(const std::vector<Campo>& cs) {
  std::string t;
  for (const Campo& c : cs) t += c.tipo;
  return t;
}

// A company record: the width as the hexadecimal number at 18 and the
// header lines at 260/262.
std::vector<uint8_t> Cnf(int largura, const std::vector<std::string>& cabecalho, int contagem = -1) {
  std::vector<uint8_t> c(BZ_CNF_TAMANHO, 0);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", 0x88800000u | (static_cast<unsigned>(largura) << 9) | 0x1D0u);
  std::memcpy(&c[18], hex, 8);
  poe16(&c[260], static_cast<uint16_t>(contagem >= 0 ? contagem : static_cast<int>(cabecalho.size())));
  for (size_t i = 0; i < cabecalho.size() && i < 5; ++i)
    std::memcpy(&c[262 + 50 * i], cabecalho[i].data(), std::min<size_t>(cabecalho[i].size(), 50));
  return c;
}

// A financial record as the worker inserts it, inserted under mmdd (null:
// the log's today).
RegistroTrn Insere(uint8_t tipo, const char* mmdd, const char* empresa = kEmpresa) {
  RegistroTrn r = testsupport::RegistroTrnTeste(tipo);
  if (tipo == TIPO_FROTA) std::strcpy(r.cod_proc, "307000");
  std::strcpy(r.cartao, "411111******1111");
  std::strcpy(r.valor, "000000123456");
  std::strcpy(r.parcelas, "03");
  std::strcpy(r.estab, kEstab);
  std::memcpy(r.empresa, empresa, 8);
  poe16(r.formato, 0x0300);
  ExtensaoTrn ext{};
  EXPECT_EQ(VX_LogInsere(r.empresa, &r, trn_tem_extensao(&r) ? &ext : nullptr, mmdd, LOG_DEST_NSU_Z, r.nsu,
                         LOG_DEST_MMDD_Z, r.data, LOG_DEST_HHMMSS_Z, r.hora, 0),
            0);
  return r;
}

// A host answer to the record, taken through ValidaResp as the exchange
// does (so the record then carries the host's date and time).
RespostaHost Resposta(RegistroTrn* r, const char* cod, const char* data_host = "0306",
                      const char* cupom = "", const char* display = "") {
  RespostaHost h{};
  std::strcpy(h.cod_msg, "0210");
  std::memcpy(h.bit11, r->nsu, 6);
  std::strcpy(h.bit13, data_host);
  std::strcpy(h.bit12, "101112");
  std::memcpy(h.bit41, r->terminal, 8);
  std::strcpy(h.bit42, kEstab);
  std::strcpy(h.bit39, cod);
  std::strcpy(h.bit127, "12345");
  std::snprintf(h.display, sizeof h.display, "%s", display);
  std::snprintf(h.cupom, sizeof h.cupom, "%s", cupom);
  EXPECT_EQ(ValidaResp(r, &h, SELETOR_FINANCEIRA), 1);
  return h;
}

RegistroTrn Le(const RegistroTrn& r, const char* mmdd) {
  RegistroTrn lido{};
  EXPECT_EQ(VX_LogLe(r.empresa, &lido, nullptr, r.nsu, mmdd), 0);
  return lido;
}

class TrataRespTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LimpaRespostasCapturadas();
    ctx_.estado_empresa = &estado_;
    ctx_.envia = CapturaResposta;
    std::strcpy(ctx_.data_log, "0305");
  }
  std::vector<std::vector<uint8_t>> Enviadas() { return RespostasCapturadas(); }
  std::atomic<uint8_t> estado_{LERESP_EMPRESA_ABERTA};
  ContextoResp ctx_{};
};

TEST_F(TrataRespTest, ApprovedSaleAnswerReceiptAndRewriteUnderInsertionDate) {
  auto cnf = Cnf(10, {"POSTO CENTRAL", "RUA A, 1"});
  ctx_.cnf = cnf.data();
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  RespostaHost h = Resposta(&r, "00", "0306", "ABCDEFGHIJKLM@N");
  ASSERT_EQ(TrataResp(&r, &h, &ctx_), 1);

  auto env = Enviadas();
  ASSERT_EQ(env.size(), 1u);
  const auto& m = env[0];
  EXPECT_EQ(le16(&m[0]), 0x0300);
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(m[3], TIPO_VENDA);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[4]), 8), "TERM0001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[12]), 3), "042");
  EXPECT_EQ(m[15], 7);
  EXPECT_EQ(m[16] | m[17] | m[18] | m[19], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[20]), 8), kEmpresa);

  auto cs = Campos(m);
  EXPECT_EQ(Tipos(cs), "DIIIIIIIHZ");
  EXPECT_EQ(cs[0].dados, "Transacao OK");
  EXPECT_EQ(Linhas(cs), (std::vector<std::string>{"POSTO CENTRAL", "RUA A, 1", "", "ABCDEFGHIJ", "KLM", "N",
                                                  kFechamento}));
  const std::string nsu(r.nsu, 6);
  const std::string bloco = "00" "0306" "101112" "000012345" + std::string(21, '0') + std::string(19, '0') +
                            "NORVASK         " + nsu + "EJ";
  ASSERT_EQ(bloco.size(), 85u);
  EXPECT_EQ(cs[8].dados, bloco);
  EXPECT_EQ(cs[9].dados, "0305" + nsu + "EJ");   // the log key, not the host's date

  RegistroTrn lido = Le(r, "0305");
  EXPECT_EQ(lido.status, TRN_AGUARDA_CONFIRMACAO);
  EXPECT_STREQ(lido.cod_resp, "00");
  EXPECT_STREQ(lido.ref_host, "12345");
  EXPECT_STREQ(lido.cartao, "411111******1111");
  RegistroTrn outro{};
  EXPECT_NE(VX_LogLe(r.empresa, &outro, nullptr, r.nsu, "0306"), 0);   // nothing landed on the host's day
}

// Status, answer code and fields by kind and response code.
TEST_F(TrataRespTest, StatusAndAnswerByKindAndResponseCode) {
  struct Caso {
    uint8_t tipo;
    const char* cod;
    uint8_t status;
    bool responde;
    uint8_t codigo;
    const char* tipos;
  } casos[] = {
      {TIPO_VENDA, "51", TRN_FINALIZADA, true, 255, "H"},
      {TIPO_VENDA, "F9", TRN_SEM_RESPOSTA, true, 255, "H"},
      {TIPO_VENDA_SENHA, "00", TRN_AGUARDA_CONFIRMACAO, true, 0, "DHZ"},
      {TIPO_VENDA_SENHA, "05", TRN_FINALIZADA, true, 255, "H"},
      {TIPO_FROTA, "00", TRN_FINALIZADA, true, 0, "DHZ"},
      {TIPO_FROTA, "F9", TRN_SEM_RESPOSTA, true, 255, "H"},
      {TIPO_CONSULTA_BIN, "F9", TRN_SEM_RESPOSTA, false, 0, ""},
      {TIPO_CONSULTA_BIN, "00", TRN_FINALIZADA, false, 0, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("kind ") + std::to_string(c.tipo) + " code " + c.cod);
    LimpaRespostasCapturadas();
    RegistroTrn r = Insere(c.tipo, "0305");
    RespostaHost h = Resposta(&r, c.cod);
    TrataResp(&r, &h, &ctx_);
    auto env = Enviadas();
    ASSERT_EQ(env.size(), c.responde ? 1u : 0u);
    if (c.responde) {
      EXPECT_EQ(env[0][2], c.codigo);
      EXPECT_EQ(env[0][3], c.tipo);
      auto cs = Campos(env[0]);
      EXPECT_EQ(Tipos(cs), c.tipos);
      EXPECT_EQ(cs[Tipos(cs).find('H')].dados.substr(0, 2), c.cod);
    }
    RegistroTrn lido = Le(r, "0305");
    EXPECT_EQ(lido.status, c.status);
    EXPECT_STREQ(lido.cod_resp, c.cod);
  }
}

TEST_F(TrataRespTest, DisplayCutTo64AndCompanyOutOfTableGetsNoAnswer) {
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  const std::string d80(80, 'd');
  RespostaHost h = Resposta(&r, "51", "0306", "", d80.c_str());
  TrataResp(&r, &h, &ctx_);
  auto env = Enviadas();
  ASSERT_EQ(env.size(), 1u);
  auto cs = Campos(env[0]);
  EXPECT_EQ(Tipos(cs), "DH");
  EXPECT_EQ(cs[0].dados, std::string(64, 'd'));

  LimpaRespostasCapturadas();
  ctx_.estado_empresa = nullptr;
  RegistroTrn r2 = Insere(TIPO_VENDA, "0305");
  RespostaHost h2 = Resposta(&r2, "00");
  TrataResp(&r2, &h2, &ctx_);
  EXPECT_TRUE(Enviadas().empty());
  EXPECT_EQ(Le(r2, "0305").status, TRN_AGUARDA_CONFIRMACAO);   // still kept
}

// Receipt cutting, through the built answer (no header lines).
TEST(MontaResposta, ReceiptCutting) {
  struct Caso {
    int largura;
    std::string texto;
    std::vector<std::string> linhas;
  } casos[] = {
      {10, "ABCDEFGHIJKLM@N", {"ABCDEFGHIJ", "KLM", "N"}},
      {10, "AB@@C", {"AB", "", "C"}},
      {10, "ABCDEFGHIJ@K", {"ABCDEFGHIJ", "K"}},   // '@' after a full line: no empty line
      {10, "AB@", {"AB"}},                         // final '@': no empty line
      {10, "@", {""}},
      {3, "ABCDEFG", {"ABC", "DEF", "G"}},
      {0, "A@BB@@C", {"A", "BB", "", "C"}},         // width 0: only '@' cuts
      {0, "X@" + std::string(300, 'Y'), {"X", std::string(254, 'Y'), std::string(46, 'Y')}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto.substr(0, 20) + " width " + std::to_string(c.largura));
    auto cnf = Cnf(c.largura, {});
    EXPECT_EQ(LarguraCupom(cnf.data()), c.largura);
    ContextoResp ctx{};
    ctx.cnf = cnf.data();
    std::strcpy(ctx.data_log, "0305");
    RegistroTrn r{};
    std::strcpy(r.cod_resp, "00");
    RespostaHost h{};
    std::snprintf(h.cupom, sizeof h.cupom, "%s", c.texto.c_str());
    std::vector<uint8_t> m(MSGPDV_MAX);
    m.resize(MontaRespostaTrn(m.data(), &r, &h, &ctx));
    auto ls = Linhas(Campos(m));
    std::vector<std::string> esperado{""};   // the empty line after the (absent) header
    esperado.insert(esperado.end(), c.linhas.begin(), c.linhas.end());
    esperado.push_back(kFechamento);
    EXPECT_EQ(ls, esperado);
  }
  // The default terminal type "88844FD0" gives 39 columns; no record, 0.
  std::vector<uint8_t> padrao(BZ_CNF_TAMANHO, 0);
  std::memcpy(&padrao[18], "88844FD0", 8);
  EXPECT_EQ(LarguraCupom(padrao.data()), 39);
  EXPECT_EQ(LarguraCupom(nullptr), 0);
}

// The answer never passes 1500 bytes: receipt lines stop (traced) and the
// closing line, 'H' and 'Z' are always there; a header count above five
// reads five lines.
TEST(MontaResposta, AnswerStaysWithin1500Bytes) {
  const std::string l50(50, 'C');
  auto cnf_largo = Cnf(1, {l50, l50, l50, l50, l50}, 9);
  auto cnf_zero = Cnf(0, {l50, l50, l50, l50, l50}, 9);
  struct Caso {
    const std::vector<uint8_t>* cnf;
    std::string cupom;
    size_t campo;   // bytes of one receipt line's field
  } casos[] = {
      {&cnf_zero, std::string(998, '@'), 2},   // ~1000 empty lines
      {&cnf_largo, std::string(998, 'x'), 3},  // 998 one-character lines
      {&cnf_zero,
       [] {
         std::string s;
         while (s.size() + 21 <= 998) s += std::string(20, 'z') + "@";
         return s;
       }(),
       22},
  };
  for (const Caso& c : casos) {
    CapturaTraces traces;
    ContextoResp ctx{};
    ctx.cnf = c.cnf->data();
    std::strcpy(ctx.data_log, "0305");
    RegistroTrn r{};
    std::strcpy(r.cod_resp, "00");
    std::strcpy(r.nsu, "000042");
    RespostaHost h{};
    std::memset(h.display, 'D', sizeof h.display - 1);
    std::memcpy(h.cupom, c.cupom.data(), c.cupom.size());
    std::vector<uint8_t> m(MSGPDV_MAX + 64, 0xEE);
    const size_t n = MontaRespostaTrn(m.data(), &r, &h, &ctx);
    ASSERT_LE(n, MSGPDV_MAX);
    EXPECT_EQ(m[MSGPDV_MAX], 0xEE);   // nothing written past the message
    m.resize(n);
    auto cs = Campos(m);
    const std::string t = Tipos(cs);
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t.substr(t.size() - 2), "HZ");
    EXPECT_EQ(cs[cs.size() - 1].dados, "0305000042EJ");
    auto ls = Linhas(cs);
    ASSERT_GE(ls.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ls[i], l50);
    EXPECT_EQ(ls[5], "");
    EXPECT_EQ(ls.back(), kFechamento);
    EXPECT_TRUE(traces.contem("Cupom excede o tamanho da resposta; linhas descartadas"));
    // Lines stop only when the next one would not fit.
    EXPECT_LT(MSGPDV_MAX - n, c.campo);
  }
}

TEST(MontaResposta, ReducedReceiptReplacesTheFullOneForApprovedSales) {
  auto cnf = Cnf(20, {"CABECALHO"});
  ContextoResp ctx{};
  ctx.cnf = cnf.data();
  ctx.ticket_reduzido = 1;
  std::strcpy(ctx.data_log, "0305");
  RegistroTrn r{};
  r.tipo = TIPO_VENDA_SENHA;
  std::strcpy(r.cod_resp, "00");
  std::strcpy(r.cod_proc, "003000");
  std::strcpy(r.cartao, "411111******1111");
  std::strcpy(r.valor, "000000123456");
  std::strcpy(r.parcelas, "03");
  std::strcpy(r.data, "0306");
  std::strcpy(r.hora, "101112");
  std::strcpy(r.estab, kEstab);
  std::strcpy(r.ref_host, "12345");
  RespostaHost h{};
  std::strcpy(h.cupom, "VIA CLIENTE@LINHA 2");
  std::vector<uint8_t> m(MSGPDV_MAX);
  m.resize(MontaRespostaTrn(m.data(), &r, &h, &ctx));
  EXPECT_EQ(Linhas(Campos(m)),
            (std::vector<std::string>{"NORVASK      41**********1111 A:003000", "CREDITO PAR.EST. EM 3 PARCELAS",
                                      "DATA: 0306 HORA: 101112", "VALOR: 1.234,56",
                                      "123456789012345 DOC:    12345  (Zuvan)"}));

  r.tipo = TIPO_VENDA;
  m.assign(MSGPDV_MAX, 0);
  m.resize(MontaRespostaTrn(m.data(), &r, &h, &ctx));
  auto ls = Linhas(Campos(m));
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(ls[1], std::string(38, ' '));

  // A refusal keeps the host's own receipt: the reduced one reads as a sale.
  std::strcpy(r.cod_resp, "51");
  m.assign(MSGPDV_MAX, 0);
  m.resize(MontaRespostaTrn(m.data(), &r, &h, &ctx));
  EXPECT_EQ(Linhas(Campos(m)), (std::vector<std::string>{"CABECALHO", "", "VIA CLIENTE", "LINHA 2", kFechamento}));
}

// The opening's answer moves the company out of state 3 only; the record
// is finished either way and the terminal hears nothing.
TEST_F(TrataRespTest, OpeningSetsCompanyState) {
  struct Caso {
    const char* cod;
    const char* bit52;
    uint8_t antes;
    uint8_t depois;
  } casos[] = {
      {"00", "0123456789ABCDEF", 3, 1},
      {"00", "0123456789ABCDE", 3, 5},
      {"00", "", 3, 5},
      {"05", "0123456789ABCDEF", 3, 5},
      {"00", "0123456789ABCDEF", 1, 1},
      {"05", "0123456789ABCDEF", 5, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.cod) + " bit52 " + c.bit52);
    estado_ = c.antes;
    RegistroTrn r = Insere(TIPO_ABERTURA, "0305");
    RespostaHost h = Resposta(&r, c.cod);
    std::strcpy(h.bit52, c.bit52);
    TrataResp(&r, &h, &ctx_);
    EXPECT_EQ(estado_.load(), c.depois);
    EXPECT_EQ(Le(r, "0305").status, TRN_FINALIZADA);
  }
  EXPECT_TRUE(Enviadas().empty());
}

TEST_F(TrataRespTest, FailedRewriteEndsTheProcessWithStatus5) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  RespostaHost h = Resposta(&r, "00");
  std::strcpy(r.nsu, "099999");   // no slot of this day's file
  EXPECT_EXIT(TrataResp(&r, &h, &ctx_), ::testing::ExitedWithCode(5), "");
}

// A failed rewrite tells the terminal the service failed, never the
// host's approval, and reverses the sale before the process ends.
TEST_F(TrataRespTest, FailedRewriteReversesTheSaleAndAnswersServiceUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  RespostaHost h = Resposta(&r, "00");
  std::strcpy(r.nsu, "099999");   // no slot of this day's file
  ctx_.envia = [](void* m, size_t n) {
    const auto* b = static_cast<const uint8_t*>(m);
    std::fprintf(stderr, "resposta codigo=%u trn=%u texto=%.*s\n", b[2], b[3], static_cast<int>(n > 32 ? 15 : 0),
                 reinterpret_cast<const char*>(b + 32));
    return 0;
  };
  ctx_.desfaz = [](RegistroTrn* reg, const char* mmdd, const char* nsu) {
    std::fprintf(stderr, "desfaz %.6s %.4s tipo=%u\n", nsu, mmdd, reg->tipo);
    return 1;
  };
  EXPECT_EXIT(TrataResp(&r, &h, &ctx_), ::testing::ExitedWithCode(5),
              "desfaz 099999 0305 tipo=32\nresposta codigo=131 trn=32 texto=Servico indisp.");
}

// The log holds the outcome before the terminal hears it: at the moment
// the answer goes out the record is already in its new status.
TEST_F(TrataRespTest, TheRecordIsRewrittenBeforeTheTerminalIsAnswered) {
  struct Caso {
    uint8_t tipo;
    const char* cod;
    uint8_t status;
  } casos[] = {{TIPO_VENDA, "00", TRN_AGUARDA_CONFIRMACAO}, {TIPO_VENDA_SENHA, "51", TRN_FINALIZADA},
               {TIPO_FROTA, "F9", TRN_SEM_RESPOSTA}};
  static RegistroTrn* atual;
  static int status_na_resposta;
  for (const Caso& c : casos) {
    LimpaRespostasCapturadas();
    RegistroTrn r = Insere(c.tipo, "0305");
    RespostaHost h = Resposta(&r, c.cod);
    atual = &r;
    status_na_resposta = -1;
    ctx_.envia = [](void* m, size_t n) {
      RegistroTrn lido{};
      status_na_resposta = VX_LogLe(atual->empresa, &lido, nullptr, atual->nsu, "0305") == 0 ? lido.status : -2;
      return CapturaResposta(m, n);
    };
    EXPECT_EQ(TrataResp(&r, &h, &ctx_), 1);
    EXPECT_EQ(Enviadas().size(), 1u) << c.cod;
    EXPECT_EQ(status_na_resposta, c.status) << c.cod;
  }
}

// The exchange's hook: with the worker's context, or finding the entry and
// the insertion date itself.
TEST_F(TrataRespTest, HookWithContextAndWithout) {
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  RespostaHost h = Resposta(&r, "00", "0306");
  DefineContextoResp(&ctx_);
  TrataResp(&r, &h);
  DefineContextoResp(nullptr);
  EXPECT_EQ(Enviadas().size(), 1u);
  EXPECT_EQ(Le(r, "0305").status, TRN_AGUARDA_CONFIRMACAO);
  EXPECT_EQ(TravaTrnEntradas(), 0u);

  // Without a context: inserted today, host date another day; the company
  // entry in state 3 opens.
  empresas_inicializa();
  auto* e = new EmpresaRede;
  std::memcpy(e->codigo, "EMPR0009", 8);
  e->estado = EMP_ABERTURA;
  ASSERT_EQ(empresas_acrescenta(e), 1);
  std::time_t agora = std::time(nullptr);
  struct tm hoje {};
  localtime_r(&agora, &hoje);
  const char* outro_dia = hoje.tm_mon == 0 ? "1231" : "0101";
  RegistroTrn a = Insere(TIPO_ABERTURA, nullptr, "EMPR0009");
  const std::string data_insercao(a.data, 4);
  RespostaHost ha = Resposta(&a, "00", outro_dia);
  std::strcpy(ha.bit52, "0123456789ABCDEF");
  ASSERT_STREQ(a.data, outro_dia);
  TrataResp(&a, &ha);
  EXPECT_EQ(e->estado.load(), EMP_ABERTA);
  EXPECT_EQ(Le(a, data_insercao.c_str()).status, TRN_FINALIZADA);
}

// A confirmation that comes while the answer is out waits for the rewrite
// and then reads the new status.
TEST_F(TrataRespTest, ConfirmationWaitsForTheRewrite) {
  RegistroTrn r = Insere(TIPO_VENDA, "0305");
  RespostaHost h = Resposta(&r, "00");
  static std::promise<void>* respondeu;
  std::promise<void> p;
  respondeu = &p;
  ctx_.envia = [](void*, size_t) {
    respondeu->set_value();
    // Widen the window between the answer and the rewrite.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
  };
  const std::string empresa(r.empresa), nsu(r.nsu);
  std::thread worker([&] {
    TravaTrn t(r.empresa, ctx_.data_log, r.nsu);
    TrataResp(&r, &h, &ctx_);
  });
  p.get_future().wait();
  uint8_t status_visto = 0;
  {
    TravaTrn t(empresa.c_str(), "0305", nsu.c_str());
    RegistroTrn lido{};
    EXPECT_EQ(VX_LogLe(empresa.c_str(), &lido, nullptr, nsu.c_str(), "0305"), 0);
    status_visto = lido.status;
  }
  worker.join();
  EXPECT_EQ(status_visto, TRN_AGUARDA_CONFIRMACAO);
}

}  // namespace
