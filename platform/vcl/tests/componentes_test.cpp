// Components: ownership and its order, class identity, the class registry,
// posted calls and the modal loop, page controls, anchors, fonts, cursor.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vcl/vcl.h"

namespace vcl {
namespace {

// Records its destruction, so the order can be checked.
class Marcador : public TComponent {
 public:
  // Passing dono to TComponent puts the new marker in its owner's list; the name set here is what
  // the destructor logs.
  Marcador(TComponent* dono, std::vector<std::string>& log, std::string nome)
      : TComponent(dono), log_(log) {
    SetName(std::move(nome));
  }
  // The name is logged in this destructor's body, before the TComponent base destructor runs, so a
  // component is logged before anything it owns: deleting B gives "B" then "B1".
  ~Marcador() override { log_.push_back(Name()); }

 private:
  // Held by reference, so the vector must outlive every marker; the test declares it before the
  // form for that reason.
  std::vector<std::string>& log_;
};

// Expects Components to keep creation order (A, B, C), FindComponent to ignore case and to search
// only direct children (B1 belongs to B), and the form to destroy its remaining children newest
// first.
TEST(Componentes, OwnedListKeepsCreationOrderAndDestroysNewestFirst) {
  std::vector<std::string> log;
  {
    TForm form(nullptr);
    new Marcador(&form, log, "A");
    auto* b = new Marcador(&form, log, "B");
    new Marcador(&form, log, "C");
    new Marcador(b, log, "B1");  // owned by B, not by the form
    ASSERT_EQ(form.ComponentCount(), 3);
    EXPECT_EQ(form.Components(0)->Name(), "A");
    EXPECT_EQ(form.Components(1)->Name(), "B");
    EXPECT_EQ(form.Components(2)->Name(), "C");
    EXPECT_EQ(form.FindComponent("c"), form.Components(2));
    EXPECT_EQ(form.FindComponent("B1"), nullptr);

    // Trace: B logs itself, then destroys B1; the form's list shrinks from A, B, C to A, C, so C
    // moves to index 1.
    delete b;  // leaves its owner's list, taking what it owns along
    EXPECT_EQ(log, (std::vector<std::string>{"B", "B1"}));
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(1)->Name(), "C");
  }
  // When the form goes out of scope, it destroys C before A, after the B and B1 already logged.
  EXPECT_EQ(log, (std::vector<std::string>{"B", "B1", "C", "A"}));
}

TEST(Componentes, ControlsDestroyedWithTheirFormLeaveNoDanglingParentOrFocus) {
  auto* form = new TForm(nullptr);
  auto* grupo = new TGroupBox(form);
  grupo->SetParent(form);
  auto* edit = new TEdit(form);
  edit->SetParent(grupo);
  // solto lives on the stack, so the form must detach it rather than destroy it, or solto would be
  // destroyed twice when the test ends.
  TLabel solto(nullptr);  // owned by the test, parented to the form
  solto.SetParent(grupo);
  form->Show();
  // Show gives the focus to the first control that can take it, which here is edit.
  ASSERT_TRUE(edit->Focused());
  delete edit;
  // Deleting the focused control must clear ActiveControl, so the form keeps no pointer to freed
  // memory.
  EXPECT_EQ(form->ActiveControl(), nullptr);
  EXPECT_EQ(grupo->ControlCount(), 1);
  // Destroying the form destroys grupo, which it owns, and grupo must set solto's parent back to
  // null as it goes.
  delete form;
  EXPECT_EQ(solto.Parent(), nullptr);
}

// ClassName must match exactly, while InheritsFrom ignores case, as "tbutton" shows, and walks the
// whole ancestor chain.
TEST(Componentes, ClassIdentityFollowsTheRuntimesAncestry) {
  TForm form(nullptr);
  struct Caso {
    TComponent* c;
    const char* nome;
    std::vector<const char*> eh, naoEh;
  } casos[] = {
      {new TBitBtn(&form), "TBitBtn", {"TButton", "tbutton", "TButtonControl", "TWinControl", "TControl", "TComponent"}, {"TEdit", "TRadioButton"}},
      {new TRadioButton(&form), "TRadioButton", {"TButtonControl", "TWinControl"}, {"TButton"}},
      {new TEdit(&form), "TEdit", {"TCustomEdit", "TWinControl"}, {"TComboBox"}},
      {new TComboBox(&form), "TComboBox", {"TWinControl"}, {"TEdit", "TCustomEdit"}},
      {new TLabel(&form), "TLabel", {"TControl"}, {"TWinControl"}},
      {new TTabSheet(&form), "TTabSheet", {"TWinControl"}, {"TPageControl"}},
      {&form, "TForm", {"TWinControl"}, {"TLabel"}},
  };
  for (auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_STREQ(k.c->ClassName(), k.nome);
    for (auto* n : k.eh) EXPECT_TRUE(k.c->InheritsFrom(n)) << n;
    for (auto* n : k.naoEh) EXPECT_FALSE(k.c->InheritsFrom(n)) << n;
  }
}

class FormDeTeste : public TForm {
  // The registry test expects this to make ClassName report "TFormDeTeste" and
  // InheritsFrom("TForm") hold.
  VCL_CLASSE(TFormDeTeste, TForm)
 public:
  using TForm::TForm;
  // A copy of each dispatched message, in the order it arrived.
  std::vector<TMessage> recebidas;
  void Dispatch(TMessage& m) override {
    recebidas.push_back(m);
    // Posting from inside Dispatch checks that a call queued during a pass still runs in that same
    // pass.
    if (m.Msg == 1324 && m.WParam == 1) PostMessage(this, 1324, 2);  // queued while running
    // Message 999 makes the modal-loop test call Close from inside the loop.
    if (m.Msg == 999) Close();
  }
};

// Factories with the signature the registry stores; CriaOutro lets the test tell the two
// registrations apart.
TComponent* CriaFormDeTeste(TComponent* dono) { return new FormDeTeste(dono); }
TComponent* CriaOutro(TComponent* dono) { return new TForm(dono); }

TEST(Componentes, RegistryFindsByNameAndRefusesATakenName) {
  ASSERT_TRUE(RegisterClass("TFormDeTeste", CriaFormDeTeste));
  // The names differ only in case, so this counts as a duplicate and is refused.
  EXPECT_FALSE(RegisterClass("TFORMDETESTE", CriaOutro)) << "a taken name, in any case";
  ASSERT_EQ(FindClass("tformdeteste"), CriaFormDeTeste) << "the first registration stands";
  // Calling the factory with a null owner creates an unowned form, so the unique_ptr has to delete
  // it.
  std::unique_ptr<TComponent> c(FindClass("TFormDeTeste")(nullptr));
  EXPECT_STREQ(c->ClassName(), "TFormDeTeste");
  EXPECT_TRUE(c->InheritsFrom("TForm"));
  EXPECT_EQ(FindClass("TOutro"), nullptr);
  UnRegisterClass("TFormDeTeste");
  EXPECT_EQ(FindClass("TFormDeTeste"), nullptr);
  UnRegisterClass("TFormDeTeste");  // not there: nothing happens
  // Unregistering frees the name, so a different factory can now take it.
  EXPECT_TRUE(RegisterClass("TFormDeTeste", CriaOutro)) << "free again after unregistering";
  UnRegisterClass("TFormDeTeste");
}

// Nothing is dispatched at post time; ProcessMessages runs the queue in FIFO order and drops calls
// whose target has been destroyed.
TEST(Componentes, PostedCallsRunInOrderFromTheLoopAndSkipDestroyedTargets) {
  FormDeTeste a(nullptr);
  auto* b = new FormDeTeste(nullptr);
  PostMessage(&a, 1324, 1);
  PostMessage(b, 2049);
  PostMessage(&a, 2049, 0, 7);
  EXPECT_TRUE(a.recebidas.empty()) << "nothing runs before the loop";
  // b is destroyed while its 2049 is still queued, so that call must be discarded and never reach
  // freed memory.
  delete b;
  // Trace: a gets 1324(W=1), then 2049(L=7); dispatching the first queued 1324(W=2), which runs
  // third, so 3 in all.
  Application().ProcessMessages();
  ASSERT_EQ(a.recebidas.size(), 3u);
  EXPECT_EQ(a.recebidas[0].Msg, 1324u);
  EXPECT_EQ(a.recebidas[1].Msg, 2049u);
  EXPECT_EQ(a.recebidas[1].LParam, 7);
  EXPECT_EQ(a.recebidas[2].WParam, 2) << "a call queued while running runs in the same pass";
  EXPECT_EQ(Application().PostadasPendentes(), 0u);
}

TEST(Componentes, CallsPostedFromAnotherThreadRunInOrderOnTheFormsThread) {
  FormDeTeste form(nullptr);
  std::atomic<bool> fim{false};
  std::thread trabalhador([&] {
    // Each post carries its index in WParam, so the receiver can check order.
    for (int i = 0; i < 200; ++i) PostMessage(&form, 5000, i);
    fim = true;
  });
  while (!fim) Application().ExecutaPostadas();  // runs while the other thread posts
  trabalhador.join();
  // A final drain after join picks up any posts made after the loop's last pass.
  Application().ExecutaPostadas();
  ASSERT_EQ(form.recebidas.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(form.recebidas[static_cast<size_t>(i)].WParam, i);
}

TEST(Componentes, ModalLoopRunsQueuedCallsAndEndsOnClose) {
  FormDeTeste form(nullptr);
  int fechamentos = 0;
  // Setting caNone refuses the close; the repost of 999 makes the loop try again later.
  form.OnClose = [&](TComponent*, TCloseAction& acao) {
    // The first close is refused and asks again later; the loop runs on.
    if (++fechamentos == 1) {
      acao = caNone;
      PostMessage(&form, 999);
    }
  };
  // Trace: 999 → Close, refused (1st OnClose), re-queues 999; then 1; then 999 → Close accepted
  // (2nd OnClose), the loop ends. Three dispatches, two closes; a close without a ModalResult
  // yields mrCancel.
  PostMessage(&form, 999);
  PostMessage(&form, 1);
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(fechamentos, 2);
  EXPECT_EQ(form.recebidas.size(), 3u);
  EXPECT_FALSE(form.Visible());

  // Headless, with nothing left to run, the loop gives the form back open.
  EXPECT_EQ(form.ShowModal(), mrNone);
  EXPECT_TRUE(form.Visible());
  TButton ok(&form);
  ok.SetParent(&form);
  ok.ModalResult = mrOk;
  // Clicking a button whose ModalResult is set copies that value to the form.
  ok.ClicaMouse();
  EXPECT_EQ(form.ModalResult(), mrOk);
}

TEST(Componentes, PageControlWithHiddenTabsShowsOnlyTheActivePage) {
  TForm form(nullptr);
  form.SetClientWidth(757);
  form.SetClientHeight(373);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  // alClient makes the page control fill the client area, so its width is 757.
  pc->SetAlign(alClient);
  auto* p1 = new TTabSheet(&form);
  p1->SetPageControl(pc);
  auto* p2 = new TTabSheet(&form);
  p2->SetPageControl(pc);
  auto* e2 = new TEdit(&form);
  e2->SetParent(p2);
  EXPECT_EQ(pc->Width(), 757);
  // The first page added becomes active; only the active page is visible.
  EXPECT_EQ(pc->ActivePage(), p1);
  EXPECT_TRUE(p1->Visible());
  EXPECT_FALSE(p2->Visible());
  // With a tab row the page starts 24 pixels down; with every tab hidden it starts at 4 and loses
  // 8 in height, which is 4 pixels at the top and 4 at the bottom.
  EXPECT_EQ(p1->Top(), 24);

  p1->SetTabVisible(false);
  p2->SetTabVisible(false);
  EXPECT_FALSE(pc->TemAbaVisivel());
  EXPECT_EQ(p1->Top(), 4) << "no tab row once every tab is hidden";
  EXPECT_EQ(p1->Height(), 373 - 8);

  form.Show();
  // A control on a page that is not active cannot take the focus, even after Show.
  EXPECT_FALSE(e2->CanFocus()) << "a control on an inactive page";
  pc->SetActivePageIndex(1);
  EXPECT_TRUE(e2->CanFocus()) << "a hidden tab's page can still be made active";

  // Deleting a page removes it from its page control and renumbers the pages after it.
  delete p1;
  EXPECT_EQ(pc->PageCount(), 1);
  EXPECT_EQ(p2->PageIndex(), 0);
}

TEST(Componentes, AnchorsKeepEdgeDistancesWhenTheFormIsResized) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 757, 373);
  auto* salvar = new TBitBtn(&form);
  salvar->SetParent(&form);
  salvar->SetBounds(476, 304, 75, 25);
  // The form grows by 100×40 (757→857, 373→413); right and bottom anchors keep the edge distances,
  // so Left goes 476→576 and Top goes 304→344.
  salvar->SetAnchors(akRight | akBottom);
  auto* excluir = new TBitBtn(&form);
  excluir->SetParent(&form);
  excluir->SetBounds(11, 304, 75, 25);
  // The left anchor keeps Left at 11; the bottom anchor still moves Top by 40.
  excluir->SetAnchors(akLeft | akBottom);
  auto* largo = new TEdit(&form);
  largo->SetParent(&form);
  largo->SetBounds(10, 10, 100, 21);
  // Anchored on both left and right, the edit stretches by the 100 the form gained (100→200), and
  // its top stays put.
  largo->SetAnchors(akLeft | akTop | akRight);

  form.SetBounds(0, 0, 857, 413);
  EXPECT_EQ(salvar->Left(), 576);
  EXPECT_EQ(salvar->Top(), 344);
  EXPECT_EQ(excluir->Left(), 11);
  EXPECT_EQ(excluir->Top(), 344);
  EXPECT_EQ(largo->Width(), 200);
  EXPECT_EQ(largo->Top(), 10);
}

TEST(Componentes, FontIsInheritedUntilAControlSetsItsOwn) {
  TForm form(nullptr);
  auto* grupo = new TGroupBox(&form);
  grupo->SetParent(&form);
  auto* rotulo = new TLabel(&form);
  rotulo->SetParent(grupo);
  // Neither grupo nor rotulo has a font of its own, so the form's font reaches rotulo through
  // grupo.
  form.SetFont(TFont{"Arial", 8, clWindowText});
  EXPECT_EQ(rotulo->Font().Name, "Arial");
  // Setting a color gives grupo its own font (ParentFont becomes false); its children follow it,
  // but the form is left unchanged.
  grupo->SetFontColor(clGrayText);
  EXPECT_EQ(rotulo->Font().Color, clGrayText) << "children follow the group box";
  EXPECT_EQ(form.Font().Color, clWindowText);
  grupo->SetFontColor(clBlack);
  EXPECT_EQ(rotulo->Font().Color, clBlack);
  EXPECT_FALSE(grupo->ParentFont());
}

// Records what reaches the back end.
class PlataformaEspia : public Plataforma {
 public:
  // Each cursor the back end is asked to show, in order.
  std::vector<int> cursores;
  int mostradas = 0;
  // Counts how many forms are shown on the back end.
  void Mostra(TForm&) override { ++mostradas; }
  void Esconde(TForm&) override {}
  void Mudou(TControl&, Aspecto) override {}
  void Destruido(TControl&) override {}
  void Cursor(int c) override { cursores.push_back(c); }
  void MensagemPostada() override {}
  void ProcessaEventos() override {}
  bool AguardaEventos() override { return false; }
  std::string LeAreaTransferencia() override { return {}; }
  void GravaAreaTransferencia(const std::string&) override {}
};

// The second, identical SetCursor must not reach the back end, so only two cursors are recorded.
TEST(Componentes, ScreenCursorAndShowingReachTheBackEnd) {
  PlataformaEspia espia;
  // The spy stays installed while the form is shown and destroyed, and it is removed before espia
  // goes out of scope.
  DefinePlataforma(&espia);
  Screen().SetCursor(crHourGlass);
  Screen().SetCursor(crHourGlass);
  Screen().SetCursor(crDefault);
  {
    TForm form(nullptr);
    form.Show();
  }
  DefinePlataforma(nullptr);
  EXPECT_EQ(espia.cursores, (std::vector<int>{crHourGlass, crDefault}));
  EXPECT_EQ(espia.mostradas, 1);
  // Screen keeps its own cursor value after the platform has been removed.
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

}  // namespace
}  // namespace vcl
