// End-to-end tests of the module process: the real zuvnorvask, the switch
// stand-in (tools/zuvswitch) and, where the host is needed, the host
// stand-in (tools/norvask-host), on a fresh switch root with its own queue
// directory. Nothing here measures time: every wait is for an event (a
// process end, a journal line, an expected answer) with a generous bound
// that only a hung process reaches.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/audit_registro.h"
#include "e2e_processos.h"

namespace {

using namespace e2e_norvask;
using Resposta = RespostaE2e;

// A terminal message that the main loop of the module refuses by code 255.
bool RecusaS5(const Resposta& r, const char* texto) {
  return r.Contem("code=255") && r.Contem(std::string("text=\"") + texto + "\"") &&
         r.Contem("type=H len=85 text=\"S5\"");
}

class Norvask : public SimuladorE2e {
 protected:
  void Envia(const testsupport::PedidoTerminal& p) { EnviaBruto(p.Texto()); }
};

// A request of the tests' terminal on reply channel 042 for a company.
testsupport::PedidoTerminal Pedido(uint8_t classe, uint8_t codigo, uint8_t seq, const std::string& empresa,
                                   const std::string& terminal = "TERM0001", const std::string& canal = "042") {
  testsupport::PedidoTerminal p;
  p.classe = classe;
  p.codigo = codigo;
  p.sequencia = seq;
  p.empresa = empresa;
  p.terminal = terminal;
  p.canal = canal;
  return p;
}

// A sale of 15,00 with a track and no PIN.
testsupport::PedidoTerminal Venda(const std::string& empresa) {
  testsupport::PedidoTerminal p = Pedido(1, 32, 7, empresa);
  p.dados = {"1500", ";6036010000000001=2512?", ""};
  return p;
}

TEST(NorvaskVersao, PrintsTheFiveDescriptionLinesAndTouchesNoFile) {
  testsupport::DirTemp temp("zuvnorvask_ver");
  const fs::path dir = temp.caminho();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir / "raiz");
  auto p = ProgramaE2e({Programas::Obtem().zuvnorvask, "--version"}, {"ZUVAN_DIR=" + (dir / "raiz").string(), "ZUVAN_QUEUE_DIR=" + dir.string()},
             dir / "saida.txt", dir / "raiz");
  EXPECT_EQ(p.Espera(), 0);
  const std::string s = LeArquivo(dir / "saida.txt");
  std::vector<std::string> linhas;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) linhas.push_back(l);
  ASSERT_EQ(linhas.size(), 5u) << s;
  // A person reads this: the description's Windows-1252 text comes out in UTF-8.
  EXPECT_EQ(linhas[0].rfind("Description: M\xC3\xB3" "dulo Zuvan - Norvask (", 0), 0u) << linhas[0];
  EXPECT_NE(linhas[0].find("; x86-64dp; gcc"), std::string::npos) << linhas[0];
  EXPECT_EQ(linhas[0].substr(linhas[0].size() - 7), "ID:263)");
  // The revision: 12 hexadecimal digits right after the description.
  const size_t a = linhas[0].find('(') + 1;
  EXPECT_EQ(linhas[0].find(';', a) - a, 12u);
  EXPECT_EQ(linhas[1], "Version: 7.0.0.18 - 16/09/2020");
  EXPECT_EQ(linhas[2].rfind("Company Name: ", 0), 0u);
  EXPECT_EQ(linhas[3].rfind("Legal Copyright: ", 0), 0u);
  EXPECT_EQ(linhas[4].rfind("Legal Trademark: ", 0), 0u);
  EXPECT_TRUE(fs::is_empty(dir / "raiz"));
}

// Companies that cannot be registered: no establishment code, or a code
// that cannot name a file. Only their opening requests are answered, by the
// main loop, in the order the messages came.
TEST_F(Norvask, CompanyThatCannotBeRegisteredGetsNaoExisteConfOnlyForItsOpeningRequest) {
  Empresa("SEMCODIG", "");
  Inicia();
  Envia(Venda("SEMCODIG"));
  Envia(Pedido(1, 2, 1, "SEMCODIG"));
  Envia(Pedido(1, 1, 2, "SEMCODIG"));
  Envia(Pedido(1, 32, 3, "EMP/..\\"));
  Envia(Pedido(1, 1, 4, "EMP/..\\", "TERM0001", "043"));
  const auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(RecusaS5(r[0], "Nao existe conf.") && r[0].Contem("seq=2")) << r[0].cabecalho;
  EXPECT_TRUE(RecusaS5(r[1], "Nao existe conf.") && r[1].Contem("seq=4")) << r[1].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(RespostasAgora().size(), 2u);
  // Nothing was made for the code that is not a file name.
  for (const auto& e : fs::recursive_directory_iterator(raiz_))
    EXPECT_EQ(e.path().string().find("EMP"), std::string::npos) << e.path();
}

// An establishment code that cannot travel in the host's form body keeps
// the company from being registered; the operator gets one alert, signed
// with the module's own name, that names the company and the file.
TEST_F(Norvask, EstablishmentCodeThatCannotTravelIsRefusedWithAnAlert) {
  Empresa("VIRGULA1", "1234,5678");
  Inicia();
  Envia(Pedido(1, 1, 1, "VIRGULA1"));
  Envia(Pedido(1, 1, 2, "VIRGULA1"));
  const auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(RecusaS5(r[0], "Nao existe conf.")) << r[0].cabecalho;
  EXPECT_TRUE(RecusaS5(r[1], "Nao existe conf.")) << r[1].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  const std::string esperado =
      std::string("Norvask\0", 8) +
      "Empresa VIRGULA1: CodigoEstabelecimento invalido em /zuvan/./config/empresas/VIRGULA1/norvask.ini";
  int achados = 0;
  for (const auto& f : fs::directory_iterator(raiz_ / "tmp")) {
    const std::string m = LeArquivo(f.path());
    if (m.size() == 264 && m.compare(0, esperado.size(), esperado) == 0) ++achados;
  }
  EXPECT_EQ(achados, 1);
}

bool Difusao(const Resposta& a) {
  return a.Contem("trn=254") && a.Contem("emp=\"********\"") && a.Contem("text=\"1;4;\"");
}

// Closing requests, a wrong class and a message shorter than its header; the
// company's first worker ran no opening, so the next message opens it.
TEST_F(Norvask, ClosingWrongClassShortMessageAndTheOpeningLeftToTheNextMessage) {
  Empresa("EMPRESA1");
  Host("[]");
  Inicia(true);
  // The first message registers the company in state 3; its worker closes
  // the terminal without opening the company, which goes to state 5.
  Envia(Pedido(1, 2, 1, "EMPRESA1"));
  auto r = Respostas(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Contem("code=0 trn=2")) << r[0].cabecalho;
  EXPECT_TRUE(r[0].Contem("text=\"Terminal Fechado\""));
  EXPECT_TRUE(r[0].Contem("type=H len=85 text=\"00\""));
  EXPECT_TRUE(Journal().empty());

  // The next message opens the company (0800): broadcast and open terminal.
  Envia(Pedido(1, 1, 2, "EMPRESA1"));
  r = Respostas(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(Difusao(r[1])) << r[1].cabecalho;
  EXPECT_TRUE(r[2].Contem("code=0 trn=1") && r[2].Contem("text=\"Terminal Aberto\"") && r[2].Contem("type=C len=81"))
      << r[2].cabecalho;
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});

  // Code 4, class 7 and a short message get no answer; the closing after
  // them does. The company is open: nothing goes to the host.
  Envia(Pedido(1, 4, 3, "EMPRESA1"));
  Envia(Pedido(7, 1, 4, "EMPRESA1"));
  EnviaBruto(std::string(20, 'x'));
  Envia(Pedido(1, 2, 5, "EMPRESA1"));
  r = Respostas(4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[3].Contem("seq=5") && r[3].Contem("text=\"Terminal Fechado\"")) << r[3].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(RespostasAgora().size(), 4u);

  size_t consistencia = 0;
  for (const auto& t : Audit(AUDIT_CONSIST)) consistencia += t.find("MSG PDV ERRADO") != std::string::npos;
  EXPECT_EQ(consistencia, 2u);
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});
}

// While a company's opening waits for the host, its other messages are
// refused by the main loop.
TEST_F(Norvask, SecondMessageWhileTheOpeningIsUnderWayIsRefused) {
  Empresa("EMPRESA2");
  Host(R"([{"match": {"msg": "0800"}, "delay": 300}])");
  Inicia(true);
  Envia(Venda("EMPRESA2"));
  // The 0800 reached the host: the opening is under way until it answers.
  ASSERT_TRUE(EsperaJournal("0800", 1));
  Envia(Pedido(1, 1, 8, "EMPRESA2", "TERM0002"));
  const auto r = Respostas(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(RecusaS5(r[0], "Refaca a transacao")) << r[0].cabecalho;
  EXPECT_TRUE(r[0].Contem("term=\"TERM0002\"") && r[0].Contem("trn=1"));
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{"0800"});
}

// A refused opening refuses the sale, and the next message of the company
// opens again; nothing is posted for the refused sales.
TEST_F(Norvask, RefusedOpeningRefusesTheSaleAndTheNextMessageOpensAgain) {
  Empresa("EMPRESA3");
  Host(R"([{"match": {"msg": "0800"}, "code": "05", "times": 1},
           {"match": {"msg": "0800"}, "http_status": 503, "times": 2}])");
  Inicia(true);
  // Refused by the host (a valid answer: the broadcast goes out).
  Envia(Venda("EMPRESA3"));
  auto r = Respostas(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(Difusao(r[0])) << r[0].cabecalho;
  EXPECT_TRUE(RecusaS5(r[1], "Refaca a transacao") && r[1].Contem("trn=32")) << r[1].cabecalho;
  // No answer from the host (on its URL nor on the contingency URL).
  Envia(Venda("EMPRESA3"));
  r = Respostas(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(RecusaS5(r[2], "Refaca a transacao") && r[2].Contem("trn=32")) << r[2].cabecalho;
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0800", "0800"}));
  // Accepted: the sale goes to the host and is approved.
  Envia(Venda("EMPRESA3"));
  r = Respostas(5);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(Difusao(r[3])) << r[3].cabecalho;
  EXPECT_TRUE(r[4].Contem("code=0 trn=32") && r[4].Contem("text=\"Transacao OK\"")) << r[4].cabecalho;
  EXPECT_EQ(Encerra(), 1);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"0800", "0800", "0800", "0800", "0200"}));
}

TEST_F(Norvask, EmptyQueueReadEndsTheProcessWithStatusOne) {
  Inicia();
  EXPECT_EQ(Encerra(), 1);
}

}  // namespace
