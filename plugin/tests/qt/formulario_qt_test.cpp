// The establishment form in a Qt window on the offscreen platform: the
// company box, the code box and the four buttons at their designed places,
// no label over another control, every caption inside its control (widget
// geometry and font metrics), the PNG kept as a test artefact; and a
// person's typing and clicks in the window reaching the form's handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <map>

#include "formulario_teste.h"
#include "vcl/plataforma_qt.h"
#include "visoes_qt.h"

namespace {

using namespace vcl;

int g_argc = 1;
char g_arg0[] = "plugin_formulario_qt_test";
char* g_argv[] = {g_arg0, nullptr};

class AmbienteQt : public ::testing::Environment {
 public:
  void SetUp() override { sessao_ = std::make_unique<qt::Sessao>(g_argc, g_argv, true); }
  void TearDown() override { sessao_.reset(); }

 private:
  std::unique_ptr<qt::Sessao> sessao_;
};
const auto* g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteQt);

class FormularioQt : public FormularioTeste {
 protected:
  void SetUp() override {
    FormularioTeste::SetUp();
    // The Qt session answers boxes with real windows: the script answers
    // them here, as nobody could click them.
    DefineServicoDialogo(&DialogoHeadless());
    Multi();
    Empresa("EMPRESA1", "123456789012345");
    Empresa("EMPRESA2", "NVK2");
    Empresa("OUTRA003");
    Abre();
  }
  void TearDown() override {
    FormularioTeste::TearDown();
    DefineServicoDialogo(nullptr);
  }
  QWidget* Visao(TControl& c) { return qt::PlataformaQtAtual()->Visao(c); }
};

bool Sobrepoe(const qt::InfoControle& a, const qt::InfoControle& b) {
  return a.x < b.x + b.largura && b.x < a.x + a.largura && a.y < b.y + b.altura && b.y < a.y + a.altura;
}

bool TamanhoPng(const std::string& arquivo, uint32_t& w, uint32_t& h) {
  std::ifstream f(arquivo, std::ios::binary);
  unsigned char b[24] = {};
  if (!f.read(reinterpret_cast<char*>(b), sizeof b)) return false;
  if (b[0] != 0x89 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return false;
  w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
  return true;
}

TEST_F(FormularioQt, WindowShowsTheDesignedLayoutAndEveryCaptionFits) {
  ASSERT_EQ(Caixa().Text(), "EMPRESA1");
  ASSERT_EQ(Edit().Text(), "123456789012345");
  // Kept beside the test program as the artefact of the run.
  const std::string png = "formulario_estabelecimento.png";
  ASSERT_TRUE(qt::CapturaTela(*form_, png));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(TamanhoPng(png, w, h));
  EXPECT_EQ(w, 757u);
  EXPECT_EQ(h, 373u);

  std::map<std::string, qt::InfoControle> info;
  for (auto& i : qt::Controles(*form_)) info[i.nome] = i;
  struct Posicao {
    const char* nome;
    int x, y, largura;
  } posicoes[] = {
      {"ComboBoxEmpresa", 11, 27, 86}, {"EditCodigoEstab", 271, 27, 130}, {"BitBtnSalvar", 476, 304, 75},
      {"BitBtnCancelar", 565, 304, 75}, {"BitBtnRetornar", 655, 304, 75}, {"BitBtnExcluir", 11, 304, 75},
      {"Label2", 11, 11, 0},          {"Label1", 128, 30, 0},
  };
  ASSERT_EQ(info.count("ComboBoxEmpresa"), 1u);
  // Positions are on the page: all controls shift alike by its origin.
  const int ox = info["ComboBoxEmpresa"].x - 11, oy = info["ComboBoxEmpresa"].y - 27;
  EXPECT_GE(ox, 0);
  EXPECT_LE(oy, 8) << "no tab row above the page";
  for (const Posicao& p : posicoes) {
    SCOPED_TRACE(p.nome);
    ASSERT_EQ(info.count(p.nome), 1u);
    const auto& i = info[p.nome];
    EXPECT_TRUE(i.visivel);
    EXPECT_EQ(i.x, p.x + ox);
    EXPECT_EQ(i.y, p.y + oy);
    if (p.largura) {
      EXPECT_EQ(i.largura, p.largura);
    }
    EXPECT_LE(i.x + i.largura, 757);
    EXPECT_LE(i.y + i.altura, 373);
    EXPECT_EQ(i.fonte, "Liberation Sans");
    EXPECT_EQ(i.pixelsFonte, 11) << "Arial 8 points at 96 dpi";
  }
  EXPECT_FALSE(info["GroupBoxEmpresa"].visivel);

  for (auto& [nome, a] : info) {
    if (!a.visivel) continue;
    if (a.classe == "TLabel") {
      for (auto& [outro, b] : info) {
        if (outro == nome || !b.visivel || b.classe == "TPageControl" || b.classe == "TTabSheet") continue;
        EXPECT_FALSE(Sobrepoe(a, b)) << nome << " overlaps " << outro;
      }
    }
    if (!a.texto.empty()) {
      EXPECT_LE(a.larguraTexto, a.larguraDisponivel) << nome << ": \"" << a.texto << "\"";
    }
  }
  EXPECT_EQ(info["Label1"].texto, "C\xC3\xB3" "digo de Estabelecimento:");
  EXPECT_EQ(info["BitBtnRetornar"].texto, "Retornar");
  // The longest company code and the longest establishment code fit too.
  EXPECT_EQ(info["ComboBoxEmpresa"].texto, "EMPRESA1");
  EXPECT_EQ(info["EditCodigoEstab"].texto, "123456789012345");
}

TEST_F(FormularioQt, TypingAndClickingInTheWindowRunTheFormsHandlers) {
  auto* combo = qobject_cast<QComboBox*>(Visao(Caixa()));
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(Caixa().Focused());
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "emp");
  Processa();
  EXPECT_EQ(Caixa().Text(), "emp");
  EXPECT_EQ(Itens(), (std::vector<std::string>{"EMPRESA1", "EMPRESA2"}));
  EXPECT_FALSE(Visao(Edit())->isEnabled()) << "the window shows the code box disabled";

  QTest::keyClicks(combo->lineEdit(), "resa2");
  Processa();
  EXPECT_EQ(Caixa().Text(), "EMPRESA2");
  auto* codigo = qobject_cast<QLineEdit*>(Visao(Edit()));
  ASSERT_NE(codigo, nullptr);
  EXPECT_EQ(codigo->text(), QStringLiteral("NVK2"));
  ASSERT_TRUE(codigo->isEnabled());

  QTest::mouseClick(codigo, Qt::LeftButton);
  QTest::keyClick(codigo, Qt::Key_End);
  QTest::keyClicks(codigo, "9-");
  Processa();
  EXPECT_EQ(Edit().Text(), "NVK29");
  EXPECT_TRUE(form_->Modificado());
  auto* salvar = qobject_cast<QPushButton*>(Visao(*form_->BitBtnSalvar));
  ASSERT_TRUE(salvar->isEnabled());
  QTest::mouseClick(salvar, Qt::LeftButton);
  Processa();
  EXPECT_EQ(Codigo("EMPRESA2"), "NVK29");
  EXPECT_FALSE(salvar->isEnabled());
}

}  // namespace
