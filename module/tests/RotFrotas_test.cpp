// Fleet products on a temporary switch root holding the fuel files: the
// allowed-product table, the fuel and product listings, and the fleet data
// that validation takes from a sale.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "apoio_teste.h"
#include "norvask/montahsbc.h"
#include "norvask/RotFrotas.h"
#include "norvask/zuvnorvask_empresa.h"
#include "testsupport/dir_temp.h"
#include "testsupport/pedido_terminal.h"
#include "vxpr/vx_inifile.h"
#include "vxpr/vx_memory.h"

namespace {

void Escreve(const std::string& caminho, const std::string& texto) {
  std::string dir = caminho.substr(0, caminho.rfind('/'));
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(caminho) << texto;
}

// Lines "code=name" of products de..ate: short ("P001=NOME001") or with
// codes and names of 20 characters.
std::string Produtos(int de, int ate, bool longos) {
  std::string s;
  char linha[96];
  for (int i = de; i <= ate; ++i) {
    if (longos) {
      std::snprintf(linha, sizeof linha, "P0000000000000000%03d=NOME%016d\n", i, i);
    } else {
      std::snprintf(linha, sizeof linha, "P%03d=NOME%03d\n", i, i);
    }
    s += linha;
  }
  return s;
}

class Raiz : public ::testing::Environment {
 public:
  void SetUp() override {
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
    dir_ = std::make_unique<testsupport::DirTemp>("zuvan-frotas", true);
    if (dir_->caminho().empty()) return;
    Escreve("config/combustivel/prodcomb.ini",
            "[Geral]\n00123=GASOLINA\n456=DIESEL\n789=ARLA\n00777=ETANOL\n");
    Escreve("config/combustivel/fuel-ctrl2.ini",
            "[Norvask]\n00123=0101\n456=0202\n789=9999\n00777=12345678901234567\n");
    Escreve("config/combustivel/basefuelctrl.ini",
            "[Norvask]\n0101=GASOLINA COMUM\n0202=DIESEL S10\n12345678901234567=ETANOL ADITIVADO\n");
    // 60 products that count, and two keys that do not (a code of 21
    // characters, an empty name).
    Escreve("config/empresas/EMPRFUEL/combustivel/prodcomb.ini",
            "[Geral]\n" + Produtos(1, 30, false) + "P00000000000000000000=LONGO\nPVAZIO=\n" +
                Produtos(31, 60, false));
    // Long items: a group holds only five, so four groups hold twenty.
    Escreve("config/empresas/EMPRLONG/combustivel/prodcomb.ini", "[Geral]\n" + Produtos(1, 30, true));
    empresas_inicializa();
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testsupport::DirTemp> dir_;
};
const auto* const g_raiz = ::testing::AddGlobalTestEnvironment(new Raiz);

std::vector<uint8_t> Pedido23(const std::vector<std::string>& strings, const char* empresa = "EMPR0001") {
  auto m = testsupport::Pedido(23, strings);
  std::memcpy(&m[20], empresa, 8);
  return m;
}

// Answer fields, long form included.
std::vector<std::pair<char, std::string>> Campos(const std::vector<uint8_t>& m) {
  std::vector<std::pair<char, std::string>> out;
  size_t fim = 30 + (m[28] | (m[29] << 8));
  EXPECT_EQ(fim, m.size());
  for (size_t p = 30; p < fim;) {
    if (m[p] == 1 && m[p + 1] == 'X') {
      size_t n = (m[p + 2] | (m[p + 3] << 8)) - 1;
      out.emplace_back(static_cast<char>(m[p + 4]), std::string(reinterpret_cast<const char*>(&m[p + 5]), n));
      p += n + 5;
    } else {
      size_t n = m[p];
      out.emplace_back(static_cast<char>(m[p + 1]), std::string(reinterpret_cast<const char*>(&m[p + 2]), n - 1));
      p += n + 1;
    }
  }
  return out;
}

std::vector<uint8_t> Responde(const std::vector<uint8_t>& pedido) {
  LimpaRespostasCapturadas();
  TrataConsultaProdutosCom(pedido.data(), pedido.size(), CapturaResposta);
  const auto respostas = RespostasCapturadas();
  EXPECT_EQ(respostas.size(), 1u);
  return respostas.empty() ? std::vector<uint8_t>{} : respostas.back();
}

// A short refusal with its text.
std::string Recusa(const std::vector<uint8_t>& r) {
  if (r.size() < 32 || r[2] != 255) return "(not a refusal)";
  auto c = Campos(r);
  EXPECT_EQ(c[1].second.substr(0, 2), "FF");
  return c[0].second;
}

// A fuel listing page: the product codes in order and the "PRODQ:" group.
struct Pagina {
  std::vector<std::string> codigos;
  std::string prodq;
  int grupos = 0;
};
Pagina LePagina(const std::vector<uint8_t>& r) {
  Pagina p;
  auto c = Campos(r);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(c.back(), std::make_pair('D', std::string("Transacao OK")));
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    EXPECT_EQ(c[i].first, '5');
    const std::string& t = c[i].second;
    if (t.rfind("PRODQ:", 0) == 0) {
      p.prodq = t;
      continue;
    }
    EXPECT_EQ(t.rfind("PRODC:", 0), 0u);
    ++p.grupos;
    size_t pos = 6;
    while (pos < t.size()) {
      size_t fim = t.find(';', pos);
      std::string item = t.substr(pos, fim - pos);
      p.codigos.push_back(item.substr(0, item.find(',')));
      EXPECT_EQ(item.substr(item.size() - 2), ",,");
      pos = fim + 1;
    }
  }
  return p;
}

TEST(ListagemCombustiveis, SixtyProductsOverTwoQueries) {
  Pagina p1 = LePagina(Responde(Pedido23({"FUELCTRL:1"}, "EMPRFUEL")));
  ASSERT_EQ(p1.codigos.size(), 50u);
  EXPECT_EQ(p1.codigos.front(), "P001");
  EXPECT_EQ(p1.codigos.back(), "P050");
  EXPECT_EQ(p1.prodq, "PRODQ:1;CONT:50;");

  Pagina p2 = LePagina(Responde(Pedido23({"FUELCTRL:1", "CONT:50;"}, "EMPRFUEL")));
  ASSERT_EQ(p2.codigos.size(), 10u);
  EXPECT_EQ(p2.codigos.front(), "P051");
  EXPECT_EQ(p2.codigos.back(), "P060");
  EXPECT_EQ(p2.prodq, "PRODQ:1;CONT:0;");
}

// With long items the four groups fill before 50 products. The item that
// closed the fourth group counts as not sent: the next page starts with it,
// so every product is offered even by a terminal that drops a page's last,
// overflowing item.
TEST(ListagemCombustiveis, FullGroupsRepeatTheItemThatClosedThemOnTheNextPage) {
  std::vector<Pagina> paginas;
  std::string cont = "CONT:0";
  for (int pagina = 0; pagina < 5; ++pagina) {
    Pagina p = LePagina(Responde(Pedido23({"FUELCTRL:1", cont}, "EMPRLONG")));
    EXPECT_LE(p.grupos, 4);
    paginas.push_back(p);
    cont = p.prodq.substr(p.prodq.find("CONT:"));
    cont.pop_back();
    if (cont == "CONT:0") break;
  }
  ASSERT_GE(paginas.size(), 2u);
  std::vector<std::string> todos;
  for (size_t i = 0; i < paginas.size(); ++i) {
    const Pagina& p = paginas[i];
    ASSERT_FALSE(p.codigos.empty());
    if (i + 1 < paginas.size()) {
      // A page that filled its four groups; the next begins with its last item.
      EXPECT_EQ(p.grupos, 4);
      EXPECT_EQ(paginas[i + 1].codigos.front(), p.codigos.back()) << "page " << i;
      todos.insert(todos.end(), p.codigos.begin(), p.codigos.end() - 1);
    } else {
      todos.insert(todos.end(), p.codigos.begin(), p.codigos.end());
    }
  }
  ASSERT_EQ(todos.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    char esperado[32];
    std::snprintf(esperado, sizeof esperado, "P0000000000000000%03d", i + 1);
    EXPECT_EQ(todos[i], esperado);
  }
}

TEST(ListagemCombustiveis, Refusals) {
  EXPECT_EQ(Recusa(Responde(Pedido23({"OUTRO:1"}))), "Consulta nao permitida");
  EXPECT_EQ(Recusa(Responde(Pedido23({"FUELCTRL:0"}))), "Consulta nao permitida");
  EXPECT_EQ(Recusa(Responde(Pedido23({"FUELCTRL:1", "CONT:1234567"}))), "Sequencia nao permitida");
  // Six digits are allowed; past the last product there is nothing to list.
  EXPECT_EQ(Recusa(Responde(Pedido23({"FUELCTRL:1", "CONT:123456"}))), "Nao ha tabela definida");
}

TEST(ListagemProdutos, AllowedItemsWithTheNetworksNamesAndThePrompts) {
  auto r = Responde(Pedido23({"CONSPRO:1", "PRODC:00123,X,10,500;999,Y,1,1;456,Z,1234567890,200;789,W,,;"}));
  ASSERT_EQ(r[2], 0);
  auto c = Campos(r);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].first, '5');
  EXPECT_EQ(c[0].second,
            "PRODC:123,GASOLINA COMUM,10,;456,DIESEL S10,34567890,;"
            "PERG:01,MATRICULA,10101,1,11;PERG:05,QUILOMETRAGEM,10101,1,8;"
            "XVENC:1;FUELCTRL:1;TCARTAO:7;PRODQ:1;");

  EXPECT_EQ(Recusa(Responde(Pedido23({"CONSPRO:1"}))), "Falta lista de produtos");
  EXPECT_EQ(Recusa(Responde(Pedido23({"CONSPRO:1", "PRODC:999,Y,1,1;"}))), "Nenhum produto permitido");
}

TEST(iPreencheTabPerg, ItemsOfTheList) {
  ItemProduto it[4];
  const char* erro = nullptr;
  // 00123 in the files matches 123 and 000123 from the terminal; a quantity
  // of 10 digits keeps its last 8, a value its first 12.
  ASSERT_EQ(iPreencheTabPerg("123,A,1234567890,1234567890123;000123,B,,", it, 4, "EMPR0001", &erro), 2);
  EXPECT_STREQ(it[0].codigo, "123");
  EXPECT_STREQ(it[0].codigo_rede, "0101");
  EXPECT_STREQ(it[0].nome, "GASOLINA COMUM");
  EXPECT_STREQ(it[0].quantidade, "34567890");
  EXPECT_STREQ(it[0].valor, "123456789012");
  EXPECT_STREQ(it[1].codigo, "123");
  EXPECT_STREQ(it[1].quantidade, "");

  // The maximum, and a list that ends at an item without a code.
  EXPECT_EQ(iPreencheTabPerg("456,A,1,1;123,B,1,1", it, 1, "EMPR0001", &erro), 1);
  EXPECT_STREQ(it[0].codigo_rede, "0202");
  EXPECT_EQ(iPreencheTabPerg("456,A,1,1;,B,1,1;123,C,1,1", it, 4, "EMPR0001", &erro), 1);
  EXPECT_EQ(iPreencheTabPerg("456,A,1,1;;123,C,1,1", it, 4, "EMPR0001", &erro), 1);
  EXPECT_EQ(iPreencheTabPerg("123456789012345678901,A,1,1;123,B,1,1", it, 4, "EMPR0001", &erro), 0);
  EXPECT_STREQ(erro, "Nenhum produto permitido");

  EXPECT_EQ(iPreencheTabPerg("", it, 4, "EMPR0001", &erro), 0);
  EXPECT_STREQ(erro, "Falta lista de produtos");
}

TEST(iPreencheTabPerg, NoTableWithoutTheBaseFile) {
  CapturaTraces traces;
  ASSERT_EQ(rename("config/combustivel/basefuelctrl.ini", "config/combustivel/base.tmp"), 0);
  ItemProduto it[1];
  const char* erro = nullptr;
  // A company outside the table: its table is read for each request.
  EXPECT_EQ(iPreencheTabPerg("123,A,1,1", it, 1, "EMPRSEMT", &erro), 0);
  ASSERT_EQ(rename("config/combustivel/base.tmp", "config/combustivel/basefuelctrl.ini"), 0);
  EXPECT_STREQ(erro, "Nao ha tabela definida");
  EXPECT_TRUE(traces.contem("Nao ha tabela definida"));
  EXPECT_EQ(iPreencheTabPerg("123,A,1,1", it, 1, "EMPRSEMT", &erro), 1);
}

// Workers of one company that find its table not loaded: it is loaded once
// and every one of them sees it.
TEST(iPreencheTabPerg, RacingWorkersLoadTheTableOnce) {
  void* mem = VX_Malloc(sizeof(EmpresaRede));
  auto* e = new (mem) EmpresaRede;
  std::memcpy(e->codigo, "EMPRRACE", 8);
  ASSERT_EQ(empresas_acrescenta(e), 1);
  const size_t antes = rotfrotas_cargas();
  std::atomic<int> prontos{0}, achados{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      prontos++;
      while (prontos.load() < 6) std::this_thread::yield();
      ItemProduto it[1];
      const char* erro = nullptr;
      achados += iPreencheTabPerg("456,A,1,1", it, 1, "EMPRRACE", &erro);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(achados.load(), 6);
  EXPECT_EQ(rotfrotas_cargas() - antes, 1u);
  EXPECT_EQ(empresa_procura("EMPRRACE")->num_produtos, 3);
}

// Fleet data of a sale through validation with the fleet product hook. A
// code-56 request: two strings skipped, track, amount, five skipped, PIN.
std::vector<uint8_t> Venda56(const std::vector<std::string>& depois_pin, const std::string& primeira = "A") {
  std::vector<std::string> s = {primeira, "B", ";6062821234561234=2512101?", "1500", "1", "2", "3", "4", "5",
                                "1234567890ABCDEF12"};
  s.insert(s.end(), depois_pin.begin(), depois_pin.end());
  return testsupport::Pedido(56, s);
}

TEST(DadosFrota, SaleWithPinTakesTheFirstAllowedProduct) {
  DadosCartao dc{};
  RegistroTrn reg{};
  const char* erro = nullptr;
  auto m = Venda56({"ECHO:1", "PRODC:999,X,1,1;123,GAS,10,1500;"});
  preenche_registro_pdv(&reg, m.data());
  ASSERT_EQ(valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota()), 1) << erro;
  EXPECT_STREQ(reg.cod_proc, "903000");
  EXPECT_EQ(le16(dc.num_produtos), 1);
  EXPECT_STREQ(dc.produto.codigo, "0101");
  EXPECT_STREQ(dc.produto.nome, "GASOLINA COMUM");
  EXPECT_STREQ(dc.produto.quantidade, "000000000010");
  EXPECT_STREQ(dc.produto.valor, "000000001500");
  char b48[128];
  size_t n = compoe_bit48(&dc, b48, sizeof b48);
  EXPECT_EQ(std::string(b48, n), "0030040101004012000000000010""00500202");

  // A network code longer than the row's field is kept cut, not refused.
  m = Venda56({"ECHO:1", "PRODC:777,ETA,5,100;"});
  preenche_registro_pdv(&reg, m.data());
  ASSERT_EQ(valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota()), 1) << erro;
  EXPECT_STREQ(dc.produto.codigo, "1234567890123");
  n = compoe_bit48(&dc, b48, sizeof b48);
  EXPECT_EQ(std::string(b48, n).substr(0, 10), "0030041234");
}

TEST(DadosFrota, SaleWithPinWithoutProductAfterThePin) {
  DadosCartao dc{};
  RegistroTrn reg{};
  const char* erro = nullptr;
  // The product list stands before the PIN, where the lookup does not go.
  auto m = Venda56({"ECHO:1"}, "PRODC:123,GAS,10,1500;");
  preenche_registro_pdv(&reg, m.data());
  EXPECT_EQ(valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota()), 0);
  EXPECT_STREQ(erro, "Falta lista de produtos");

  m = Venda56({"ECHO:1", "PRODC:999,X,1,1;"});
  preenche_registro_pdv(&reg, m.data());
  EXPECT_EQ(valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota()), 0);
  EXPECT_STREQ(erro, "Nenhum produto permitido");
}

// A sale with no permitted product is told just that, whatever the product
// layer found missing: an empty list, or no table for the company (which is
// still traced for the operator).
TEST(DadosFrota, SaleWithoutAPermittedProductWhateverTheCause) {
  CapturaTraces traces;
  DadosCartao dc{};
  RegistroTrn reg{};
  const char* erro = nullptr;
  auto vazia = Venda56({"ECHO:1", "PRODC:"});
  preenche_registro_pdv(&reg, vazia.data());
  EXPECT_EQ(valida_trn_pdv(&dc, &reg, vazia.data(), vazia.size(), &erro, apoio_validacao_frota()), 0);
  EXPECT_STREQ(erro, "Nenhum produto permitido");

  ASSERT_EQ(rename("config/combustivel/basefuelctrl.ini", "config/combustivel/base.tmp"), 0);
  auto m = Venda56({"ECHO:1", "PRODC:123,GAS,10,1500;"});
  preenche_registro_pdv(&reg, m.data());
  std::memcpy(reg.empresa, "EMPRSEMT", 8);
  const int ok = valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota());
  ASSERT_EQ(rename("config/combustivel/base.tmp", "config/combustivel/basefuelctrl.ini"), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_STREQ(erro, "Nenhum produto permitido");
  EXPECT_TRUE(traces.contem("Nao ha tabela definida"));
}

TEST(DadosFrota, FleetAuthorisationPutsRegistrationAndOdometerInBit48) {
  DadosCartao dc{};
  RegistroTrn reg{};
  const char* erro = nullptr;
  auto m = testsupport::Pedido(29, {";6062821234561234=2512101?", "1234567890ABCDEF12", "ECHO:1",
                       "PERG:01,12345678901,0;PERG:05,12345678,0;"});
  preenche_registro_pdv(&reg, m.data());
  ASSERT_EQ(valida_trn_pdv(&dc, &reg, m.data(), m.size(), &erro, apoio_validacao_frota()), 1) << erro;
  EXPECT_STREQ(reg.cod_proc, "391000");
  EXPECT_EQ(le16(dc.num_produtos), 0);
  char b48[128];
  size_t n = compoe_bit48(&dc, b48, sizeof b48);
  EXPECT_EQ(std::string(b48, n), "00101112345678901""00200812345678""00500202");
}

}  // namespace
