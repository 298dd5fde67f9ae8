// The standard establishment form's own operations: the button-state
// tables, Habilitar's rules per kind of control, and the group steps that a
// derived form switches on with FormUsaGrupos (over a product database made
// by the sqlite3 program).
#include "uFormPadraoCfgEstab.h"

#include <gtest/gtest.h>

#include "banco_temporario.h"
#include "formulario_teste.h"

namespace {

using namespace vcl;
using Lista = std::vector<std::string>;

// Adds nothing to FormularioTeste and only gives these tests their own suite name.
class Padrao : public FormularioTeste {};

// Which of Salvar/Cancelar, Excluir and the company box each operation
// enables, in both kinds of installation.
TEST_F(Padrao, ButtonStateTables) {
  // The base case reaches the base class DadosModificados through a qualified call, which skips
  // virtual dispatch, while derivada goes through normal dispatch on form_. The two differ only in
  // a single installation with m true, where the base version leaves the company box enabled and
  // the derived one turns it off.
  enum Op { base, II, IA, desabilita, derivada };
  struct Caso {
    Op op;
    bool m;
    bool multi;
    // The salvar column is checked against both Salvar and Cancelar, since every operation here
    // sets the two alike.
    bool salvar, excluir, caixa;  // expected enabled after the operation
  } casos[] = {
      {base, true, true, true, false, false},      {base, false, true, false, true, true},
      {base, true, false, true, false, true},      {II, true, true, true, false, true},
      {II, false, true, false, true, true},        {IA, true, true, false, false, false},
      {IA, false, true, true, true, true},         {desabilita, true, true, false, true, true},
      {derivada, true, true, true, false, false},  {derivada, true, false, true, false, false},
      {derivada, false, true, false, true, true},
  };
  // Each case builds a fresh form and deletes it at the end, so no button state or saved
  // configuration carries over to the next case.
  for (const Caso& c : casos) {
    // op prints as its enum number, so op 2 in a failure message is IA.
    SCOPED_TRACE(::testing::Message() << "op " << c.op << " m " << c.m << " multi " << c.multi);
    if (c.multi) Multi();
    Empresa("LOJA0001", "C1");
    Abre();
    // Start from everything enabled, the modified flag opposite to m.
    for (TControl* b : {static_cast<TControl*>(form_->BitBtnSalvar), static_cast<TControl*>(form_->BitBtnCancelar),
                        static_cast<TControl*>(form_->BitBtnExcluir), static_cast<TControl*>(&Caixa())})
      b->SetEnabled(true);
    // Setting the flag to the opposite of m first means that a later match with m shows the
    // operation itself set it. This call applies its own button rules on top of the all-enabled
    // start, which is why the table for DadosModificadosII matches its rows with m false.
    form_->DadosModificadosII(!c.m);
    // Kept for DesabilitaBotoes, which must leave the modified flag exactly as it found it.
    const bool antes = form_->Modificado();
    switch (c.op) {
      case base: form_->TFormPadraoCfgEstab::DadosModificados(c.m); break;
      case II: form_->DadosModificadosII(c.m); break;
      case IA: form_->DadosModificadosIA(c.m); break;
      case desabilita: form_->DesabilitaBotoes(); break;
      case derivada: form_->DadosModificados(c.m); break;
    }
    if (c.op == desabilita)
      EXPECT_EQ(form_->Modificado(), antes);
    else
      EXPECT_EQ(form_->Modificado(), c.m);
    // DesabilitaBotoes has only Salvar, Cancelar and Excluir to check; the company box is not part
    // of its result.
    if (c.op != desabilita) {
      EXPECT_EQ(form_->BitBtnSalvar->Enabled(), c.salvar);
      EXPECT_EQ(form_->BitBtnCancelar->Enabled(), c.salvar);
      EXPECT_EQ(form_->BitBtnExcluir->Enabled(), c.excluir);
      EXPECT_EQ(Caixa().Enabled(), c.caixa);
    } else {
      EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
      EXPECT_FALSE(form_->BitBtnCancelar->Enabled());
      EXPECT_EQ(form_->BitBtnExcluir->Enabled(), c.excluir);
    }
    delete form_;
    form_ = nullptr;
    // Removes the configuration file this case may have written, so the next case's Abre starts
    // without it.
    std::filesystem::remove(Raiz() + "/config/ZuvanCfg.ini");
  }
}

// Disabling the page control turns off ordinary controls but keeps its exceptions. The company box
// and Retornar stay as they are. Label2 follows the company box, not the flag. GroupBoxEmpresa
// stays enabled and only its font turns grey.
TEST_F(Padrao, HabilitarTreatsEachKindOfControlByItsRule) {
  Multi();
  Empresa("LOJA0001", "C1");
  Abre();
  // A combo box placed on the page that is not the company box, so it shows the rule for ordinary
  // controls.
  auto* outra = new TComboBox(form_);
  outra->SetParent(form_->TabSheet1);
  form_->Habilitar(false, form_->PageControlEstab);
  EXPECT_FALSE(outra->Enabled());
  EXPECT_TRUE(Caixa().Enabled()) << "the company box is never touched";
  EXPECT_TRUE(form_->Label2->Enabled()) << "re-enabled beside an enabled company box";
  EXPECT_TRUE(form_->BitBtnRetornar->Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_FALSE(form_->RBGrupo->Enabled());
  EXPECT_EQ(form_->GroupBoxEmpresa->Font().Color, clGrayText);
  EXPECT_TRUE(form_->GroupBoxEmpresa->Enabled());

  // With the company box disabled beforehand, Label2 now follows it and goes off, even though it
  // was enabled just before.
  Caixa().SetEnabled(false);
  form_->Label2->SetEnabled(true);
  form_->Habilitar(false, form_->PageControlEstab);
  EXPECT_FALSE(form_->Label2->Enabled());

  // Enabling restores the ordinary controls and the black font but leaves the company box
  // disabled, as it was left above.
  form_->Habilitar(true, form_->PageControlEstab);
  EXPECT_TRUE(outra->Enabled());
  EXPECT_TRUE(form_->Label2->Enabled());
  EXPECT_TRUE(form_->RBGrupo->Enabled());
  EXPECT_EQ(form_->GroupBoxEmpresa->Font().Color, clBlack);
  EXPECT_FALSE(Caixa().Enabled());
}

// A form that switches group mode on after creation, as a derived form may.
class FormComGrupos : public TFormEstabelecimento_NEG263 {
 public:
  // FormUsaGrupos is set in the constructor body, so it takes effect only after the base
  // constructor has finished.
  FormComGrupos() : TFormEstabelecimento_NEG263(nullptr) { FormUsaGrupos = true; }
};

class Grupos : public FormularioTeste {
 protected:
  // Builds the product database with two groups and a single GRUPO_IF_HAB row whose Hab is hab,
  // the value that turns the group switch on or off for these tests.
  void Banco(const std::string& hab) {
    std::filesystem::create_directories(Raiz() + "/config/prods");
    Sqlite3(Raiz() + "/config/prods/prods.db",
            "CREATE TABLE Patch (Id INTEGER); INSERT INTO Patch VALUES (13);"
            "CREATE TABLE GRUPO (GrpRowId INTEGER PRIMARY KEY, IdGrupo TEXT);"
            "INSERT INTO GRUPO (IdGrupo) VALUES ('GRP001'), ('GRP002');"
            "CREATE TABLE GRUPO_EMPRESA (Cod_Empresa TEXT, GrpRowId INTEGER);"
            "CREATE TABLE GRUPO_IF_HAB (IF_Zuvan INTEGER, Hab INTEGER);"
            "INSERT INTO GRUPO_IF_HAB VALUES (263, " + hab + ");");
  }
};

TEST_F(Grupos, GroupSwitchShowsOnlyWithTheFlagAndGroupsEnabledForTheNetwork) {
  struct Caso {
    bool flag;
    const char* hab;
    bool mostra;
  } casos[] = {{false, "1", false}, {true, "0", false}, {true, "1", true}};
  Multi();
  Empresa("LOJA0001", "C1");
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.flag << c.hab);
    Banco(c.hab);
    // A fresh database is made for each case and removed after it, so each case reads only its own
    // Hab.
    form_ = c.flag ? new FormComGrupos : new TFormEstabelecimento_NEG263(nullptr);
    form_->Show();
    Processa();
    EXPECT_TRUE(PodeUsarBanco());
    EXPECT_EQ(form_->GroupBoxEmpresa->Visible(), c.mostra);
    // lstGrup is static, so it is compared right after each form: it holds both groups when the
    // switch shows and is empty otherwise.
    EXPECT_EQ(TFormPadraoCfgEstab::lstGrup, c.mostra ? Lista({"GRP001", "GRP002"}) : Lista());
    delete form_;
    form_ = nullptr;
    std::filesystem::remove(Raiz() + "/config/prods/prods.db");
  }
}

// A form on companies only never waits for the product database: held by
// another program, it leaves the form shown at once with its company and
// code, and no group switch; a form with group mode waits as its
// connection allows.
TEST_F(Grupos, FormWithoutGroupModeNeverWaitsForTheDatabase) {
  Multi();
  Empresa("LOJA0001", "C1");
  Banco("1");
  {
    // While another program holds the database, the form still opens with its company and code,
    // and reports notification 1 with empty text.
    TravaExterna trava(Raiz() + "/config/prods/prods.db");
    Abre();
    EXPECT_TRUE(form_->Visible());
    EXPECT_FALSE(PodeUsarBanco());
    EXPECT_FALSE(form_->GroupBoxEmpresa->Visible());
    EXPECT_EQ(Caixa().Text(), "LOJA0001");
    EXPECT_EQ(Edit().Text(), "C1");
    EXPECT_EQ(Notificados(1), Lista{""});
    delete form_;
    form_ = nullptr;
  }
  // Free, the database is used; only a form with group mode would wait.
  for (const bool grupos : {false, true}) {
    SCOPED_TRACE(grupos ? "group mode" : "companies only");
    form_ = grupos ? new FormComGrupos : new TFormEstabelecimento_NEG263(nullptr);
    form_->Show();
    Processa();
    ASSERT_TRUE(PodeUsarBanco());
    // Only group mode sets the connection's wait to the indefinite limit; a form on companies only
    // leaves it at 0.
    EXPECT_EQ(ConexaoBanco()->TempoRepeticao(), grupos ? ConexaoBanco()->LimiteEsperaIndefinida : 0);
    delete form_;
    form_ = nullptr;
    // Closes the connection before the next form opens its own.
    FinalizaBanco();
  }
}

TEST_F(Grupos, GroupSelectionListsGroupsAndAnUnknownGroupFallsBackWithMessage743) {
  Multi();
  Empresa("LOJA0001", "C1");
  Banco("1");
  // Group mode with Hab 1 starts on the company choice, with only the company in the list.
  form_ = new FormComGrupos;
  form_->Show();
  Processa();
  ASSERT_TRUE(form_->GroupBoxEmpresa->Visible());
  EXPECT_TRUE(form_->RBEmpresa->Checked());
  EXPECT_EQ(Itens(), Lista{"LOJA0001"});

  // Switching to groups makes Selecao "0", fills the list with the groups and selects the first
  // one.
  Clica(form_->RBGrupo);
  EXPECT_EQ(TFormPadraoCfgEstab::Selecao, "0");
  EXPECT_EQ(Itens(), (Lista{"GRP001", "GRP002"}));
  EXPECT_EQ(Caixa().Text(), "GRP001");

  // Cleared so that the notifications checked next come only from typing the group.
  g_notificacoes.clear();
  // A listed group is taken without any message box and is reported as 505 with its code and 508
  // with "0".
  DigitaEmpresa("GRP002");
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(Notificados(505), Lista{"GRP002"});
  EXPECT_EQ(Notificados(508), Lista{"0"});
  EXPECT_EQ(form_->EmpresaAtual(), "GRP002");

  // An unlisted group shows one stop box and falls back to the first group, and 505 reports that
  // fallback.
  DigitaEmpresa("ZZZZZZ");
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "C\xF3" "digo de grupo n\xE3o est\xE1 cadastrado.");
  EXPECT_EQ(Caixas()[0].icone, Icone::pare);
  EXPECT_EQ(Caixa().Text(), "GRP001");
  EXPECT_EQ(form_->EmpresaAtual(), "GRP001");
  EXPECT_EQ(Notificados(505).back(), "GRP001");

  // Switching back makes Selecao "1" and returns the list to the company alone.
  Clica(form_->RBEmpresa);
  EXPECT_EQ(TFormPadraoCfgEstab::Selecao, "1");
  EXPECT_EQ(Itens(), Lista{"LOJA0001"});
}

}  // namespace
