// The establishment form's buttons driven through clicks: Salvar with the
// duplicate-code rule, Cancelar, Excluir of one company and of all, and
// Retornar with unsaved changes and its translated Yes/No box.
#include "uFormEstabelecimento_NEG263.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "formulario_teste.h"
#include "testsupport/codigos_estabelecimento.h"

namespace {

using namespace vcl;
using Lista = std::vector<std::string>;

class Botoes : public FormularioTeste {
 protected:
  // Two companies with codes; the form shows LOJA0002.
  void DuasEmpresas(const std::string& configuracao = "") {
    Multi(configuracao);
    Empresa("LOJA0001", "X1");
    Empresa("LOJA0002", "y9");
    g_respostas[301] = "LOJA0002";
    Abre();
    ASSERT_EQ(Caixa().Text(), "LOJA0002");
  }
  // Replaces the code box's text by typing.
  void NovoCodigo(const std::string& codigo) {
    ASSERT_TRUE(Edit().ClicaMouse());
    Edit().SelectAll();
    form_->Digita(codigo);
    Processa();
  }
  // Salvar refuses the code box's text as an invalid code, the only box
  // shown, and LOJA0002 keeps its code.
  void SalvarRecusaOCodigo() {
    Clica(form_->BitBtnSalvar);
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0].texto, "C\xF3" "digo de Estabelecimento inv\xE1lido");
    EXPECT_EQ(Caixas()[0].icone, Icone::pare);
    EXPECT_EQ(Codigo("LOJA0002"), "y9");
  }
};

// A code another company uses is refused unless duplicates are allowed
// ("SIM", and a log type other than 3); the comparison ignores case.
TEST_F(Botoes, DuplicateCodeRefusedUnlessAllowed) {
  struct Caso {
    const char* configuracao;
    const char* conflog;
    bool salva;
  } casos[] = {
      {"", "", false},
      {"PermiteDuplEstab=NAO\r\n", "", false},
      {"PermiteDuplEstab=sim\r\n", "", true},
      {"PermiteDuplEstab=SIM\r\n", "[log]\r\nTipoLog=3\r\n", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.configuracao) + c.conflog);
    GravaArquivo(Raiz() + "/config/ConfLog.ini", c.conflog);
    DuasEmpresas(c.configuracao);
    Caixas().clear();
    NovoCodigo("x1");
    Clica(form_->BitBtnSalvar);
    if (c.salva) {
      EXPECT_TRUE(Caixas().empty());
      EXPECT_EQ(Codigo("LOJA0002"), "x1");
      EXPECT_FALSE(form_->Modificado());
    } else {
      ASSERT_EQ(Caixas().size(), 1u);
      EXPECT_EQ(Caixas()[0].texto, "Esse c\xF3" "digo de estabelecimento j\xE1 est\xE1 sendo usado por outra empresa.");
      EXPECT_EQ(Caixas()[0].icone, Icone::aviso);
      EXPECT_EQ(Codigo("LOJA0002"), "y9");
      EXPECT_TRUE(form_->Modificado());
      EXPECT_TRUE(Edit().Focused());
    }
    EXPECT_EQ(Codigo("LOJA0001"), "X1");
    delete form_;
    form_ = nullptr;
    GravaArquivo(Raiz() + "/config/empresas/LOJA0002/Norvask.ini", "[Geral]\r\nCodigoEstabelecimento=y9\r\n");
  }
}

TEST_F(Botoes, EmptyCodeRefusedNewCodeSavedToTheCompanyFileWithItsAuditEntry) {
  DuasEmpresas();
  ASSERT_TRUE(Edit().ClicaMouse());
  form_->PressionaTecla(VK_END);
  form_->PressionaTecla(VK_BACK);
  form_->PressionaTecla(VK_BACK);
  Processa();
  ASSERT_EQ(Edit().Text(), "");
  SalvarRecusaOCodigo();

  NovoCodigo("NVK000000000042");
  form_->Digita("9");  // a sixteenth character does not fit
  Processa();
  EXPECT_EQ(Edit().Text(), "NVK000000000042");
  EXPECT_FALSE(Caixa().Enabled()) << "no company change with unsaved data";
  Clica(form_->BitBtnSalvar);
  EXPECT_EQ(Codigo("LOJA0002"), "NVK000000000042");
  EXPECT_EQ(ValorBruto(LeArquivo(Raiz() + "/config/empresas/LOJA0002/Norvask.ini"), "geral", "codigoestabelecimento"),
            "NVK000000000042");
  EXPECT_FALSE(std::filesystem::exists(Raiz() + "/config/Norvask.ini"));
  EXPECT_TRUE(Caixa().Enabled());
  EXPECT_NE(EventLog().find("\tNorvask/Estabelecimento/LOJA0002\n\tEstab: NVK000000000042\n"), std::string::npos)
      << EventLog();
}

// The user's read-only level (the tool's callback table) keeps the code box
// disabled after a company change, a cancel and a save, and Salvar itself
// refuses with message 30, so no path writes a code or its audit entry.
TEST_F(Botoes, ReadOnlyLevelNeverWritesThroughAChangeACancelOrASave) {
  Nivel(2);
  DuasEmpresas();
  EXPECT_FALSE(Edit().Enabled());
  const auto nadaMudou = [&] {
    EXPECT_EQ(Codigo("LOJA0001"), "X1");
    EXPECT_EQ(Codigo("LOJA0002"), "y9");
    EXPECT_EQ(EventLog(), "");
  };

  // A company change loads the code and leaves the box disabled.
  DigitaEmpresa("LOJA0001");
  EXPECT_EQ(Edit().Text(), "X1");
  EXPECT_FALSE(Edit().Enabled());
  EXPECT_FALSE(Edit().ClicaMouse());
  form_->Digita("LVL2");
  Processa();
  EXPECT_EQ(Edit().Text(), "X1");
  EXPECT_FALSE(form_->BitBtnSalvar->Enabled());
  nadaMudou();

  // The tool lowers the level while a change is typed: a cancel reloads
  // the code and disables the box again.
  Nivel(0);
  DigitaEmpresa("LOJA0002");
  ASSERT_TRUE(Edit().Enabled());
  NovoCodigo("LVL2");
  Nivel(2);
  Responde({1});  // Sim
  Clica(form_->BitBtnCancelar);
  EXPECT_EQ(Edit().Text(), "y9");
  EXPECT_FALSE(Edit().Enabled());
  nadaMudou();

  // A save pressed at the read-only level is refused with message 30.
  Nivel(0);
  DigitaEmpresa("LOJA0001");
  NovoCodigo("LVL2");
  ASSERT_TRUE(form_->BitBtnSalvar->Enabled());
  Nivel(2);
  Caixas().clear();
  Clica(form_->BitBtnSalvar);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].titulo, "SEGURAN\xC7" "A");
  EXPECT_EQ(Caixas()[0].texto, "Usu\xE1rio n\xE3o autorizado para essa op\xE7\xE3o.");
  EXPECT_EQ(Caixas()[0].icone, Icone::pare);
  EXPECT_FALSE(Edit().Enabled());
  nadaMudou();
}

// The code box takes exactly the characters the module accepts in a code
// (the table both sides' rules are tested with); a code pasted past that
// filter is refused by Salvar.
TEST_F(Botoes, CodeBoxAcceptsExactlyTheModulesCharactersAndSalvarRefusesTheRest) {
  DuasEmpresas();
  for (const auto& c : testsupport::kCodigosEstabelecimento) {
    SCOPED_TRACE(c.rotulo);
    // Control bytes arrive as keys (Tab leaves the box), not as characters.
    if (c.codigo.empty() ||
        std::any_of(c.codigo.begin(), c.codigo.end(), [](char b) { return static_cast<unsigned char>(b) < 0x20; }))
      continue;
    Edit().SetText("");
    NovoCodigo(std::string(c.codigo));
    EXPECT_EQ(Edit().Text() == c.codigo, c.valido) << Edit().Text();
  }

  Responde({1});  // Sim
  Clica(form_->BitBtnCancelar);
  ASSERT_EQ(Edit().Text(), "y9");
  Caixas().clear();
  DefineTextoAreaTransferencia("A&B");
  ASSERT_TRUE(Edit().ClicaMouse());
  form_->PressionaTecla(VK_END);
  form_->PressionaTecla(VK_INSERT, ssShift);
  form_->Digita("C");
  Processa();
  ASSERT_EQ(Edit().Text(), "y9A&BC");
  SalvarRecusaOCodigo();
}

TEST_F(Botoes, CancelarAsksOnlyWithUnsavedChangesAndReloadsTheStoredCode) {
  DuasEmpresas();
  EXPECT_FALSE(form_->BitBtnCancelar->Enabled());
  form_->BitBtnCancelarClick(form_->BitBtnCancelar);  // nothing changed: no question
  EXPECT_TRUE(Caixas().empty());
  EXPECT_EQ(Edit().Text(), "y9");

  NovoCodigo("ABC");
  Responde({2});  // No: the edit stays
  Clica(form_->BitBtnCancelar);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "Deseja cancelar as altera\xE7\xF5" "es ?");
  EXPECT_EQ(Caixas()[0].icone, Icone::pergunta);
  EXPECT_EQ(Caixas()[0].padrao, 2);
  EXPECT_EQ(Edit().Text(), "ABC");
  EXPECT_TRUE(form_->Modificado());

  Responde({1});
  Clica(form_->BitBtnCancelar);
  EXPECT_EQ(Edit().Text(), "y9");
  EXPECT_FALSE(form_->Modificado());
  EXPECT_EQ(Codigo("LOJA0002"), "y9");
}

TEST_F(Botoes, ExcluirAtualRemovesTheCurrentCompanysCodeAfterConfirmation) {
  DuasEmpresas();
  Responde({1, 2});  // Atual, then No
  Clica(form_->BitBtnExcluir);
  ASSERT_EQ(Caixas().size(), 2u);
  EXPECT_EQ(Caixas()[0].texto, "Qual configura\xE7\xE3o deseja excluir ?");
  EXPECT_EQ(Caixas()[0].botoes, (Lista{"Atual", "Todas", "Cancelar"}));
  EXPECT_EQ(Caixas()[0].padrao, 3);
  EXPECT_EQ(Caixas()[1].texto, "Deseja realmente excluir a configura\xE7\xE3o da empresa [LOJA0002] ?");
  EXPECT_EQ(Caixas()[1].padrao, 2);
  EXPECT_EQ(Codigo("LOJA0002"), "y9");

  Responde({1, 1});
  Clica(form_->BitBtnExcluir);
  EXPECT_EQ(Codigo("LOJA0002"), "");
  EXPECT_EQ(Codigo("LOJA0001"), "X1");
  EXPECT_EQ(Edit().Text(), "");
  EXPECT_NE(EventLog().find("\tNorvask/Estabelecimento/LOJA0002 - Op\xE7\xE3o Exclus\xE3o\n"), std::string::npos);
}

// Excluir "Todas" removes the key from every company file that exists,
// with one audit entry per company; a company without a file is passed over.
TEST_F(Botoes, ExcluirTodasRemovesEveryCompanysCodeWithOneAuditEntryEach) {
  Multi();
  Empresa("LOJA0001", "A1");
  Empresa("LOJA0002");
  Empresa("LOJA0003", "C3");
  Abre();
  Responde({2, 1});  // Todas, then Yes
  Clica(form_->BitBtnExcluir);
  ASSERT_EQ(Caixas().size(), 2u);
  EXPECT_EQ(Caixas()[1].texto, "Deseja realmente excluir a configura\xE7\xE3o de Todas empresas ?");
  EXPECT_EQ(Caixas()[1].botoes, (Lista{"Sim", "N\xE3o"}));
  EXPECT_EQ(Caixas()[1].icone, Icone::pergunta);
  EXPECT_EQ(Codigo("LOJA0001"), "");
  EXPECT_EQ(Codigo("LOJA0003"), "");
  EXPECT_FALSE(ArquivoEmpresa("LOJA0002"));
  const std::string log = EventLog();
  size_t entradas = 0;
  for (size_t p = log.find(" - Op\xE7\xE3o Exclus\xE3o"); p != std::string::npos; p = log.find(" - Op\xE7\xE3o", p + 1))
    ++entradas;
  EXPECT_EQ(entradas, 2u) << log;
  EXPECT_NE(log.find("\tNorvask/Estabelecimento/LOJA0001 - Op"), std::string::npos);
  EXPECT_NE(log.find("\tNorvask/Estabelecimento/LOJA0003 - Op"), std::string::npos);
  EXPECT_EQ(log.find("LOJA0002"), std::string::npos);
}

// Retornar with unsaved changes asks message 123; its Yes and No buttons
// carry messages 219 and 220 whatever the system's boxes say, translated
// when the translation file holds them.
TEST_F(Botoes, RetornarWithUnsavedChangesAsksMessage123WithTheTablesButtonTexts) {
  struct Caso {
    const char* sistemaSim;
    const char* sistemaNao;
    const char* traducao;  // [TabTraducao] of the translation file, or none
    Lista botoes;
  } casos[] = {
      {"Sim", "N\xE3o", nullptr, {"Sim", "N\xE3o"}},
      {"Yes", "No", nullptr, {"Sim", "N\xE3o"}},
      {"Yes", "No", "MsgSim=S\xED\r\nMsgNao=Nein\r\n", {"S\xED", "Nein"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.sistemaSim);
    if (c.traducao) {
      inst_.NomeiaTraducao(inst_ / "trad.ini");
      GravaArquivo(inst_ / "trad.ini", std::string("[TabTraducao]\r\n") + c.traducao);
    }
    CaptionBotaoPadrao(IDYES) = c.sistemaSim;
    CaptionBotaoPadrao(IDNO) = c.sistemaNao;
    DuasEmpresas();
    Caixas().clear();
    g_notificacoes.clear();
    Clica(form_->BitBtnRetornar);  // nothing changed: it closes at once
    EXPECT_TRUE(Caixas().empty());
    EXPECT_FALSE(form_->Visible());
    EXPECT_EQ(Notificados(0), Lista{""});

    form_->Show();
    Processa();
    NovoCodigo("Z");
    Responde({2});
    form_->PressionaTecla(VK_ESCAPE);  // Escape presses Retornar
    Processa();
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0].texto, "Deseja sair sem salvar as altera\xE7\xF5" "es ?");
    EXPECT_EQ(Caixas()[0].titulo, "Configurador Norvask.");
    EXPECT_EQ(Caixas()[0].botoes, c.botoes);
    EXPECT_EQ(Caixas()[0].icone, Icone::pergunta);
    EXPECT_TRUE(form_->Visible());

    Responde({1});
    Clica(form_->BitBtnRetornar);
    EXPECT_FALSE(form_->Visible());
    EXPECT_EQ(Codigo("LOJA0002"), "y9") << "leaving does not save";
    delete form_;
    form_ = nullptr;
    IniciaMsgModulos();
  }
}

// Retornar releases the audit entries' writer; shown again, the form still
// writes the audit entry of a save.
TEST_F(Botoes, FormShownAgainAfterRetornarStillWritesItsAuditEntries) {
  DuasEmpresas();
  Clica(form_->BitBtnRetornar);
  ASSERT_FALSE(form_->Visible());
  form_->Show();
  Processa();
  NovoCodigo("NVK7");
  Clica(form_->BitBtnSalvar);
  EXPECT_EQ(Codigo("LOJA0002"), "NVK7");
  EXPECT_NE(EventLog().find("\tEstab: NVK7\n"), std::string::npos) << EventLog();
}

}  // namespace
