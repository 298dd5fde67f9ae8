#include "ConfigComponentes.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "componente_falso.h"
#include "instalacao_temporaria.h"

namespace {

using Classes = std::vector<std::string>;
const Classes kForm = {"TFormEstabelecimento_NEG263", "TFormPadraoCfgEstab", "TForm", "TComponent"};
const Classes kBitBtn = {"TBitBtn", "TButton", "TButtonControl", "TWinControl", "TComponent"};

// Value of an entry after the profile reading strips one pair of quotes.
std::string SemAspas(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

class Tradutor : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.NomeiaTraducao(traducao_);
    GravaArquivo(traducao_, "[Geral]\r\n&Salvar=&Guardar\r\n");
  }
  std::string Idioma() const { return LeArquivo(idioma_); }
  // The entry as it stands in the language file, quotes removed as on reading.
  std::optional<std::string> Entrada(const std::string& secao, const std::string& chave) const {
    auto v = ValorBruto(Idioma(), secao, chave);
    if (v) *v = SemAspas(*v);
    return v;
  }

  InstalacaoTemporaria inst_;
  const std::string traducao_ = inst_ / "ESP_CfZuvan.ini";
  const std::string idioma_ = inst_ / "ESP_CfZuvan.esp";
};

TEST_F(Tradutor, TextoMLWritesTheDefaultAndReadsItBack) {
  TInternacional t(idioma_, "T");
  EXPECT_EQ(t.TextoML("S", "K", "D"), "D");
  EXPECT_EQ(Entrada("T.S", "K"), "D");
  {
    std::ifstream in(idioma_);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("[T.S]\r\nK=\"D\"\r\n"), std::string::npos) << bytes;  // in double quotes
  }
  EXPECT_EQ(t.TextoML("S", "K", "other default"), "D");  // read back, not the default
  EXPECT_EQ(Entrada("T.S", "K"), "D");

  // Blanks at the ends and quotes of the text survive the round trip.
  EXPECT_EQ(t.TextoML("S", "Blank", " Msg: "), " Msg: ");
  EXPECT_EQ(t.TextoML("S", "Blank", "x"), " Msg: ");
  EXPECT_EQ(t.TextoML("S", "Quoted", "\"q\""), "\"q\"");
  EXPECT_EQ(t.TextoML("S", "Quoted", "x"), "\"q\"");
}

// A language file that cannot be written still gives the caller its text.
TEST_F(Tradutor, TextoMLWithUnwritableFileGivesTheDefault) {
  GravaArquivo(inst_ / "plain", "not a directory");
  TInternacional t(inst_ / "plain/ESP_CfZuvan.esp", "T");
  EXPECT_EQ(t.TextoML("S", "K", "D"), "D");
}

TEST_F(Tradutor, ButtonTranslatedThenHeldByTheLanguageFile) {
  ComponenteFalso form(kForm, "FormEstabelecimento_NEG263", "Estabelecimento");
  ComponenteFalso& salvar = form.Possui(kBitBtn, "BitBtnSalvar", "&Salvar");
  TInternacional t(idioma_, "Configurador");
  t.TextoMLForm(form);
  EXPECT_EQ(salvar.Texto(Parte::texto, 0), "&Guardar");
  EXPECT_EQ(Entrada("FormEstabelecimento_NEG263", "BitBtnSalvar"), "&Guardar");
  // The form's caption had no translation: it stays, and is written as it is.
  EXPECT_EQ(form.Texto(Parte::texto, 0), "Estabelecimento");
  EXPECT_EQ(Entrada("FormEstabelecimento_NEG263", "FormEstabelecimento_NEG263"), "Estabelecimento");

  // A later change of the translation file no longer reaches the button.
  GravaArquivo(traducao_, "[Geral]\r\n&Salvar=&Grabar\r\n");
  ComponenteFalso form2(kForm, "FormEstabelecimento_NEG263", "Estabelecimento");
  ComponenteFalso& salvar2 = form2.Possui(kBitBtn, "BitBtnSalvar", "&Salvar");
  t.TextoMLForm(form2);
  EXPECT_EQ(salvar2.Texto(Parte::texto, 0), "&Guardar");
}

TEST_F(Tradutor, IndexedPartsUseNumberedKeys) {
  GravaArquivo(traducao_,
               "[Geral]\r\nTipo=Type\r\nUm=One\r\nDois=Two\r\nC\xF3" "digo=Code\r\nP1=Page1\r\nA1=Tab1\r\n"
               "V1=View1\r\nNome=Name\r\n");
  ComponenteFalso form(kForm, "F");
  ComponenteFalso& grade = form.Possui({"TStringGrid", "TDrawGrid", "TCustomGrid"}, "G");
  grade.textos[Parte::celula_linha0] = {"C\xF3" "digo", "Nome", "Tipo"};
  ComponenteFalso& grupo = form.Possui({"TRadioGroup", "TCustomRadioGroup", "TCustomGroupBox"}, "R", "Tipo");
  grupo.textos[Parte::item] = {"Um", "Dois", "Tr\xEAs"};
  ComponenteFalso& vazio = form.Possui({"TRadioGroup", "TCustomRadioGroup", "TCustomGroupBox"}, "R0", "Tipo");
  ComponenteFalso& paginas = form.Possui({"TPageControl"}, "P");
  paginas.textos[Parte::pagina] = {"P1", "P2"};
  ComponenteFalso& abas = form.Possui({"TTabSet"}, "A");
  abas.textos[Parte::aba] = {"A1"};
  ComponenteFalso& lista = form.Possui({"TListView"}, "L");
  lista.textos[Parte::coluna] = {"V1", "V2"};
  ComponenteFalso& rotulado = form.Possui({"TLabeledEdit", "TCustomLabeledEdit", "TCustomEdit"}, "LE", "typed");
  rotulado.textos[Parte::rotulo] = {"Nome"};
  ComponenteFalso& outro = form.Possui({"TImage", "TGraphicControl"}, "Img", "Tipo");

  TInternacional(idioma_, "T").TextoMLForm(form);

  EXPECT_EQ(grade.textos[Parte::celula_linha0], (std::vector<std::string>{"Code", "Name", "Type"}));
  for (const char* chave : {"G_Col0", "G_Col1", "G_Col2"}) EXPECT_TRUE(Entrada("F", chave)) << chave;
  EXPECT_FALSE(Entrada("F", "G_Col3"));

  // Index 0 is the group's caption; the first item keeps its text.
  EXPECT_EQ(grupo.Texto(Parte::texto, 0), "Type");
  EXPECT_EQ(grupo.textos[Parte::item], (std::vector<std::string>{"Um", "Two", "Tr\xEAs"}));
  EXPECT_EQ(Entrada("F", "R_Rad0"), "Type");
  EXPECT_EQ(Entrada("F", "R_Rad1"), "Two");
  EXPECT_EQ(Entrada("F", "R_Rad2"), "Tr\xEAs");
  EXPECT_FALSE(Entrada("F", "R_Rad3"));
  // Without items, not even the caption is translated.
  EXPECT_EQ(vazio.Texto(Parte::texto, 0), "Tipo");
  EXPECT_FALSE(Entrada("F", "R0_Rad0"));

  EXPECT_EQ(paginas.textos[Parte::pagina], (std::vector<std::string>{"Page1", "P2"}));
  EXPECT_EQ(Entrada("F", "P_Pag1"), "P2");
  EXPECT_EQ(abas.Texto(Parte::aba, 0), "Tab1");
  EXPECT_EQ(Entrada("F", "A_Aba0"), "Tab1");
  EXPECT_EQ(lista.textos[Parte::coluna], (std::vector<std::string>{"View1", "V2"}));
  EXPECT_EQ(Entrada("F", "L_Col1"), "V2");
  EXPECT_EQ(rotulado.Texto(Parte::rotulo, 0), "Name");
  EXPECT_EQ(rotulado.Texto(Parte::texto, 0), "typed");  // a labeled edit is no TEdit
  EXPECT_EQ(outro.Texto(Parte::texto, 0), "Tipo");      // a class the table does not name
  EXPECT_FALSE(Entrada("F", "Img"));
}

TEST_F(Tradutor, CheckListBoxTranslatedAsOneText) {
  ComponenteFalso form(kForm, "F");
  ComponenteFalso& um = form.Possui({"TCheckListBox"}, "CL1");
  um.textos[Parte::item] = {"Sim"};
  ComponenteFalso& dois = form.Possui({"TCheckListBox"}, "CL2");
  dois.textos[Parte::item] = {"Um", "Dois"};
  ComponenteFalso& memo = form.Possui({"TMemo", "TCustomMemo"}, "M", "linha 1\r\nlinha 2");
  GravaArquivo(traducao_, "[Geral]\r\nSim=Yes\r\n");
  GravaArquivo(idioma_, "[F]\r\nCL2=\"Tr\xEAs\"\r\n");

  TInternacional(idioma_, "T").TextoMLForm(form);

  EXPECT_EQ(um.textos[Parte::item], (std::vector<std::string>{"Yes"}));
  EXPECT_EQ(Entrada("F", "CL1"), "Yes");
  // The language file's text replaces the whole list.
  EXPECT_EQ(dois.textos[Parte::item], (std::vector<std::string>{"Tr\xEAs"}));
  // A text of several lines stays as it is and is not written: one INI line
  // cannot hold it, and the file keeps its entries.
  EXPECT_EQ(memo.Texto(Parte::texto, 0), "linha 1\r\nlinha 2");
  EXPECT_FALSE(Entrada("F", "M"));
  TInternacional t(idioma_, "T");
  EXPECT_EQ(t.TextoML("S", "K", "a\nb"), "a\nb");
  EXPECT_EQ(Entrada("F", "CL1"), "Yes");
  EXPECT_EQ(Entrada("F", "CL2"), "Tr\xEAs");
}

TEST_F(Tradutor, VerificaIdiomaAboutBoxesAndPlainTexts) {
  GravaArquivo(traducao_,
               "[Geral]\r\nSobre - Norvask:=About - Norvask:\r\n"
               "Acerca de - Norvask:=About - Norvask:\r\nSobre - Zuvan=About Zuvan\r\n"
               "Salvar=Save\r\n[Outra]\r\nSalvar=Guardar\r\n");
  const struct {
    const char* secao;
    const char* texto;
    const char* esperado;
  } casos[] = {
      {"Geral", "Sobre - Norvask: 1.0.0.3", "About - Norvask: 1.0.0.3"},  // blank after ':' kept
      {"Geral", "SOBRE - Norvask:1.0", "About - Norvask:1.0"},
      {"Geral", "Acerca de - Norvask: 2", "About - Norvask: 2"},
      {"Geral", "Sobre - Outro: 1.0", "Sobre - Outro: 1.0"},             // no translation
      {"Geral", "Sobre - Zuvan", "About Zuvan"},                         // no ':': the whole text
      {"Geral", "Sobre - Norvask", "Sobre - Norvask"},
      {"Geral", "Salvar", "Save"},
      {"Outra", "Salvar", "Guardar"},
      {"Geral", "Cancelar", "Cancelar"},
      {"Geral", "", ""},
  };
  TInternacional t(idioma_, "T");
  for (const auto& c : casos) EXPECT_EQ(t.VerificaIdioma(c.secao, c.texto), c.esperado) << c.texto;

  inst_.NomeiaTraducao("");  // no translation file: every text as it is
  EXPECT_EQ(t.VerificaIdioma("Geral", "Sobre - Norvask: 1"), "Sobre - Norvask: 1");
  EXPECT_EQ(t.VerificaIdioma("Geral", "Salvar"), "Salvar");
}

}  // namespace
