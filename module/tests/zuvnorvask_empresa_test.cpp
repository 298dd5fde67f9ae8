// The module's company table through its own callbacks, the registration
// of a company from its files, and the company state rules of the worker.
#include "norvask/zuvnorvask_empresa.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/monitor.h"
#include "norvask/zuvnorvask_abertura.h"
#include "norvask/zuvnorvask_worker.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_memory.h"

namespace {

namespace fs = std::filesystem;

std::string Codigo(int i) {
  char c[16];
  snprintf(c, sizeof c, "E%07d", i);
  return c;
}

// An entry as abre_pdv makes it: heap object with its own company record.
EmpresaRede* Nova(int i) {
  void* m = VX_Malloc(sizeof(EmpresaRede));
  auto* e = new (m) EmpresaRede;
  memcpy(e->codigo, Codigo(i).data(), 8);
  e->cnf = static_cast<uint8_t*>(VX_Malloc(EMP_CNF_TAMANHO));
  e->estado.store(EMP_ABERTA);
  return e;
}

class TabelaEmpresas : public ::testing::Test {
 protected:
  void SetUp() override { empresas_inicializa(); }
  void TearDown() override { empresas_termina_teste(); }
  std::vector<EmpresaRede*> Preenche(int n) {
    std::vector<EmpresaRede*> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(Nova(i));
      EXPECT_EQ(empresas_acrescenta(v.back()), 1);
    }
    return v;
  }
};

TEST_F(TabelaEmpresas, GrowthKeepsEveryEntryAndItsIdentity) {
  auto v = Preenche(2000);
  ASSERT_EQ(empresas_capacidade(), 2000);
  // A running worker of company 7 holds its entry across the growth.
  v[7]->ativos.store(1);
  v.push_back(Nova(2000));
  ASSERT_EQ(empresas_acrescenta(v.back()), 1);
  EXPECT_EQ(empresas_capacidade(), 4000);
  EXPECT_EQ(empresas_quantidade(), 2001);
  for (int i = 0; i <= 2000; ++i) {
    EmpresaRede* e = nullptr;
    EXPECT_EQ(empresa_estado(Codigo(i).data(), &e), EMP_ABERTA);
    ASSERT_EQ(e, v[i]) << i;
    EXPECT_EQ(empresa_procura(Codigo(i).data()), v[i]);
  }
  EXPECT_EQ(v[7]->ativos.load(), 1);
}

int g_crescimentos = 0;
bool SemMemoria(int, int*, void**) {
  ++g_crescimentos;
  return false;
}

TEST_F(TabelaEmpresas, WithoutMemoryCompactionKeepsEntriesWithWorkersAndReleasesTheRest) {
  auto v = Preenche(2000);
  empresas_crescimento_teste(SemMemoria);
  g_crescimentos = 0;
  for (int i : {0, 999, 1999}) v[i]->ativos.store(2);
  EmpresaRede* nova = Nova(5000);
  ASSERT_EQ(empresas_acrescenta(nova), 1);
  EXPECT_EQ(g_crescimentos, 1);
  EXPECT_EQ(empresas_quantidade(), 4);
  EXPECT_EQ(empresas_capacidade(), 2000);
  // The kept entries are the same objects, still found by their code; the
  // released ones (their records freed: the sanitizer build checks it) are
  // gone.
  EXPECT_EQ(empresa_procura(Codigo(0).data()), v[0]);
  EXPECT_EQ(empresa_procura(Codigo(999).data()), v[999]);
  EXPECT_EQ(empresa_procura(Codigo(1999).data()), v[1999]);
  EXPECT_EQ(empresa_procura(Codigo(5000).data()), nova);
  EXPECT_EQ(empresa_estado(Codigo(1).data(), nullptr), EMP_AUSENTE);
  EXPECT_EQ(v[999]->ativos.load(), 2);
}

TEST_F(TabelaEmpresas, FullTableWithAWorkerOnEveryEntryRefusesTheNewCompany) {
  auto v = Preenche(2000);
  empresas_crescimento_teste(SemMemoria);
  for (auto* e : v) e->ativos.store(1);
  EmpresaRede* nova = Nova(5000);
  EXPECT_EQ(empresas_acrescenta(nova), 0);
  EXPECT_EQ(empresas_quantidade(), 2000);
  for (int i = 0; i < 2000; i += 250) EXPECT_EQ(empresa_procura(Codigo(i).data()), v[i]);
  // Not in the table: the caller still owns it.
  VX_Free(nova->cnf);
  nova->~EmpresaRede();
  VX_Free(nova);
}

// Registration from the company's files, in a switch root of its own.
class RegistroEmpresa : public TabelaEmpresas {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::DirTemp>("zuvnorvask_emp", true);
    raiz_ = dir_->caminho();
    ASSERT_FALSE(raiz_.empty());
    fs::create_directories(raiz_ / "config");
    TabelaEmpresas::SetUp();
  }
  void TearDown() override {
    TabelaEmpresas::TearDown();
    dir_.reset();
  }
  void Arquivo(const fs::path& p, const std::string& s) {
    fs::create_directories((raiz_ / p).parent_path());
    std::ofstream(raiz_ / p, std::ios::binary) << s;
  }
  void Empresa(const std::string& codigo, uint16_t versao, const std::string& estab) {
    if (!estab.empty())
      Arquivo("config/empresas/" + codigo + "/norvask.ini", "[Geral]\nCodigoEstabelecimento=" + estab + "\n");
    std::string cnf(689, '\0');
    cnf[0] = static_cast<char>(versao & 0xFF);
    cnf[1] = static_cast<char>(versao >> 8);
    Arquivo("config/" + codigo + ".cnf", cnf);
  }
  static std::vector<uint8_t> Msg(const char* empresa, uint8_t classe = 1, uint8_t codigo = 1) {
    std::vector<uint8_t> m(30, 0);
    m[2] = classe;
    m[3] = codigo;
    memcpy(&m[4], "TERM0001", 8);
    memcpy(&m[12], "042", 3);
    memcpy(&m[20], empresa, 8);
    return m;
  }
  std::unique_ptr<testsupport::DirTemp> dir_;
  fs::path raiz_;
};

TEST_F(RegistroEmpresa, NewCompanyOpensExistingOneKeepsItsState) {
  Empresa("EMPRESAA", 272, "ESTAB-A");
  Arquivo("config/zuvancfg.ini", "[Config]\nHabilitaTicketReduzido=1\n");
  EmpresaRede* e = nullptr;
  ASSERT_EQ(abre_pdv(&e, Msg("EMPRESAA").data()), 1);
  EXPECT_EQ(e->estado.load(), EMP_ABERTURA);
  EXPECT_STREQ(e->estab, "ESTAB-A");
  EXPECT_EQ(e->ticket_reduzido, 1);
  // Open at the host: a later registration (as the undo request asks)
  // must leave it open, not send it back to "opening required".
  e->estado.store(EMP_ABERTA);
  EmpresaRede* de_novo = nullptr;
  ASSERT_EQ(abre_pdv(&de_novo, Msg("EMPRESAA").data()), 1);
  EXPECT_EQ(de_novo, e);
  EXPECT_EQ(e->estado.load(), EMP_ABERTA);
  EXPECT_EQ(empresas_quantidade(), 1);
}

TEST_F(RegistroEmpresa, CompaniesThatCannotBeServed) {
  Empresa("VERS0271", 271, "X");
  Empresa("VERS0272", 272, "X");
  Empresa("SEMESTAB", 272, "");
  struct Caso {
    const char* codigo;
    int esperado;
  } casos[] = {
      {"VERS0271", 0}, {"VERS0272", 1}, {"SEMESTAB", 0}, {"SEMCNF00", 0},
      {"EMP/../X", 0}, {"EMP*0001", 0}, {"EMP\x01" "0001", 0},
  };
  for (const auto& c : casos) {
    EmpresaRede* e = nullptr;
    EXPECT_EQ(abre_pdv(&e, Msg(c.codigo).data()), c.esperado) << c.codigo;
    EXPECT_EQ(e != nullptr, c.esperado == 1) << c.codigo;
  }
  EXPECT_EQ(empresas_quantidade(), 1);
  // The module-wide establishment code serves every company without one.
  Arquivo("config/norvask.ini", "[Geral]\nCodigoEstabelecimento=GLOBAL\n");
  EmpresaRede* e = nullptr;
  ASSERT_EQ(abre_pdv(&e, Msg("SEMESTAB").data()), 1);
  EXPECT_STREQ(e->estab, "GLOBAL");
}

// An establishment code that cannot travel in the host's form body is
// refused at registration, with one operator alert naming the company and
// the file it was read from.
TEST_F(RegistroEmpresa, EstablishmentCodeThatCannotTravelIsRefused) {
  VX_BasicoTraceInstala();
  VX_BasicoIdentidadeDefine(NORVASK_REDE, "Norvask");
  struct Caso {
    const char* empresa;
    std::string estab;
    const char* arquivo;   // null: accepted
  } casos[] = {
      {"VIRGULA1", "12,34", "/zuvan/./config/empresas/VIRGULA1/norvask.ini"},
      {"ECOMERC1", "12&34", "/zuvan/./config/empresas/ECOMERC1/norvask.ini"},
      {"PERCENT1", "12%34", "/zuvan/./config/empresas/PERCENT1/norvask.ini"},
      {"MAIS0001", "12+34", "/zuvan/./config/empresas/MAIS0001/norvask.ini"},
      {"CONTROL1", "12\x01" "34", "/zuvan/./config/empresas/CONTROL1/norvask.ini"},
      {"ALTO0001", "12\xE3" "34", "/zuvan/./config/empresas/ALTO0001/norvask.ini"},
      {"BOM00001", "1234-56.78/9_X", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.empresa);
    Empresa(c.empresa, 272, c.estab);
    EmpresaRede* e = nullptr;
    EXPECT_EQ(abre_pdv(&e, Msg(c.empresa).data()), c.arquivo == nullptr ? 1 : 0);
    EXPECT_EQ(abre_pdv(&e, Msg(c.empresa).data()), c.arquivo == nullptr ? 1 : 0);   // one alert only
    std::vector<std::string> alertas;
    if (fs::exists(raiz_ / "tmp")) {
      for (const auto& f : fs::directory_iterator(raiz_ / "tmp")) {
        std::ifstream in(f.path(), std::ios::binary);
        alertas.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(f.path());
      }
    }
    if (c.arquivo == nullptr) {
      EXPECT_TRUE(alertas.empty());
      continue;
    }
    ASSERT_EQ(alertas.size(), 1u);
    ASSERT_EQ(alertas[0].size(), 264u);
    EXPECT_EQ(alertas[0].substr(0, 8), std::string("Norvask\0", 8));
    EXPECT_EQ(std::string(alertas[0].c_str() + 8),
              std::string("Empresa ") + c.empresa + ": CodigoEstabelecimento invalido em " + c.arquivo);
  }
  // The module-wide file is named when the code came from there.
  Empresa("GLOBAL01", 272, "");
  Arquivo("config/norvask.ini", "[Geral]\nCodigoEstabelecimento=1,2\n");
  EmpresaRede* e = nullptr;
  EXPECT_EQ(abre_pdv(&e, Msg("GLOBAL01").data()), 0);
  ASSERT_TRUE(fs::exists(raiz_ / "tmp/arq_0000.msg"));
  std::ifstream in(raiz_ / "tmp/arq_0000.msg", std::ios::binary);
  std::string m((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(m.c_str() + 8), "Empresa GLOBAL01: CodigoEstabelecimento invalido em /zuvan/./config/norvask.ini");
  EXPECT_EQ(empresas_quantidade(), 1);
}

// A worker admitted to open its company (state 3) that does not open it
// hands the company back to state 5, so the next message opens it; a worker
// that was not admitted to open leaves the state alone. Both lower the
// active count.
TEST_F(RegistroEmpresa, WorkerThatRanNoOpeningLeavesTheCompanyToTheNextMessage) {
  Empresa("EMPRESAB", 272, "B");
  EmpresaRede* e = nullptr;
  ASSERT_EQ(abre_pdv(&e, Msg("EMPRESAB").data()), 1);
  struct Caso {
    uint8_t estado;
    bool deve_abrir;
    uint8_t classe, codigo;
    uint8_t depois;
  } casos[] = {
      {EMP_ABERTURA, true, 1, 4, EMP_ABERTURA_FALHOU},    // closing without answer
      {EMP_ABERTURA, true, 7, 0, EMP_ABERTURA_FALHOU},    // wrong class
      {EMP_ABERTA, false, 1, 4, EMP_ABERTA},
      {EMP_ABERTURA, false, 7, 0, EMP_ABERTURA},         // another worker is opening
  };
  for (const auto& c : casos) {
    e->estado.store(c.estado);
    auto m = Msg("EMPRESAB", c.classe, c.codigo);
    TrabalhoPdv* t = cria_trabalho(m.data(), m.size());
    ASSERT_NE(t, nullptr);
    t->empresa = e;
    t->deve_abrir = c.deve_abrir;
    e->ativos.fetch_add(1);
    EXPECT_EQ(recebe_msg_pdv(t), 0);
    EXPECT_EQ(e->estado.load(), c.depois) << int(c.classe) << "/" << int(c.codigo);
    EXPECT_EQ(e->ativos.load(), 0);
  }
}

// The days-ahead date of the company record and the 'C' field.
TEST(CampoC, DaysAheadBecomeADateOnlyWhenByte91IsZero) {
  struct Caso {
    const char* dias;
    int mes, dia, ano;
    const char* esperado;
  } casos[] = {
      {"0", 5, 17, 20, "0517"},   {"1", 2, 28, 24, "0229"},  {"1", 2, 28, 23, "0301"},
      {"2", 12, 31, 20, "0102"},  {"365", 1, 1, 21, "0101"}, {"30", 1, 31, 20, "0301"},
      {"", 7, 4, 20, "0704"},
  };
  for (const auto& c : casos) {
    uint8_t cnf[EMP_CNF_TAMANHO] = {};
    memcpy(cnf + 88, c.dias, strlen(c.dias));
    EXPECT_TRUE(aplica_data_cnf(cnf, c.mes, c.dia, c.ano));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cnf + 88), 4), c.esperado) << c.dias;
    // Once a date, it stays.
    EXPECT_FALSE(aplica_data_cnf(cnf, 1, 1, 20));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cnf + 88), 4), c.esperado);
  }
}

TEST(CampoC, FieldTakesItsBytesFromTheRecordOffsets) {
  uint8_t cnf[EMP_CNF_TAMANHO];
  for (size_t i = 0; i < sizeof cnf; ++i) cnf[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t c[CAMPO_C_TAMANHO];
  monta_campo_c(cnf, c);
  EXPECT_EQ(memcmp(c, cnf + 28, 72), 0);
  const size_t origem[] = {16, 17, 512, 513, 514, 515, 516, 517, 518};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(c[72 + i], cnf[origem[i]]) << i;
}

}  // namespace
