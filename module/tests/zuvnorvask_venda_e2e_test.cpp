// End-to-end runs of the financial path: the real module over HTTPS to the
// host stand-in (trust store from a certificate authority made by openssl),
// the switch stand-in printing the answers, statuses read back with
// tools/zuvlog, the audit trail read from its files. After each run no file
// under the switch root may hold the test card number in clear.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "e2e_processos.h"

namespace {

using namespace e2e_norvask;

constexpr char kEmpresa[] = "EMPRESA1";
constexpr char kCartao[] = "6036019876543210";
const std::string kTrilha = std::string(";") + kCartao + "=2512?";

std::string Venda(uint8_t seq, const std::string& valor, const std::string& trilha = kTrilha) {
  return MensagemTerminal(1, 32, "TERM0001", seq, kEmpresa, {valor, trilha, ""});
}

std::string Abertura(uint8_t seq) { return MensagemTerminal(1, 1, "TERM0001", seq, kEmpresa, {}); }

bool Difusao(const RespostaE2e& r) { return r.Tem("trn=254") && r.Tem("emp=\"********\"") && r.Tipos() == "y"; }

// The answer block of an answer (its 'H' field), empty when there is none.
std::string Bloco(const RespostaE2e& r) {
  const auto h = r.Textos('H');
  return h.size() == 1 ? h[0] : std::string();
}

// The short answer "Servico indisp." with "S0" that a sale without a valid
// host answer gets.
void EsperaIndisponivel(const RespostaE2e& r) {
  EXPECT_TRUE(r.Tem("code=131 trn=32")) << r.cabecalho;
  EXPECT_EQ(r.Tipos(), "DH");
  EXPECT_EQ(r.Textos('D'), std::vector<std::string>{"Servico indisp."});
  EXPECT_EQ(Bloco(r).substr(0, 2), "S0");
}

class VendaE2e : public InstalacaoE2e {
 protected:
  // The sale record of the company's log (the only kind-32 one), once it
  // left status 1.
  LinhaLog RegistroVenda() {
    LinhaLog v;
    for (const auto& x : Log(kEmpresa))
      if (x.tipo == 32) v = x;
    return v;
  }

  // Ends the module and checks that no file under the switch root holds the
  // card number; the host's journal outside it is masked by the host.
  void EncerraSemCartao() {
    EXPECT_EQ(Encerra(), 1);
    // The audit trail is written out at the end: it must hold the exchanges,
    // so that the search below reads real records.
    EXPECT_FALSE(Audit(AUDIT_HOST_ENVIADA).empty());
    EXPECT_EQ(ArquivosCom(kCartao), std::vector<std::string>{});
    for (const auto& l : LinhasJournal()) EXPECT_EQ(l.find(kCartao), std::string::npos) << l;
  }
};

// The company's first message opens it at the host (0800); "00" with a
// 16-character bit 52 leaves it open, so the sale that follows goes straight
// to the host. The approved sale's answer, its receipt cut to the company's
// width (39 from the default terminal type), its status, and the
// confirmation that finishes it.
TEST_F(VendaE2e, OpeningThenApprovedSaleWithReceiptAndConfirmation) {
  Empresa(kEmpresa);
  const std::string a39(39, 'A'), d41(41, 'D');
  Host(R"([{"match": {"msg": "0200", "amount": 1500}, "receipt": ")" + a39 + "@BB@@C" + d41 + R"(@"}])");
  Inicia();

  EnviaBruto(Abertura(1));
  auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(Difusao(r[0])) << r[0].cabecalho;
  EXPECT_TRUE(r[1].Tem("code=0 trn=1")) << r[1].cabecalho;
  EXPECT_EQ(r[1].Tipos(), "DC");
  EXPECT_EQ(r[1].Textos('D'), std::vector<std::string>{"Terminal Aberto"});
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});

  EnviaBruto(Venda(2, "1500"));
  r = Respostas(3);
  ASSERT_EQ(r.size(), 3u);
  const RespostaE2e& v = r[2];
  EXPECT_TRUE(v.Tem("code=0 trn=32") && v.Tem("seq=2") && v.Tem("w16=0 w18=0")) << v.cabecalho;
  // 'D', the receipt lines, 'H', 'Z'.
  EXPECT_EQ(v.Tipos(), "DIIIIIIIIHZ");
  EXPECT_EQ(v.Textos('D'), std::vector<std::string>{"Transacao OK"});
  const std::vector<std::string> recibo{"POSTO TESTE", "", a39, "BB", "", "C" + std::string(38, 'D'), "DDD",
                                        std::string(31, ' ') + "(Zuvan)"};
  EXPECT_EQ(v.Textos('I'), recibo);
  const std::string h = Bloco(v);
  ASSERT_EQ(h.size(), 85u);
  EXPECT_EQ(h.substr(0, 2), "00");
  EXPECT_EQ(h.substr(21, 40), std::string(40, '0'));
  EXPECT_EQ(h.substr(61, 16), "NORVASK         ");
  EXPECT_EQ(h.substr(83, 2), "EJ");
  const std::string nsu = h.substr(77, 6);
  ASSERT_EQ(v.Textos('Z').size(), 1u);
  EXPECT_EQ(v.Textos('Z')[0], h.substr(2, 4) + nsu + "EJ");
  // The company stayed open: no second opening.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0200"}));

  LinhaLog reg;
  ASSERT_TRUE(EsperaStatus(kEmpresa, nsu, 2, &reg)) << "status " << reg.status;
  EXPECT_EQ(reg.tipo, 32);
  EXPECT_EQ(reg.resposta, "00");
  EXPECT_EQ(reg.valor, "000000001500");
  const auto log = Log(kEmpresa);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].tipo, 1);
  EXPECT_EQ(log[0].status, 4);

  // Confirmation with the reference (class 130: header-only answer).
  EnviaBruto(MensagemTerminal(130, 32, "TERM0001", 3, kEmpresa, {v.Textos('Z')[0]}));
  r = Respostas(4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[3].Tem("code=130 trn=32") && r[3].Tem("datalen=0")) << r[3].cabecalho;
  EXPECT_TRUE(EsperaStatus(kEmpresa, nsu, 4));
  EXPECT_TRUE(EsperaJournal("0202", 1));
  EncerraSemCartao();
  // The key set that zuvinstala wrote was accepted at start-up.
  size_t ativado = 0;
  for (const auto& t : Audit(AUDIT_TEXTO)) ativado += t.find("Versao 7.0.0.18/MkVX ativado corretamente...") == 0;
  EXPECT_EQ(ativado, 1u);
}

// An opening answered "00" with a bit 52 one character short does not open
// the company: the terminal is still answered, and the next message opens
// again before its sale.
TEST_F(VendaE2e, OpeningWithShortBit52IsRepeatedByTheNextMessage) {
  Empresa(kEmpresa);
  Host(R"([{"match": {"msg": "0800"}, "bit52": "0123456789ABCDE", "times": 1}])");
  Inicia();
  EnviaBruto(Abertura(1));
  auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[1].Tem("code=0 trn=1") && r[1].Textos('D') == std::vector<std::string>{"Terminal Aberto"})
      << r[1].cabecalho;
  EnviaBruto(Venda(2, "1500"));
  r = Respostas(4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(Difusao(r[2])) << r[2].cabecalho;
  EXPECT_TRUE(r[3].Tem("code=0 trn=32")) << r[3].cabecalho;
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0800", "0200"}));
  EncerraSemCartao();
}

// Host refusals: "51" is final (status 4), "F9" counts as no answer
// (status 5); neither gets a confirmation reference or a display text.
TEST_F(VendaE2e, RefusalsFiftyOneAndF9) {
  Empresa(kEmpresa);
  Host(R"([{"match": {"msg": "0200", "amount": 5100}, "code": "51"},
           {"match": {"msg": "0200", "amount": 9900}, "code": "F9"}])");
  Inicia();
  struct Caso {
    const char* valor;
    const char* codigo;
    int status;
  };
  const Caso casos[] = {{"5100", "51", 4}, {"9900", "F9", 5}};
  size_t total = 0;
  uint8_t seq = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    EnviaBruto(Venda(seq++, c.valor));
    // The first sale also brings the opening broadcast.
    total += total == 0 ? 2 : 1;
    const auto r = Respostas(total);
    ASSERT_EQ(r.size(), total);
    const RespostaE2e& v = r.back();
    EXPECT_TRUE(v.Tem("code=255 trn=32")) << v.cabecalho;
    // No display text and no receipt from the host: the answer block only.
    EXPECT_EQ(v.Tipos(), "H");
    const std::string h = Bloco(v);
    ASSERT_EQ(h.size(), 85u);
    EXPECT_EQ(h.substr(0, 2), c.codigo);
    LinhaLog reg;
    EXPECT_TRUE(EsperaStatus(kEmpresa, h.substr(77, 6), c.status, &reg)) << "status " << reg.status;
    EXPECT_EQ(reg.resposta, c.codigo);
  }
  // A refusal is a valid answer: nothing is reversed.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0200", "0200"}));
  EncerraSemCartao();
}

// Without a valid answer to the sale the module reverses it (0420 with the
// sale's NSU in bit 90), answers "Servico indisp." with "S0" and leaves the
// record in status 5: a host slower than the time-out, an answer whose
// bit 11 is not the request's.
TEST_F(VendaE2e, SlowHostAndWrongBit11AreReversedAndAnsweredS0) {
  Empresa(kEmpresa);
  Host(R"([{"match": {"msg": "0200", "amount": 100}, "delay": 6},
           {"match": {"msg": "0200", "amount": 200}, "mismatch": ["11"]}])",
       2);
  Inicia();
  EnviaBruto(Abertura(1));
  ASSERT_EQ(Respostas(2).size(), 2u);

  const char* valores[] = {"100", "200"};
  size_t total = 2;
  uint8_t seq = 2;
  for (const char* valor : valores) {
    SCOPED_TRACE(valor);
    EnviaBruto(Venda(seq++, valor));
    const auto r = Respostas(++total);
    ASSERT_EQ(r.size(), total);
    EsperaIndisponivel(r.back());
    // The reversal of that sale: its NSU from the log.
    LinhaLog venda;
    for (const auto& x : Log(kEmpresa))
      if (x.tipo == 32 && x.valor == std::string(12 - std::string(valor).size(), '0') + valor) venda = x;
    ASSERT_FALSE(venda.nsu.empty());
    EXPECT_TRUE(EsperaStatus(kEmpresa, venda.nsu, 5, &venda)) << "status " << venda.status;
    ASSERT_TRUE(EsperaJournal("0420", total - 2));
    bool achou = false;
    for (const auto& l : LinhasJournal())
      achou |= l.find(" 0420 ") != std::string::npos && l.find("BIT_090=0200" + venda.nsu) != std::string::npos;
    EXPECT_TRUE(achou) << "no 0420 for NSU " << venda.nsu;
  }
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0200", "0420", "0200", "0420"}));
  EncerraSemCartao();
}

// A host that went away: the sale's post fails, the reversal is attempted
// (it too finds no host), the terminal gets "Servico indisp." with "S0".
TEST_F(VendaE2e, UnreachableHostIsReversedAndAnsweredS0) {
  Empresa(kEmpresa);
  Host("[]", 2);
  Inicia();
  EnviaBruto(Abertura(1));
  ASSERT_EQ(Respostas(2).size(), 2u);
  ParaHost();

  EnviaBruto(Venda(2, "1500"));
  const auto r = Respostas(3);
  ASSERT_EQ(r.size(), 3u);
  EsperaIndisponivel(r[2]);
  LinhaLog venda;
  ASSERT_TRUE(EsperaStatus(kEmpresa, (venda = RegistroVenda()).nsu, 5)) << "status " << venda.status;
  EXPECT_EQ(Encerra(), 1);
  size_t estornos = 0;
  for (const auto& t : Audit(AUDIT_HOST_ENVIADA)) estornos += t.find("COD_MSG=0420") != std::string::npos;
  EXPECT_EQ(estornos, 1u);
  size_t falhas = 0;
  for (const auto& t : Audit(AUDIT_TEXTO)) falhas += t.find("apos 3 tentativas") != std::string::npos;
  EXPECT_EQ(falhas, 1u);
  EXPECT_EQ(ArquivosCom(kCartao), std::vector<std::string>{});
}

// Requests that fail validation are answered 255 with their text and "S4",
// after the company's opening; none of them reaches the host or the log.
TEST_F(VendaE2e, ValidationRefusalsAreAnsweredS4AfterTheOpening) {
  Empresa(kEmpresa);
  Host("[]");
  Inicia();
  struct Caso {
    std::string pedido;
    const char* texto;
    const char* trn;
  };
  const std::vector<Caso> casos = {
      {Venda(1, "1234567890123"), "Valor invalido", "trn=32"},
      {Venda(2, ""), "Valor invalido", "trn=32"},
      {Venda(3, "1500", ";6036019"), "Trilha2 invalida", "trn=32"},
      {MensagemTerminal(1, 29, "TERM0001", 4, kEmpresa, {kTrilha, std::string(17, '1')}), "Senha tamanho invalido",
       "trn=29"},
      {MensagemTerminal(1, 77, "TERM0001", 5, kEmpresa, {"1500", kTrilha}), "Transacao Invalida", "trn=77"},
  };
  size_t total = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EnviaBruto(c.pedido);
    total += total == 0 ? 2 : 1;   // the first one brings the opening broadcast
    const auto r = Respostas(total);
    ASSERT_EQ(r.size(), total);
    if (total == 2) {
      EXPECT_TRUE(Difusao(r[0])) << r[0].cabecalho;
    }
    const RespostaE2e& v = r.back();
    EXPECT_TRUE(v.Tem(std::string("code=255 ") + c.trn)) << v.cabecalho;
    EXPECT_EQ(v.Textos('D'), std::vector<std::string>{c.texto});
    EXPECT_EQ(Bloco(v).substr(0, 2), "S4");
  }
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});
  const auto log = Log(kEmpresa);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tipo, 1);
  EncerraSemCartao();
}

// The host's certificate is checked against the switch root's trust store:
// signed by another authority, no request reaches the host, the opening
// fails and the sale is refused by the worker with "Refaca a transacao".
TEST_F(VendaE2e, HostCertificateFromAnotherAuthorityIsRefused) {
  Empresa(kEmpresa);
  Host("[]", 30, true);
  Inicia();
  EnviaBruto(Venda(1, "1500"));
  const auto r = Respostas(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Tem("code=255 trn=32")) << r[0].cabecalho;
  EXPECT_EQ(r[0].Textos('D'), std::vector<std::string>{"Refaca a transacao"});
  EXPECT_EQ(Bloco(r[0]).substr(0, 2), "S5");
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  EXPECT_EQ(ArquivosCom(kCartao), std::vector<std::string>{});
}

// A host URL that is not https stops the module at start-up with status 1,
// before it opens any queue.
TEST_F(VendaE2e, NonHttpsUrlStopsTheModuleAtStartUp) {
  const char* urls[] = {"http://127.0.0.1:9/norvask", "HTTP://127.0.0.1:9/norvask", "ftp://127.0.0.1:9/"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    EscreveArquivo(raiz_ / "config/ComunicWebService.ini", std::string("[rede_263]\nurl=") + url + "\n");
    auto m = ProgramaE2e({Programas::Obtem().zuvnorvask}, env_, base_ / "modulo.out");
    EXPECT_EQ(m.Espera(), 1) << LeArquivo(base_ / "modulo.out");
    EXPECT_FALSE(fs::exists(filas_ / "Zuvan")) << "a queue was opened";
  }
  size_t https = 0;
  for (const auto& t : Audit(AUDIT_TEXTO)) https += t.find("usar HTTPS.") != std::string::npos;
  EXPECT_EQ(https, 2u);
}

}  // namespace
