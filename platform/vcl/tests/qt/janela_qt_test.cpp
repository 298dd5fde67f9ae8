// The Qt back end with the offscreen platform: a form laid out like the
// establishment form is drawn with the layout's font, its labels overlap no
// other control, every caption fits its control, a PNG is kept as an
// artefact; a person's keys and clicks reach the components' events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>

#include "desenho_qt.h"
#include "vcl/plataforma_qt.h"
#include "vcl/vcl.h"
#include "visoes_qt.h"

namespace vcl {
namespace {

using qt::teste::Desenho;

// Runs during static initialization, before main, so the session exists before the first test;
// gtest takes ownership of the environment.
const auto* g_ambiente = ::testing::AddGlobalTestEnvironment(new qt::teste::AmbienteQt("vcl_janela_qt_test"));

// The establishment form's controls (positions on the page).
const Desenho kControles[] = {
    {"Label2", 11, 11, 0, "Empresa"},
    {"ComboBoxEmpresa", 11, 27, 86, "EMPRESA1"},
    {"Label1", 128, 30, 0, "C\xF3" "digo de Estabelecimento:"},
    {"EditCodigoEstab", 271, 27, 130, "123456789012345"},
    {"BitBtnSalvar", 476, 304, 75, "&Salvar"},
    {"BitBtnCancelar", 565, 304, 75, "&Cancelar"},
    {"BitBtnRetornar", 655, 304, 75, "&Retornar"},
    {"BitBtnExcluir", 11, 304, 75, "&Excluir"},
};

// Each test builds the whole form anew, and it is destroyed with the fixture.
class JanelaQt : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetName("FormEstabelecimento");
    form.SetCaption("Estabelecimento");
    form.SetClientWidth(757);
    form.SetClientHeight(373);
    // The captures expect this Arial 8 to be drawn as Liberation Sans at 11 pixels.
    form.SetFont(TFont{"Arial", 8, clWindowText});
    auto* pc = new TPageControl(&form);
    pc->SetName("PageControlEstab");
    pc->SetParent(&form);
    pc->SetAlign(alClient);
    auto* pagina = new TTabSheet(&form);
    pagina->SetName("TabSheet1");
    pagina->SetPageControl(pc);
    // With its only tab hidden, the page has no tab row, so ConfereLugares's origin y stays at 8
    // or less.
    pagina->SetTabVisible(false);
    // The group box over Label2, hidden as outside group mode.
    auto* grupo = new TGroupBox(&form);
    grupo->SetName("GroupBoxEmpresa");
    grupo->SetParent(pagina);
    grupo->SetBounds(11, 1, 158, 25);
    grupo->SetVisible(false);
    // The class comes from the name's prefix: Label→TLabel, Combo→TComboBox (kept in empresa),
    // Edit→TEdit (kept in codigo), and anything else→TBitBtn.
    for (const Desenho& d : kControles) {
      std::string nome = d.nome;
      TControl* c;
      if (nome.rfind("Label", 0) == 0) c = new TLabel(&form);
      else if (nome.rfind("Combo", 0) == 0) c = empresa = new TComboBox(&form);
      else if (nome.rfind("Edit", 0) == 0) c = codigo = new TEdit(&form);
      else c = new TBitBtn(&form);
      c->SetName(nome);
      c->SetParent(pagina);
      // A designed width of 0 keeps the control's own width; the height is always its own.
      c->SetBounds(d.x, d.y, d.largura ? d.largura : c->Width(), c->Height());
      // Captions are given as Windows-1252 bytes; Label1's "\xF3" has to reach Qt as UTF-8.
      c->SetCaption(d.texto);
      if (auto* b = dynamic_cast<TBitBtn*>(c)) {
        // Every button is anchored right and bottom here; Excluir is switched to left and bottom
        // afterwards.
        b->SetAnchors(akRight | akBottom);
        b->OnClick = [this](TComponent* s) { log.push_back("click " + s->Name()); };
        botoes[nome] = b;
      }
    }
    // Cancel makes Escape press Retornar.
    botoes["BitBtnRetornar"]->Cancel = true;
    botoes["BitBtnExcluir"]->SetAnchors(akLeft | akBottom);
    empresa->SetMaxLength(8);
    codigo->SetMaxLength(15);
    empresa->Items().Assign({"EMPRESA1", "EMPRESA2", "OUTRA003"});
    // Shown last, after everything is built; Show focuses empresa, the first control in tab order,
    // which the key test asserts.
    form.Show();
  }

  // Looks up the Qt widget the current back end created for a component.
  QWidget* Visao(TControl& c) { return qt::PlataformaQtAtual()->Visao(c); }

  TForm form{nullptr};
  TComboBox* empresa = nullptr;
  TEdit* codigo = nullptr;
  std::map<std::string, TBitBtn*> botoes;
  std::vector<std::string> log;
};

TEST_F(JanelaQt, EstablishmentLayoutHoldsWithTheDesignFont) {
  qt::teste::ControlesPorNome info;
  // Stops the test if Captura's assertions failed, so no checks run on an empty info.
  ASSERT_NO_FATAL_FAILURE(qt::teste::Captura(form, "estabelecimento.png", 757, 373, info));
  EXPECT_FALSE(info["GroupBoxEmpresa"].visivel);

  const qt::teste::Origem origem = qt::teste::ConfereLugares(info, kControles, "ComboBoxEmpresa", 757, 373);
  EXPECT_GE(origem.y, 0);

  // Labels are sized to their text; none overlaps another control, and
  // every caption fits the room its control gives it.
  for (auto& [nome, a] : info) {
    if (!a.visivel || a.classe != "TLabel") continue;
    // A label's width may exceed its text width by at most 2 pixels.
    EXPECT_GE(a.largura, a.larguraTexto) << nome << " is sized to its text";
    EXPECT_LE(a.largura, a.larguraTexto + 2) << nome << " is sized to its text";
  }
  qt::teste::ConfereLegendas(info);
  // 0xF3 in Windows-1252 is U+00F3, which becomes the UTF-8 bytes C3 B3.
  EXPECT_EQ(info["Label1"].texto, "C\xC3\xB3" "digo de Estabelecimento:") << "converted from Windows-1252";
  // The '&' only marks the accelerator and is not drawn.
  EXPECT_EQ(info["BitBtnSalvar"].texto, "Salvar");
}

TEST_F(JanelaQt, ResizingTheWindowMovesTheAnchoredButtons) {
  // Growing the window by 100×40 must move the anchored buttons just as in the headless test:
  // Salvar to 576,344.
  Visao(form)->resize(857, 413);
  // Delivers the resize to the components before the checks run.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Width(), 857);
  EXPECT_EQ(botoes["BitBtnSalvar"]->Left(), 576);
  EXPECT_EQ(botoes["BitBtnExcluir"]->Left(), 11);
  QWidget* salvar = Visao(*botoes["BitBtnSalvar"]);
  EXPECT_EQ(salvar->geometry(), QRect(576, 344, 75, 25));
}

TEST_F(JanelaQt, KeysTypedInTheWindowGoThroughTheComponentsEvents) {
  // Only ASCII letters, digits and backspace pass; any other character becomes 0, which refuses
  // it.
  empresa->OnKeyPress = [](TComponent*, char& k) {
    if (!((k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9') || k == '\b')) k = 0;
  };
  std::vector<std::string> mudancas;
  empresa->OnChange = [&](TComponent*) { mudancas.push_back(empresa->Text()); };
  auto* combo = qobject_cast<QComboBox*>(Visao(*empresa));
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(empresa->Focused());
  empresa->SetText("");
  QTest::keyClicks(combo->lineEdit(), "a-b");  // '-' refused by the filter
  // ç is outside the filter's ranges, so it is refused as well and the text stays "ab".
  QTest::sendKeyEvent(QTest::Click, combo->lineEdit(), Qt::Key_Ccedilla, QStringLiteral("\u00E7"), Qt::NoModifier);
  EXPECT_EQ(empresa->Text(), "ab");
  EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("ab")) << "the window shows the component's text";
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 2);
  // OnChange fires once for each accepted character.
  EXPECT_EQ(mudancas, (std::vector<std::string>{"a", "ab"}));

  // MaxLength holds in the window too; the caret set with the mouse counts.
  QTest::keyClicks(combo->lineEdit(), "cdefghijk");
  // MaxLength 8 keeps "ab" plus the first six of "cdefghijk".
  EXPECT_EQ(empresa->Text(), "abcdefgh");
  combo->lineEdit()->setCursorPosition(1);  // as a click inside the text
  QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
  // With the caret at 1, Backspace deletes the 'a' before it.
  EXPECT_EQ(empresa->Text(), "bcdefgh");

  // Escape presses Retornar, the cancel button; Tab moves to the code box.
  QTest::keyClick(combo->lineEdit(), Qt::Key_Escape);
  // Escape clicks only the Cancel button and leaves the text unchanged.
  EXPECT_EQ(log, (std::vector<std::string>{"click BitBtnRetornar"}));
  QTest::keyClick(combo->lineEdit(), Qt::Key_Tab);
  EXPECT_TRUE(codigo->Focused());
  // The Qt focus widget must follow the component's focus.
  EXPECT_EQ(Visao(form)->focusWidget(), Visao(*codigo));
}

TEST_F(JanelaQt, TheDropDownListOpensAndClosesThroughTheComponent) {
  std::vector<std::string> eventos;
  empresa->OnChange = [&](TComponent*) { eventos.push_back("change " + empresa->Text()); };
  empresa->OnDropDown = [&](TComponent*) { eventos.push_back("dropdown"); };
  empresa->OnCloseUp = [&](TComponent*) { eventos.push_back("closeup"); };
  auto* combo = qobject_cast<QComboBox*>(Visao(*empresa));
  combo->showPopup();  // what a click on the arrow does
  EXPECT_TRUE(empresa->DroppedDown());
  EXPECT_TRUE(combo->view()->isVisible());
  // The text was "EMPRESA1", so Down in the list moves to EMPRESA2.
  QTest::keyClick(combo->view(), Qt::Key_Down);  // keys in the open list reach the box: the next item
  QTest::keyClick(combo->view(), Qt::Key_Return);
  EXPECT_FALSE(empresa->DroppedDown());
  EXPECT_FALSE(combo->view()->isVisible());
  // The change is reported while the list is still open, and the close-up comes after it.
  EXPECT_EQ(eventos, (std::vector<std::string>{"dropdown", "change EMPRESA2", "closeup"}));
  EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("EMPRESA2"));
}

TEST_F(JanelaQt, ClickingAButtonMovesTheFocusFirstAndADisabledOneIgnoresIt) {
  codigo->SetFocus();
  // Set after SetFocus, so only the exit caused by the click is logged.
  codigo->OnExit = [this](TComponent*) { log.push_back("exit codigo"); };
  auto* cancelar = qobject_cast<QPushButton*>(Visao(*botoes["BitBtnCancelar"]));
  QTest::mouseClick(cancelar, Qt::LeftButton);
  // The click first takes the focus away, so codigo's OnExit runs before the button's OnClick.
  EXPECT_EQ(log, (std::vector<std::string>{"exit codigo", "click BitBtnCancelar"}));
  log.clear();
  // Disabling the component disables its widget, and the click produces nothing.
  botoes["BitBtnSalvar"]->SetEnabled(false);
  auto* salvar = qobject_cast<QPushButton*>(Visao(*botoes["BitBtnSalvar"]));
  EXPECT_FALSE(salvar->isEnabled());
  QTest::mouseClick(salvar, Qt::LeftButton);
  EXPECT_TRUE(log.empty());
}

TEST_F(JanelaQt, ControlsCreatedOrDestroyedAfterShowingFollowInTheWindow) {
  // A control created after Show must get its widget straight away.
  auto* extra = new TLabel(&form);
  extra->SetParent(empresa->Parent());
  extra->SetCaption("Novo");
  QWidget* v = Visao(*extra);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->isVisibleTo(Visao(form)));
  // QPointer becomes null once the widget is destroyed, which proves that deleting the component
  // destroyed it.
  QPointer<QWidget> guarda(v);
  delete extra;
  EXPECT_TRUE(guarda.isNull());
  // Close hides the Qt window.
  form.Close();
  EXPECT_FALSE(Visao(form)->isVisible());
}

}  // namespace
}  // namespace vcl
