// The log's default group lookup against company files and a product
// database made by the sqlite3 program. A program of its own: the enabled
// state of a log number is kept for the life of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "basico/nbibllog.h"
#include "biblzuvan/bz_empresacnf.h"
#include "biblzuvan/bz_filecache.h"
#include "nbibllog_teste.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

using namespace nbl_teste;

namespace {

constexpr const char* kBase = R"SQL(
CREATE TABLE PATCH (Id INTEGER); INSERT INTO PATCH VALUES (13);
CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY, IdGrupo TEXT, Cnpj TEXT);
CREATE TABLE GRUPO_EMPRESA (Cod_Empresa TEXT, GrpRowId INTEGER);
CREATE TABLE GRUPO_IF_HAB (IF_Zuvan INTEGER, Hab INTEGER);
CREATE TABLE SOFTDESC (Cod_Empresa TEXT, Nome_Fantasia TEXT);
CREATE TABLE GRUPO_IF_ESTAB (IF_Zuvan INTEGER, GrpRowId INTEGER, CodigoEstabelecimento TEXT);
INSERT INTO GRUPO VALUES (1, 'GRP001', '12345678000190');
INSERT INTO GRUPO_EMPRESA VALUES ('EMPRESA1', 1), ('SEMCNF01', 1);
INSERT INTO GRUPO_IF_HAB VALUES (263, 1), (265, 0);
)SQL";

class GrupoPadrao : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 1);
    raiz_ = std::make_unique<testsupport::DirTemp>("zuvan-basico", true);
    FixaRelogio(1709632800);   // 2024-03-05 10:00:00 UTC
    for (const char* emp : {"EMPRESA1", "EMPRESA2"}) Empresa(emp);
  }
  void TearDown() override {
    BZ_ArqCacheFinaliza();
    FixaRelogio(0);
    raiz_.reset();
  }
  static void Empresa(const char* codigo) {
    BZ_InfoEmpresa* info = BZ_InfoEmpresaCria();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(BZ_EmpresaCnfDefineCodigo(info, codigo), 0);
    BZ_EmpresaCnfPadrao(info);
    ASSERT_EQ(std::system("mkdir -p config"), 0);
    ASSERT_EQ(BZ_EmpresaCnfGravar("config", info), 0);
    BZ_InfoEmpresaLibera(&info);
  }
  static void Base() {
    ASSERT_EQ(std::system("mkdir -p config/prods"), 0);
    std::ofstream("base.sql") << kBase;
    ASSERT_EQ(std::system("sqlite3 config/prods/prods.db < base.sql"), 0);
  }
  std::unique_ptr<testsupport::DirTemp> raiz_;
};

// In one test on purpose: what is kept for the process is part of the
// behaviour (a missing database settles nothing, an answer stays).
TEST_F(GrupoPadrao, CompanyFileDatabaseAndEnabledNetwork) {
  char g[7] = "x";
  // Without a database nothing is settled: the next lookup asks again.
  EXPECT_EQ(VX_LogGrupoPadrao(263, "EMPRESA1", g), VX_ENOENT);
  EXPECT_STREQ(g, "");
  Base();
  struct Caso {
    int rede;
    const char* empresa;
    int rc;
    const char* grupo;
  } casos[] = {
      {263, "EMPRESA1", VX_SUCCESS, "GRP001"},
      {263, "EMPRESA2", VX_ENODATA, ""},   // registered, no group
      {263, "SEMCNF01", VX_ENOENT, ""},    // a group, but no company file
      {264, "EMPRESA1", VX_ENODATA, ""},   // network without a row: disabled
      {265, "EMPRESA1", VX_ENODATA, ""},   // network disabled
      {0, "EMPRESA1", VX_ENODATA, ""},     // outside 1 to 999
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.rede) + " " + c.empresa);
    std::strcpy(g, "x");
    EXPECT_EQ(VX_LogGrupoPadrao(c.rede, c.empresa, g), c.rc);
    EXPECT_STREQ(g, c.grupo);
  }
  // Enabled states are kept for the process: a later change of the table
  // is not seen, the companies' groups are.
  ASSERT_EQ(std::system("sqlite3 config/prods/prods.db \"UPDATE GRUPO_IF_HAB SET Hab = 1;"
                        " INSERT INTO GRUPO_EMPRESA VALUES ('EMPRESA2', 1);\""),
            0);
  EXPECT_EQ(VX_LogGrupoPadrao(265, "EMPRESA1", g), VX_ENODATA);
  EXPECT_EQ(VX_LogGrupoPadrao(263, "EMPRESA2", g), VX_SUCCESS);
  EXPECT_STREQ(g, "GRP001");
}

// A handle created without a group function installed gets the default:
// a company with a group writes into the group's directory, one without
// into the flat file.
TEST_F(GrupoPadrao, InsertsOfAGroupedCompanyGoToTheGroupDirectory) {
  Base();
  LogHandle* h = nullptr;
  ASSERT_EQ(VX_LogInicializa(&h), VX_SUCCESS);
  DefinicaoLog d = Definicao();
  ASSERT_EQ(VX_LogDefine(h, &d, sizeof d), VX_SUCCESS);
  for (const char* emp : {"EMPRESA1", "EMPRESA2"}) {
    Registro r = NovoRegistro(emp, emp, nullptr);
    char nsu[7] = "";
    ASSERT_EQ(VX_LogInsereCacheV(h, emp, nullptr, r.b, nullptr, "0305", 0, LOG_DEST_NSU_Z, nsu, 0),
              VX_SUCCESS);
    EXPECT_STREQ(nsu, "050001");
  }
  std::string grupo = raiz_->Le("log/grupos/GRP001/LOG_0305.263");
  ASSERT_EQ(grupo.size(), 2u * kPrincipal);
  EXPECT_EQ(grupo.substr(kPrincipal, 8), "EMPRESA1");
  std::string plano = raiz_->Le("log/LOG_0305.dat");
  ASSERT_EQ(plano.size(), 2u * kPrincipal);
  EXPECT_EQ(plano.substr(kPrincipal, 8), "EMPRESA2");
  Registro lido{};
  EXPECT_EQ(VX_LogLeCache(h, "EMPRESA1", nullptr, lido.b, nullptr, "050001", "0305"), VX_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(lido.b), "EMPRESA1");
  VX_LogFinaliza(h);
}

// The group switch decides only where a day's first file is created: once a
// grouped company's file exists in the group directory, a handle that works
// with the switch off (another process, or this one after a restart) still
// finds it, so the day's numbering goes on from its last slot.
TEST_F(GrupoPadrao, SwitchOffStillFindsTheDaysGroupFile) {
  Base();
  DefinicaoLog d = Definicao();
  LogHandle* antes = nullptr;
  ASSERT_EQ(VX_LogInicializa(&antes), VX_SUCCESS);
  ASSERT_EQ(VX_LogDefine(antes, &d, sizeof d), VX_SUCCESS);
  std::vector<std::string> nsus;
  for (const char* carga : {"primeira", "segunda"}) {
    Registro r = NovoRegistro("EMPRESA1", carga, nullptr);
    char nsu[7] = "";
    ASSERT_EQ(VX_LogInsereCacheV(antes, "EMPRESA1", nullptr, r.b, nullptr, "0305", 0, LOG_DEST_NSU_Z, nsu, 0),
              VX_SUCCESS);
    nsus.push_back(nsu);
  }
  raiz_->Escreve("config/conflog.ini", "[LogFlex]\r\nHabilitaModoTronco=0\r\n");
  LogHandle* depois = nullptr;
  ASSERT_EQ(VX_LogInicializa(&depois), VX_SUCCESS);
  ASSERT_EQ(VX_LogDefine(depois, &d, sizeof d), VX_SUCCESS);
  Registro r = NovoRegistro("EMPRESA1", "terceira", nullptr);
  char nsu[7] = "";
  ASSERT_EQ(VX_LogInsereCacheV(depois, "EMPRESA1", nullptr, r.b, nullptr, "0305", 0, LOG_DEST_NSU_Z, nsu, 0),
            VX_SUCCESS);
  nsus.push_back(nsu);
  EXPECT_EQ(nsus, (std::vector<std::string>{"050001", "050002", "050003"}));
  EXPECT_EQ(raiz_->Le("log/grupos/GRP001/LOG_0305.263").size(), 4u * kPrincipal);
  EXPECT_NE(access("log/LOG_0305.dat", F_OK), 0) << "no flat file for the company";
  const char* cargas[] = {"primeira", "segunda", "terceira"};
  for (size_t i = 0; i < nsus.size(); ++i) {
    Registro lido{};
    EXPECT_EQ(VX_LogLeCache(depois, "EMPRESA1", nullptr, lido.b, nullptr, nsus[i].c_str(), "0305"), VX_SUCCESS)
        << nsus[i];
    EXPECT_STREQ(reinterpret_cast<char*>(lido.b), cargas[i]);
  }
  VX_LogFinaliza(antes);
  VX_LogFinaliza(depois);
}

}  // namespace
