// The establishment form's class in the component layer's registry: the
// start-up step registers it, a name already taken shows "ERRO E4" and
// leaves the registry alone, unloading removes only this library's class.
// The shared library, loaded as the tool loads it, registers the class in
// the one registry the tool's process shares with it.
#include "uFormEstabelecimento_NEG263.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "formulario_teste.h"

namespace {

using namespace vcl;

TComponent* Alheia(TComponent* AOwner) { return new TForm(AOwner); }

class Registro : public FormularioTeste {
 protected:
  void SetUp() override {
    FormularioTeste::SetUp();
    UnRegisterClass(TFormEstabelecimento_NEG263::kNomeClasse);
  }
  void TearDown() override {
    UnRegisterClass(TFormEstabelecimento_NEG263::kNomeClasse);
    FormularioTeste::TearDown();
  }
};

TEST_F(Registro, StartUpRegistersTheClassThatCreatesTheForm) {
  IniciaFormEstabelecimento();
  EXPECT_TRUE(Caixas().empty());
  TFabrica fabrica = FindClass("tformestabelecimento_neg263");
  ASSERT_NE(fabrica, nullptr);
  std::unique_ptr<TComponent> c(fabrica(nullptr));
  EXPECT_STREQ(c->ClassName(), "TFormEstabelecimento_NEG263");
  EXPECT_TRUE(c->InheritsFrom("TFormPadraoCfgEstab"));
  EXPECT_NE(dynamic_cast<TForm*>(c.get()), nullptr);
  c.reset();

  // Started again (another copy of the library): the name is taken.
  IniciaFormEstabelecimento();
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].titulo, "Norvask");
  EXPECT_EQ(Caixas()[0].texto, "ERRO E4");
  EXPECT_EQ(Caixas()[0].icone, Icone::pare);
  EXPECT_EQ(FindClass(TFormEstabelecimento_NEG263::kNomeClasse), fabrica);

  FinalizaFormEstabelecimento();
  EXPECT_EQ(FindClass(TFormEstabelecimento_NEG263::kNomeClasse), nullptr);
}

TEST_F(Registro, AnotherLibrarysClassOfTheNameStaysRegistered) {
  ASSERT_TRUE(RegisterClass(TFormEstabelecimento_NEG263::kNomeClasse, Alheia));
  IniciaFormEstabelecimento();
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "ERRO E4");
  EXPECT_EQ(FindClass(TFormEstabelecimento_NEG263::kNomeClasse), Alheia);
  FinalizaFormEstabelecimento();
  EXPECT_EQ(FindClass(TFormEstabelecimento_NEG263::kNomeClasse), Alheia);
}

// Loading libvxNorvask.so registers the class in this process's registry
// (libvcl.so, linked by this program too); the form it creates runs the
// library's code over the shared component layer; unloading removes it.
TEST_F(Registro, TheLoadedLibraryRegistersInTheProcesssOneRegistry) {
  Multi();
  Empresa("LOJA0001", "C1");
  void* h = dlopen(VXNORVASK_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_TRUE(Caixas().empty());
  TFabrica fabrica = FindClass(TFormEstabelecimento_NEG263::kNomeClasse);
  ASSERT_NE(fabrica, nullptr);
  {
    std::unique_ptr<TComponent> c(fabrica(nullptr));
    auto* form = dynamic_cast<TForm*>(c.get());
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->ClassName(), "TFormEstabelecimento_NEG263");
    form->Show();
    Application().ProcessMessages();
    auto* caixa = dynamic_cast<TComboBox*>(form->FindComponent("ComboBoxEmpresa"));
    auto* codigo = dynamic_cast<TEdit*>(form->FindComponent("EditCodigoEstab"));
    ASSERT_NE(caixa, nullptr);
    ASSERT_NE(codigo, nullptr);
    EXPECT_EQ(caixa->Text(), "LOJA0001");
    EXPECT_EQ(codigo->Text(), "C1");
  }
  EXPECT_EQ(dlclose(h), 0);
  EXPECT_EQ(FindClass(TFormEstabelecimento_NEG263::kNomeClasse), nullptr);
}

}  // namespace
