// Input as the establishment form meets it: keys through OnKeyDown and
// OnKeyPress, editing and its limits, the drop-down list, Escape and the
// cancel button, disabled controls, tab order, focus events, radio buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/vcl.h"

namespace vcl {
namespace {

// A small form laid out like the establishment form.
class Tela : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetClientWidth(757);
    form.SetClientHeight(373);
    pc = Novo<TPageControl>(&form);
    pc->SetAlign(alClient);
    pagina = new TTabSheet(&form);
    pagina->SetPageControl(pc);
    empresa = Novo<TComboBox>(pagina, 11, 27, 86);
    empresa->SetMaxLength(8);
    codigo = Novo<TEdit>(pagina, 271, 27, 130);
    codigo->SetMaxLength(15);
    salvar = Novo<TBitBtn>(pagina, 476, 304);
    cancelar = Novo<TBitBtn>(pagina, 565, 304);
    retornar = Novo<TBitBtn>(pagina, 655, 304);
    retornar->Cancel = true;
    excluir = Novo<TBitBtn>(pagina, 11, 304);
    empresa->Items().Assign({"ABCD0001", "abxy0002", "ZZZZ0003"});
    for (auto* b : {salvar, cancelar, retornar, excluir}) {
      b->OnClick = [this](TComponent* s) { log.push_back("click " + s->Name()); };
    }
    for (TWinControl* w : std::initializer_list<TWinControl*>{empresa, codigo, salvar}) {
      w->OnEnter = [this](TComponent* s) { log.push_back("enter " + s->Name()); };
      w->OnExit = [this](TComponent* s) { log.push_back("exit " + s->Name()); };
    }
    empresa->OnChange = [this](TComponent*) { log.push_back("change " + empresa->Text()); };
    empresa->OnCloseUp = [this](TComponent*) { log.push_back("closeup"); };
    form.Show();
    log.clear();
  }

  template <class T>
  T* Novo(TWinControl* pai, int x = 0, int y = 0, int w = 75) {
    auto* c = new T(&form);
    c->SetParent(pai);
    c->SetBounds(x, y, w, c->Height());
    c->SetName(std::string(c->ClassName()) + std::to_string(form.ComponentCount()));
    return c;
  }

  TForm form{nullptr};
  TPageControl* pc;
  TTabSheet* pagina;
  TComboBox* empresa;
  TEdit* codigo;
  TBitBtn *salvar, *cancelar, *retornar, *excluir;
  std::vector<std::string> log;
};

TEST_F(Tela, ShowingFocusesTheFirstControlInTabOrder) {
  EXPECT_TRUE(empresa->Focused());
  EXPECT_EQ(form.ActiveControl(), empresa);
}

TEST_F(Tela, KeyPressFilterRefusesOrReplacesCharacters) {
  empresa->OnKeyPress = [](TComponent*, char& k) {
    if (k == '-') k = 0;                 // refused
    if (k == 'x') k = 'X';               // replaced
  };
  form.Digita("a-bx");
  EXPECT_EQ(empresa->Text(), "abX");
  EXPECT_EQ(empresa->SelStart(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"change a", "change ab", "change abX"}));
}

TEST_F(Tela, TypingStopsAtMaxLengthWithABeepButCodeIsNotCut) {
  int bipes = DialogoHeadless().bipes;
  form.Digita("123456789");
  EXPECT_EQ(empresa->Text(), "12345678");
  EXPECT_EQ(DialogoHeadless().bipes, bipes + 1);
  empresa->SetText("0123456789");
  EXPECT_EQ(empresa->Text(), "0123456789");
  // Typing over a selection replaces it within the limit.
  empresa->SetText("1234567");
  empresa->SetSelStart(2);
  empresa->SetSelLength(3);
  form.Digita("ab");
  EXPECT_EQ(empresa->Text(), "12ab67");
  EXPECT_EQ(empresa->SelStart(), 4);
}

TEST_F(Tela, KeyDownCanConsumeOrReplaceAKey) {
  std::vector<Word> vistas;
  empresa->OnKeyDown = [&](TComponent*, Word& k, TShiftState s) {
    vistas.push_back(k);
    if (k == VK_F4) {  // as the form: clear the box, open the list, consume
      empresa->SetText("");
      empresa->SetDroppedDown(true);
      k = 0;
    }
    if (k == VK_UP) k = VK_DOWN;
  };
  empresa->SetText("ABCD0001");
  form.PressionaTecla(VK_F4);
  EXPECT_TRUE(empresa->DroppedDown()) << "the box's own F4 (close) did not run";
  EXPECT_EQ(empresa->Text(), "");
  form.PressionaTecla(VK_ESCAPE);
  EXPECT_FALSE(empresa->DroppedDown());

  empresa->SetText("ABCD0001");
  form.PressionaTecla(VK_UP);  // replaced by Down: the next item
  EXPECT_EQ(empresa->Text(), "abxy0002");
  EXPECT_EQ(vistas, (std::vector<Word>{VK_F4, VK_ESCAPE, VK_UP}));
}

TEST_F(Tela, AConsumedKeyDownStillDeliversItsCharacterToKeyPress) {
  // The platform queues the character before the key-down runs: a filter
  // of characters has to be in OnKeyPress. Ctrl+V types #22, which pastes.
  DefineTextoAreaTransferencia("COLADO99");
  std::vector<int> caracteres;
  empresa->OnKeyDown = [](TComponent*, Word& k, TShiftState s) {
    if (k == 'V' && (s & ssCtrl)) k = 0;
  };
  empresa->OnKeyPress = [&](TComponent*, char& k) { caracteres.push_back(k); };
  form.PressionaTecla('V', ssCtrl);
  EXPECT_EQ(caracteres, (std::vector<int>{0x16}));
  EXPECT_EQ(empresa->Text(), "COLADO99");

  // With the filter refusing it, nothing is pasted.
  empresa->SetText("");
  empresa->OnKeyPress = [](TComponent*, char& k) { if (k == 0x16) k = 0; };
  form.PressionaTecla('V', ssCtrl);
  EXPECT_EQ(empresa->Text(), "");
  // Shift+Insert pastes through the key-down, never as a character.
  form.PressionaTecla(VK_INSERT, ssShift);
  EXPECT_EQ(empresa->Text(), "COLADO99");
}

TEST_F(Tela, EditingKeys) {
  codigo->SetFocus();
  form.Digita("abcdef");
  form.PressionaTecla(VK_LEFT);
  form.PressionaTecla(VK_LEFT);
  form.PressionaTecla(VK_BACK);
  EXPECT_EQ(codigo->Text(), "abcef");
  form.PressionaTecla(VK_DELETE);
  EXPECT_EQ(codigo->Text(), "abcf");
  form.PressionaTecla(VK_HOME);
  form.Digita("Z");
  EXPECT_EQ(codigo->Text(), "Zabcf");
  form.PressionaTecla(VK_END);
  form.PressionaTecla(VK_BACK);
  EXPECT_EQ(codigo->Text(), "Zabc");
  form.PressionaTecla(VK_RETURN);  // no default button: types nothing
  EXPECT_EQ(codigo->Text(), "Zabc");
}

TEST_F(Tela, CodeSetTextFiresOnChangeOnlyForTheEditBox) {
  int mudancasCodigo = 0;
  codigo->OnChange = [&](TComponent*) { ++mudancasCodigo; };
  codigo->SetText("123");
  codigo->SetText("123");  // unchanged: nothing
  empresa->SetText("ABCD0001");
  empresa->SetItemIndex(2);
  EXPECT_EQ(mudancasCodigo, 1);
  EXPECT_TRUE(log.empty()) << "the drop-down list's text set by code fires nothing";
  EXPECT_EQ(empresa->Text(), "ZZZZ0003");
  EXPECT_EQ(empresa->ItemIndex(), 2);
  // Clearing the items clears the text too, silently.
  empresa->Items().Clear();
  EXPECT_EQ(empresa->Text(), "");
  EXPECT_EQ(empresa->ItemIndex(), -1);
  EXPECT_TRUE(log.empty());
}

TEST_F(Tela, PickingFromTheListChangesThenClosesUp) {
  empresa->ClicaSeta();
  ASSERT_TRUE(empresa->DroppedDown());
  empresa->EscolheItem(1);
  EXPECT_EQ(log, (std::vector<std::string>{"change abxy0002", "closeup"}));
  EXPECT_FALSE(empresa->DroppedDown());
  EXPECT_EQ(empresa->SelLength(), 8) << "the picked text is selected";
  empresa->EscolheItem(0);  // the list is closed: no pick
  EXPECT_EQ(empresa->Text(), "abxy0002");
  // Closing by code runs OnCloseUp too; closing a closed list does not.
  log.clear();
  empresa->SetDroppedDown(true);
  empresa->SetDroppedDown(false);
  empresa->SetDroppedDown(false);
  EXPECT_EQ(log, (std::vector<std::string>{"closeup"}));
}

TEST_F(Tela, EscapePressesTheCancelButtonWithoutMovingTheFocus) {
  form.PressionaTecla(VK_ESCAPE);
  EXPECT_EQ(log, (std::vector<std::string>{"click " + retornar->Name()}));
  EXPECT_TRUE(empresa->Focused());

  // With the list open, Escape closes it instead.
  log.clear();
  empresa->SetDroppedDown(true);
  form.PressionaTecla(VK_ESCAPE);
  EXPECT_EQ(log, (std::vector<std::string>{"closeup"}));

  // A disabled cancel button is not pressed: the key goes on to the box.
  log.clear();
  retornar->SetEnabled(false);
  char visto = 0;
  empresa->OnKeyPress = [&](TComponent*, char& k) { visto = k; };
  form.PressionaTecla(VK_ESCAPE);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(visto, '\x1B');
}

TEST_F(Tela, ReturnPressesTheFocusedButtonElseTheDefaultOne) {
  salvar->Default = true;
  form.PressionaTecla(VK_RETURN);
  EXPECT_EQ(log, (std::vector<std::string>{"click " + salvar->Name()}));
  log.clear();
  cancelar->SetFocus();
  log.clear();
  form.PressionaTecla(VK_RETURN);
  form.PressionaTecla(VK_SPACE);
  EXPECT_EQ(log, (std::vector<std::string>{"click " + cancelar->Name(), "click " + cancelar->Name()}));
}

TEST_F(Tela, DisabledControlsIgnoreInput) {
  empresa->SetEnabled(false);
  form.Digita("AB");
  EXPECT_EQ(empresa->Text(), "") << "the focused box was disabled under it";
  EXPECT_FALSE(empresa->SetFocus());
  empresa->ClicaSeta();
  EXPECT_FALSE(empresa->DroppedDown());

  salvar->SetEnabled(false);
  EXPECT_FALSE(salvar->ClicaMouse());
  pagina->SetEnabled(false);  // a disabled parent disables what it holds
  EXPECT_FALSE(excluir->ClicaMouse());
  EXPECT_FALSE(codigo->CanFocus());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.rfind("click", 0) == 0; }), 0);
}

TEST_F(Tela, ClickingMovesTheFocusFirstAndOnExitMayStopTheClick) {
  codigo->OnExit = [this](TComponent*) {
    log.push_back("exit codigo");
    salvar->SetEnabled(false);  // as a handler that finds the data invalid
  };
  codigo->SetFocus();
  log.clear();
  EXPECT_TRUE(cancelar->ClicaMouse());
  EXPECT_EQ(log, (std::vector<std::string>{"exit codigo", "click " + cancelar->Name()}));
  codigo->SetFocus();
  log.clear();
  EXPECT_FALSE(salvar->ClicaMouse()) << "disabled by the OnExit its click caused";
  salvar->SetEnabled(true);
}

TEST_F(Tela, TabFollowsTabOrderSkippingWhatCannotTakeTheFocus) {
  // Creation order gives: empresa, codigo, salvar, cancelar, retornar,
  // excluir. Move Excluir first, as a form may.
  excluir->SetTabOrder(0);
  EXPECT_EQ(excluir->TabOrder(), 0);
  EXPECT_EQ(empresa->TabOrder(), 1);
  cancelar->SetVisible(false);
  codigo->SetEnabled(false);
  std::vector<TWinControl*> visitados;
  for (int i = 0; i < 5; ++i) {
    form.PressionaTecla(VK_TAB);
    visitados.push_back(form.ActiveControl());
  }
  EXPECT_EQ(visitados, (std::vector<TWinControl*>{salvar, retornar, excluir, empresa, salvar}));
  form.PressionaTecla(VK_TAB, ssShift);
  EXPECT_EQ(form.ActiveControl(), empresa);
  // Focus events: leaving runs before entering.
  EXPECT_EQ(log[0], "exit " + empresa->Name());
  EXPECT_EQ(log[1], "enter " + salvar->Name());
}

TEST_F(Tela, RadioButtonsCheckedByCodeRunOnClickAndClearTheirSiblings) {
  auto* grupo = Novo<TGroupBox>(pagina, 11, 1, 158);
  auto* rbEmpresa = Novo<TRadioButton>(grupo);
  auto* rbGrupo = Novo<TRadioButton>(grupo);
  std::vector<std::string> cliques;
  rbEmpresa->OnClick = [&](TComponent*) { cliques.push_back("empresa"); };
  rbGrupo->OnClick = [&](TComponent*) { cliques.push_back("grupo"); };
  rbEmpresa->SetChecked(true);
  rbGrupo->ClicaMouse();
  rbGrupo->ClicaMouse();  // already checked: no click
  EXPECT_EQ(cliques, (std::vector<std::string>{"empresa", "grupo"}));
  EXPECT_FALSE(rbEmpresa->Checked());
  EXPECT_TRUE(rbGrupo->Checked());
  EXPECT_TRUE(rbGrupo->TabStop());
  EXPECT_FALSE(rbEmpresa->TabStop());
}

TEST_F(Tela, KeyPreviewLetsTheFormSeeKeysFirst) {
  form.KeyPreview = true;
  std::vector<std::string> ordem;
  form.OnKeyDown = [&](TComponent*, Word& k, TShiftState) {
    ordem.push_back("form down");
    if (k == VK_DELETE) k = 0;
  };
  form.OnKeyPress = [&](TComponent*, char& c) { ordem.push_back("form press"); };
  empresa->OnKeyDown = [&](TComponent*, Word&, TShiftState) { ordem.push_back("box down"); };
  empresa->OnKeyPress = [&](TComponent*, char&) { ordem.push_back("box press"); };
  form.PressionaTecla('A');
  form.PressionaTecla(VK_DELETE);
  EXPECT_EQ(ordem, (std::vector<std::string>{"form down", "box down", "form press", "box press", "form down"}));
}

TEST_F(Tela, MessageBoxesGoThroughTheDialogServiceAndQueuedCallsSeeTheBox) {
  // A form translates the Yes/No captions of the box about to show, as the
  // establishment form does with its posted message 2049.
  class Form2049 : public TForm {
   public:
    using TForm::TForm;
    void Dispatch(TMessage& m) override {
      CaixaMensagem* c = CaixaAtiva();
      if (m.Msg == 2049 && c && c->titulo == "Configurador Norvask.") c->botoes = {"S\xED", "No"};
    }
  } outro(nullptr);
  auto& d = DialogoHeadless();
  d.caixas.clear();
  d.respostas = {2, 1};
  PostMessage(&outro, 2049);
  EXPECT_EQ(Application().MessageBox("Deseja sair sem salvar as altera\xE7\xF5" "es ?", "Configurador Norvask.",
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
            IDNO);
  EXPECT_EQ(Application().MessageBox("x", "Outro", MB_YESNO), IDYES);
  ASSERT_EQ(d.caixas.size(), 2u);
  EXPECT_EQ(d.caixas[0].botoes, (std::vector<std::string>{"S\xED", "No"}));
  EXPECT_EQ(d.caixas[0].icone, Icone::pergunta);
  EXPECT_EQ(d.caixas[0].padrao, 2);
  EXPECT_EQ(d.caixas[1].botoes, (std::vector<std::string>{"Sim", "N\xE3o"}));
  EXPECT_EQ(CaixaAtiva(), nullptr);

  // A three-button box with its own captions; closed without a button.
  d.respostas = {0};
  EXPECT_EQ(MostraCaixaModal({"Configurador Norvask.", "Qual configura\xE7\xE3o deseja excluir ?", Icone::pergunta,
                              {"Atual", "Todas", "Cancelar"}, 3}),
            0);
  d.respostas = {0};
  EXPECT_EQ(Application().MessageBox("x", "t", MB_OKCANCEL), IDCANCEL);
  d.caixas.clear();
}

}  // namespace
}  // namespace vcl
