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

#include "desenho_qt.h"
#include "formulario_teste.h"
#include "vcl/plataforma_qt.h"
#include "visoes_qt.h"

namespace {

using namespace vcl;

const auto* g_ambiente = ::testing::AddGlobalTestEnvironment(new qt::teste::AmbienteQt("plugin_formulario_qt_test"));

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

TEST_F(FormularioQt, WindowShowsTheDesignedLayoutAndEveryCaptionFits) {
  ASSERT_EQ(Caixa().Text(), "EMPRESA1");
  ASSERT_EQ(Edit().Text(), "123456789012345");
  // Kept beside the test program as the artefact of the run.
  qt::teste::ControlesPorNome info;
  ASSERT_NO_FATAL_FAILURE(qt::teste::Captura(*form_, "formulario_estabelecimento.png", 757, 373, info));
  const qt::teste::Desenho desenho[] = {
      {"ComboBoxEmpresa", 11, 27, 86}, {"EditCodigoEstab", 271, 27, 130}, {"BitBtnSalvar", 476, 304, 75},
      {"BitBtnCancelar", 565, 304, 75}, {"BitBtnRetornar", 655, 304, 75}, {"BitBtnExcluir", 11, 304, 75},
      {"Label2", 11, 11, 0},          {"Label1", 128, 30, 0},
  };
  qt::teste::ConfereLugares(info, desenho, "ComboBoxEmpresa", 757, 373);
  EXPECT_FALSE(info["GroupBoxEmpresa"].visivel);
  qt::teste::ConfereLegendas(info);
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
  QTest::keyClicks(codigo, "9&");  // '&' is refused: it would end the host's form field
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
