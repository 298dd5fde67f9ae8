// The plug-in and the module meet only in files: what TZuvanIni writes is
// what the module's INI service reads under the module's own paths, and the
// reverse. This program links both; the plug-in itself never links the
// module's runtime. (The profile library's own tests cover the file format
// line by line; this checks the paths and names the two sides use.)
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Zuvan_ini.h"
#include "formulario_teste.h"
#include "info.h"
#include "instalacao_temporaria.h"
#include "vxpr/vx_inifile.h"

namespace {

namespace fs = std::filesystem;

// The module runs with the switch root as its working directory and names
// its files "/zuvan/./config/...".
class ModuloNaRaiz {
 public:
  explicit ModuloNaRaiz(const std::string& raiz) : antes_(fs::current_path()) { fs::current_path(raiz); }
  ~ModuloNaRaiz() { fs::current_path(antes_); }
  std::string Le(const char* arquivo, const char* secao, const char* chave) const {
    char buf[256] = {};
    VX_InifileGetString(secao, chave, "(nada)", buf, sizeof buf, arquivo);
    return buf;
  }

 private:
  fs::path antes_;
};

TEST(ZuvanIniComModulo, TheModuleReadsTheEstablishmentCodeThePluginWrote) {
  InstalacaoTemporaria inst;
  {
    TZuvanIni ini(inst.Raiz(), "LOJA0001", "Norvask");
    ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", "ABC123"));
    TZuvanIni geral(inst.Raiz(), "", "Norvask");
    ASSERT_TRUE(geral.GravaVar("Geral", "CodigoEstabelecimento", "GLOBAL"));
  }
  ModuloNaRaiz modulo(inst.Raiz());
  EXPECT_EQ(modulo.Le("/zuvan/./config/empresas/LOJA0001/norvask.ini", "Geral", "CodigoEstabelecimento"), "ABC123");
  EXPECT_EQ(modulo.Le("/zuvan/./config/norvask.ini", "Geral", "CodigoEstabelecimento"), "GLOBAL");

  // A change, and then a removal, reach the module's next read.
  TZuvanIni ini(inst.Raiz(), "LOJA0001", "Norvask");
  ASSERT_TRUE(ini.GravaVar("Geral", "CodigoEstabelecimento", "XYZ9"));
  EXPECT_EQ(modulo.Le("/zuvan/./config/empresas/LOJA0001/norvask.ini", "Geral", "CodigoEstabelecimento"), "XYZ9");
  ASSERT_TRUE(ini.RemoveSec("Geral"));
  EXPECT_EQ(modulo.Le("/zuvan/./config/empresas/LOJA0001/norvask.ini", "Geral", "CodigoEstabelecimento"), "(nada)");
}

TEST(ZuvanIniComModulo, ThePluginReadsWhatTheModuleWrote) {
  InstalacaoTemporaria inst;
  fs::create_directories(inst.Raiz() + "/config/empresas/loja0002");
  {
    ModuloNaRaiz modulo(inst.Raiz());
    ASSERT_NE(VX_InifileWriteString("Geral", "CodigoEstabelecimento", "Q 7",
                                    "/zuvan/./config/empresas/loja0002/norvask.ini"),
              0);
    ASSERT_NE(VX_InifileWriteInt("webservice", "versaoconfigurador", 3, "/zuvan/./config/norvask.ini"), 0);
  }
  TZuvanIni ini(inst.Raiz(), "LOJA0002", "Norvask");
  EXPECT_EQ(ini.LeVar("geral", "codigoestabelecimento", ""), "Q 7");
  TZuvanIni geral(inst.Raiz(), "*", "Norvask");
  EXPECT_EQ(geral.LeInt("WebService", "VersaoConfigurador", 0), 3);
}

// A single-company installation: its one company's code, exported,
// imported and removed by the tool, is the one the form shows and saves and
// the one the module reads (its company's own file first, then the
// installation-wide one).
class UmaEmpresa : public FormularioTeste {
 protected:
  std::string CodigoDoModulo() const {
    ModuloNaRaiz modulo(Raiz());
    std::string c = modulo.Le("/zuvan/./config/empresas/00000000/norvask.ini", "Geral", "CodigoEstabelecimento");
    if (c == "(nada)") c = modulo.Le("/zuvan/./config/norvask.ini", "Geral", "CodigoEstabelecimento");
    return c;
  }
  // DadosEmpresa over a buffer holding `entradas` (export: their room); the
  // result, and the entries the buffer holds afterwards.
  int16_t Dados(int16_t operacao, const std::string& entradas, std::string* saida = nullptr) {
    std::vector<char> buffer(entradas.begin(), entradas.end());
    buffer.resize(std::max<size_t>(buffer.size() + 2, 64), '\0');
    TDadosCfg p{};
    p.Operacao = operacao;
    p.Tamanho = static_cast<int32_t>(buffer.size());
    p.Buffer = buffer.data();
    info::DadosEmpresa(p);
    if (saida != nullptr) *saida = buffer.data();
    return p.Resultado;
  }
  std::string Exportado() {
    std::string entrada;
    EXPECT_EQ(Dados(0, "", &entrada), 1);
    return entrada;
  }
};

TEST_F(UmaEmpresa, TheToolTheFormAndTheModuleSeeOneCode) {
  GravaArquivo(Raiz() + "/config/Norvask.ini", "[Geral]\r\nCodigoEstabelecimento=ANTIGO\r\nConexoesHost=4\r\n");
  EXPECT_EQ(Exportado(), "00000000;ANTIGO");

  EXPECT_EQ(Dados(1, "00000000;NOVO1"), 1 + 1);
  EXPECT_EQ(CodigoDoModulo(), "NOVO1");
  EXPECT_EQ(Exportado(), "00000000;NOVO1");
  Abre();
  EXPECT_EQ(Edit().Text(), "NOVO1");

  DigitaCodigo("X");
  Clica(form_->BitBtnSalvar);
  EXPECT_EQ(Exportado(), "00000000;NOVO1X");
  EXPECT_EQ(CodigoDoModulo(), "NOVO1X");

  EXPECT_EQ(Dados(2, ""), 1);
  EXPECT_EQ(CodigoDoModulo(), "(nada)");
  EXPECT_EQ(Exportado(), "00000000;");
  delete form_;
  form_ = nullptr;
  Abre();
  EXPECT_EQ(Edit().Text(), "");
  ModuloNaRaiz modulo(Raiz());
  EXPECT_EQ(modulo.Le("/zuvan/./config/norvask.ini", "Geral", "ConexoesHost"), "4");
}

}  // namespace
