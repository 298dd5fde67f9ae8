// The form classes' unit steps: the standard form's shared state, and the
// establishment form's class in the component layer's class registry.
//
// The registry lives in the component layer's shared library (libvcl.so),
// which the configuration tool and this plug-in both link, as on the
// platform the plug-in was written for they share the runtime packages: the
// tool finds the class by the name in the module information and creates
// the form through the factory registered here, with no entry point of its
// own in the plug-in's export list.
#include "uFormEstabelecimento_NEG263.h"

namespace {

vcl::TComponent* CriaFormEstabelecimento(vcl::TComponent* AOwner) {
  return new TFormEstabelecimento_NEG263(AOwner);
}

}  // namespace

void IniciaFormPadraoCfgEstab() { TFormPadraoCfgEstab::IniciaUnidade(); }

void FinalizaFormPadraoCfgEstab() { TFormPadraoCfgEstab::FinalizaUnidade(); }

void IniciaFormEstabelecimento() {
  if (!vcl::RegisterClass(TFormEstabelecimento_NEG263::kNomeClasse, CriaFormEstabelecimento))
    vcl::MostraCaixa("Norvask", "ERRO E4", vcl::Icone::pare, vcl::BotoesOk());
}

// Another library's class of the same name stays registered: only the
// factory of this library is removed, so unloading never leaves the tool
// with a class whose code is gone, nor takes away one that is not ours.
void FinalizaFormEstabelecimento() {
  if (vcl::FindClass(TFormEstabelecimento_NEG263::kNomeClasse) == CriaFormEstabelecimento)
    vcl::UnRegisterClass(TFormEstabelecimento_NEG263::kNomeClasse);
}
