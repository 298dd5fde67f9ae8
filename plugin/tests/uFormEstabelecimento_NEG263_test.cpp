// The establishment form driven headless through its events: showing, the
// company box (filtering, unknown codes and their fall-back, keys), the
// single-company installation, access rights, the translation at creation
// and an establishment database that fails.
#include "uFormEstabelecimento_NEG263.h"

#include <gtest/gtest.h>

#include "ConfigComponentes.h"
#include "formulario_teste.h"

namespace {

using namespace vcl;
using Lista = std::vector<std::string>;

class Formulario : public FormularioTeste {};

TEST_F(Formulario, SingleCompanyInstallationShowsItsOneCompanyRefusesTypingAndSavesToTheGlobalFile) {
  GravaArquivo(Raiz() + "/config/Norvask.ini", "[Geral]\r\nCodigoEstabelecimento=ABC\r\n");
  Abre();
  EXPECT_EQ(Itens(), Lista{"00000000"});
  EXPECT_EQ(Caixa().Text(), "00000000");
  EXPECT_EQ(Edit().Text(), "ABC");
  EXPECT_TRUE(Caixa().Focused());
  EXPECT_EQ(form_->EmpresaAtual(), "00000000");
  EXPECT_TRUE(Caixa().Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_TRUE(form_->BitBtnExcluir->Enabled());

  form_->PressionaTecla(VK_END);
  form_->Digita("Z9");
  form_->PressionaTecla(VK_BACK);
  Processa();
  EXPECT_EQ(Caixa().Text(), "00000000") << "every character is refused";

  DigitaCodigo("Z");
  EXPECT_TRUE(form_->Modificado());
  EXPECT_TRUE(form_->BitBtnSalvar->Enabled());
  Clica(form_->BitBtnSalvar);
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(ValorBruto(LeArquivo(Raiz() + "/config/Norvask.ini"), "Geral", "CodigoEstabelecimento"), "ABCZ");
  EXPECT_FALSE(std::filesystem::exists(Raiz() + "/config/empresas"));
  EXPECT_FALSE(form_->Modificado());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  // The audit entry of the save: information, kind 1.
  const std::string log = EventLog();
  EXPECT_NE(log.find("type=4 category=0 id=0x80000002"), std::string::npos) << log;
  EXPECT_NE(log.find("\tNorvask/Estabelecimento/00000000\n\tEstab: ABCZ\n"), std::string::npos) << log;
}

// Typing part of a code offers the companies that begin with it, in any
// case, and nothing on the page but the box and Retornar works until one is
// chosen.
TEST_F(Formulario, TypingABFiltersWithoutRegardToCaseUntilACompanyIsChosen) {
  Multi();
  Empresa("ABCD0001", "C1");
  Empresa("ABZZ0002", "C2");
  Empresa("XYZW0003", "C3");
  GravaArquivo(Raiz() + "/config/abqq0004.cnf", std::string("\x10\x01", 2));
  Abre();
  EXPECT_EQ(Caixa().Text(), "ABCD0001");
  EXPECT_EQ(Edit().Text(), "C1");

  DigitaEmpresa("a");
  EXPECT_EQ(Itens(), (Lista{"ABCD0001", "ABQQ0004", "ABZZ0002"}));
  DigitaEmpresa("aB");
  EXPECT_EQ(Itens(), (Lista{"ABCD0001", "ABQQ0004", "ABZZ0002"}));
  EXPECT_EQ(Caixa().Text(), "aB");
  EXPECT_EQ(Caixa().SelStart(), 2);
  EXPECT_TRUE(Caixa().DroppedDown());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_FALSE(form_->BitBtnExcluir->Enabled());
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_TRUE(form_->BitBtnRetornar->Enabled());
  EXPECT_TRUE(form_->Label2->Enabled());
  EXPECT_TRUE(Caixa().Enabled());

  // Closing the list without a choice keeps what was typed.
  form_->PressionaTecla(VK_ESCAPE);
  EXPECT_FALSE(Caixa().DroppedDown());
  EXPECT_EQ(Caixa().Text(), "aB");
  EXPECT_TRUE(form_->Visible()) << "Escape closed the list, not the form";

  form_->PressionaTecla(VK_F4);
  ASSERT_TRUE(Caixa().DroppedDown());
  Caixa().EscolheItem(2);
  Processa();
  EXPECT_EQ(Caixa().Text(), "ABZZ0002");
  EXPECT_EQ(Edit().Text(), "C2");
  EXPECT_FALSE(Caixa().DroppedDown());
  EXPECT_EQ(Itens(), (Lista{"ABCD0001", "ABQQ0004", "ABZZ0002", "XYZW0003"}));
  EXPECT_TRUE(Edit().Enabled());
  EXPECT_TRUE(form_->BitBtnExcluir->Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_EQ(form_->EmpresaAtual(), "ABZZ0002");
  EXPECT_EQ(Notificados(300).back(), "ABZZ0002");
}

// An 8-character code that is not registered shows message 178 and falls
// back to the tool's current company when that is registered, otherwise to
// the first company of the list.
TEST_F(Formulario, UnregisteredCodeShowsMessage178AndFallsBack) {
  struct Caso {
    const char* ferramenta;  // the tool's answer to 301
    const char* digitado;
    const char* esperado;
  } casos[] = {
      {"LOJA0002", "LOJA0009", "LOJA0002"},
      {"NADA0000", "LOJA0009", "LOJA0001"},
      {"NADA0000", "ZZZZ0000", "LOJA0001"},  // the letters typed filtered every company out
  };
  Multi();
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  Empresa("LOJA0003", "C3");
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.ferramenta) + " " + c.digitado);
    g_respostas[301] = c.ferramenta;
    Abre();
    DigitaEmpresa("LOJA0003");
    ASSERT_EQ(Caixa().Text(), "LOJA0003");
    Caixas().clear();
    DigitaEmpresa(c.digitado);
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0].texto, "C\xF3" "digo de empresa n\xE3o est\xE1 cadastrado.");
    EXPECT_EQ(Caixas()[0].titulo, "Configurador Norvask.");
    EXPECT_EQ(Caixas()[0].icone, Icone::pare);
    EXPECT_EQ(Caixa().Text(), c.esperado);
    EXPECT_EQ(form_->EmpresaAtual(), c.esperado);
    EXPECT_EQ(Edit().Text(), VerifCodEstabelecimento(c.esperado));
    EXPECT_TRUE(Edit().Enabled());
    delete form_;
    form_ = nullptr;
  }
}

// A registered code typed in lower case names the company as the list
// writes it, so its own code is loaded and saved.
TEST_F(Formulario, CodeTypedInLowerCaseSelectsTheCompanyAsListed) {
  Multi();
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  Abre();
  DigitaEmpresa("loja0002");
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(Caixa().Text(), "LOJA0002");
  EXPECT_EQ(form_->EmpresaAtual(), "LOJA0002");
  EXPECT_EQ(Edit().Text(), "C2");
}

TEST_F(Formulario, CtrlVAndShiftInsertPasteNothingF4ClearsAndOpensTheList) {
  Multi();
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  Abre();
  DefineTextoAreaTransferencia("LOJA0002");
  ASSERT_TRUE(Caixa().Focused());
  for (TShiftState ctrl : {ssCtrl, ssCtrl | ssShift}) {
    DigitaEmpresa("LOJA0001");
    form_->PressionaTecla('V', ctrl);
    EXPECT_EQ(Caixa().Text(), "");
  }
  DigitaEmpresa("LOJA0001");
  Caixa().SetSelStart(8);
  form_->PressionaTecla(VK_INSERT, ssShift);
  EXPECT_EQ(Caixa().Text(), "LOJA0001");

  EXPECT_FALSE(Caixa().DroppedDown());
  form_->PressionaTecla(VK_F4);
  EXPECT_EQ(Caixa().Text(), "");
  EXPECT_TRUE(Caixa().DroppedDown());
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(Formulario, CompanyBoxAcceptsOnlyLettersAndDigits) {
  Multi();
  Empresa("LOJA0001", "C1");
  Abre();
  DigitaEmpresa("L-o j.A!");
  EXPECT_EQ(Caixa().Text(), "LojA");
}

TEST_F(Formulario, AccessCharacter8FixesTheCompanyAndExcluirOffersOnlyContinuar) {
  Multi();
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  g_respostas[501] = "8";
  Abre();
  EXPECT_EQ(form_->CaracterAcesso(), '8');
  EXPECT_FALSE(Caixa().Enabled());
  char tecla = 'L';
  form_->ComboBoxEmpresaKeyPress(&Caixa(), tecla);
  EXPECT_EQ(tecla, '\0') << "typing in the company box refused";
  // A change (a cancelled edit reloads the company, which enables the box)
  // leaves it disabled again once the queued calls ran.
  DigitaCodigo("Z");
  Responde({1});
  Clica(form_->BitBtnCancelar);
  EXPECT_EQ(Edit().Text(), "C1");
  EXPECT_FALSE(form_->Modificado());
  EXPECT_FALSE(Caixa().Enabled());

  Caixas().clear();
  Responde({2});  // Cancelar
  Clica(form_->BitBtnExcluir);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "A configura\xE7\xE3o ser\xE1 exclu\xED" "da!");
  EXPECT_EQ(Caixas()[0].botoes, (Lista{"Continuar", "Cancelar"}));
  EXPECT_EQ(Caixas()[0].padrao, 2);
  EXPECT_EQ(Codigo("LOJA0001"), "C1");
}

TEST_F(Formulario, AccessCharacter2AndLevel2LeaveNothingToChange) {
  Multi();
  Empresa("LOJA0001", "C1");
  g_respostas[501] = "2";
  Abre();
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_FALSE(form_->BitBtnExcluir->Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_TRUE(form_->BitBtnRetornar->Enabled());
  EXPECT_TRUE(form_->Label2->Enabled());
  delete form_;
  form_ = nullptr;

  // Level 2 in the tool's table: the code box stays disabled and Excluir is
  // refused with message 30.
  g_respostas.clear();
  Nivel(2);
  Abre();
  EXPECT_FALSE(Edit().Enabled());
  ASSERT_TRUE(form_->BitBtnExcluir->Enabled());
  Clica(form_->BitBtnExcluir);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].titulo, "SEGURAN\xC7" "A");
  EXPECT_EQ(Caixas()[0].texto, "Usu\xE1rio n\xE3o autorizado para essa op\xE7\xE3o.");
  EXPECT_EQ(Caixas()[0].icone, Icone::pare);
  EXPECT_EQ(Codigo("LOJA0001"), "C1");
}

TEST_F(Formulario, ShowingTalksToTheToolInOrder) {
  Multi();
  Empresa("LOJA0001", "C1");
  Empresa("LOJA0002", "C2");
  g_respostas[301] = "LOJA0002";
  Abre();
  std::vector<int32_t> codigos;
  for (const auto& n : g_notificacoes) codigos.push_back(n.codigo);
  const std::vector<int32_t> esperado = {501, 301, 509, 510, 507, 301, 1, 100, 100, 509, 508, 300};
  EXPECT_EQ(codigos, esperado);
  EXPECT_EQ(Caixa().Text(), "LOJA0002");
  EXPECT_EQ(Edit().Text(), "C2");
  EXPECT_EQ(Notificados(100), (Lista{"Selecione a empresa para configurar.", "Selecione a empresa para configurar."}));
  EXPECT_FALSE(form_->GroupBoxEmpresa->Visible());
  EXPECT_FALSE(form_->PageControlEstab->TemAbaVisivel());
  EXPECT_EQ(Caixa().Hint(), "Digite ou Selecione a empresa.");
  // Leaving the box for the code box clears and then sets the status line.
  g_notificacoes.clear();
  ASSERT_TRUE(Edit().ClicaMouse());
  EXPECT_EQ(Notificados(100), (Lista{"", "Digite o c\xF3" "digo de estabelecimento para a empresa."}));
}

// Tab goes company box, code box, Salvar, Cancelar, Retornar, Excluir (the
// disabled buttons are passed over); the buttons keep their distance to the
// bottom edge (and Salvar, Cancelar, Retornar to the right one).
TEST_F(Formulario, TabOrderAndButtonsAnchoredToTheBottom) {
  Multi();
  Empresa("LOJA0001", "C1");
  Abre();
  std::vector<TWinControl*> ordem;
  form_->GetTabOrderList(ordem);
  Lista nomes;
  for (TWinControl* w : ordem)
    if (w->Name() != "GroupBoxEmpresa" && w->Parent() != form_->GroupBoxEmpresa && w->Parent() == form_->TabSheet1)
      nomes.push_back(w->Name());
  EXPECT_EQ(nomes, (Lista{"ComboBoxEmpresa", "EditCodigoEstab", "BitBtnSalvar", "BitBtnCancelar", "BitBtnRetornar",
                          "BitBtnExcluir"}));
  form_->PressionaTecla(VK_TAB);
  EXPECT_TRUE(Edit().Focused());
  form_->PressionaTecla(VK_TAB);
  EXPECT_TRUE(form_->BitBtnRetornar->Focused()) << "Salvar and Cancelar are disabled";

  const int salvar = form_->BitBtnSalvar->Left(), excluir = form_->BitBtnExcluir->Left();
  const int topo = form_->BitBtnSalvar->Top();
  form_->SetBounds(0, 0, 857, 413);
  EXPECT_EQ(form_->BitBtnSalvar->Left(), salvar + 100);
  EXPECT_EQ(form_->BitBtnRetornar->Left(), 755);
  EXPECT_EQ(form_->BitBtnExcluir->Left(), excluir);
  EXPECT_EQ(form_->BitBtnSalvar->Top(), topo + 40);
  EXPECT_EQ(form_->BitBtnExcluir->Top(), topo + 40);
  EXPECT_EQ(Caixa().Left(), 11);
  EXPECT_EQ(Caixa().Top(), 27);
}

// What the form shows in a multi-company installation without companies.
TEST_F(Formulario, NoRegisteredCompanyLeavesNothingToSaveOrDeleteAndSaysWhy) {
  Multi();
  Abre();
  EXPECT_TRUE(Itens().empty());
  EXPECT_EQ(Caixa().Text(), "");
  EXPECT_FALSE(Caixa().DroppedDown());
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  EXPECT_FALSE(form_->BitBtnExcluir->Enabled());
  EXPECT_TRUE(form_->BitBtnRetornar->Enabled());
  EXPECT_EQ(Caixa().Hint(), TFormPadraoCfgEstab::kDicaSemEmpresa);
  EXPECT_EQ(Notificados(100).back(), TFormPadraoCfgEstab::kDicaSemEmpresa);
  EXPECT_TRUE(Caixas().empty());

  // Typing a code leads to message 178 and back to the empty box.
  DigitaEmpresa("LOJA0001");
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixa().Text(), "");
  EXPECT_EQ(form_->EmpresaAtual(), "");
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
}

// Creation translates the form with the Spanish translation file and fills
// the language file beside it.
TEST_F(Formulario, CreationTranslatesWithTheSpanishTranslationFile) {
  const std::string traducao = inst_ / "ESP_CfZuvan.ini";
  inst_.NomeiaTraducao(traducao);
  GravaArquivo(traducao, "[Geral]\r\n&Salvar=&Guardar\r\nEmpresa=Compa\xF1\xED" "a\r\n");
  Multi();
  Empresa("LOJA0001", "C1");
  Abre();
  EXPECT_EQ(form_->BitBtnSalvar->Caption(), "&Guardar");
  EXPECT_EQ(form_->Label2->Caption(), "Compa\xF1\xED" "a");
  EXPECT_EQ(form_->RBEmpresa->Caption(), "Compa\xF1\xED" "a");
  EXPECT_EQ(form_->BitBtnCancelar->Caption(), "&Cancelar");
  const std::string idioma = LeArquivo(inst_ / "ESP_CfZuvan.esp");
  EXPECT_EQ(ValorBruto(idioma, "FormEstabelecimento_NEG263", "BitBtnSalvar"), "\"&Guardar\"") << idioma;
  EXPECT_TRUE(TFormPadraoCfgEstab::ConfigComp != nullptr);
  delete form_;
  form_ = nullptr;

  // Any other translation file leaves the designed texts.
  const std::string outra = inst_ / "POR_CfZuvan.ini";
  inst_.NomeiaTraducao(outra);
  GravaArquivo(outra, "[Geral]\r\n&Salvar=&Gravar\r\n");
  Abre();
  EXPECT_EQ(form_->BitBtnSalvar->Caption(), "&Salvar");
  EXPECT_TRUE(TFormPadraoCfgEstab::ConfigComp == nullptr);
}

// A product database that SQLite cannot read raises while it is opened: the
// form treats it as unusable and works on companies.
TEST_F(Formulario, DatabaseThatFailsToOpenOnlyHidesTheGroupSwitch) {
  Multi();
  Empresa("LOJA0001", "C1");
  std::filesystem::create_directories(Raiz() + "/config/prods");
  GravaArquivo(Raiz() + "/config/prods/prods.db", std::string(4096, 'x'));
  Abre();
  EXPECT_FALSE(PodeUsarBanco());
  EXPECT_FALSE(form_->GroupBoxEmpresa->Visible());
  EXPECT_EQ(Caixa().Text(), "LOJA0001");
  EXPECT_EQ(Edit().Text(), "C1");
}

}  // namespace
