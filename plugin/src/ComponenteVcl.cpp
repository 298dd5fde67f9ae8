// The translator's view of the component layer's components.
#include "ComponenteVcl.h"

#include "vcl/comctrls.h"
#include "vcl/controls.h"

std::string ComponenteVcl::ClassName() const { return c_.ClassName(); }

bool ComponenteVcl::InheritsFrom(std::string_view classe) const { return c_.InheritsFrom(classe); }

std::string ComponenteVcl::Name() const { return c_.Name(); }

std::vector<Componente*> ComponenteVcl::Components() const {
  // Clearing first destroys the views made by the previous call, which is why those pointers stay
  // valid only until the next call.
  possuidos_.clear();
  std::vector<Componente*> r;
  for (int i = 0; i < c_.ComponentCount(); ++i) {
    possuidos_.push_back(std::make_unique<ComponenteVcl>(*c_.Components(i)));
    r.push_back(possuidos_.back().get());
  }
  return r;
}

// Only two parts count texts: a control's caption (one, at index 0) and a page control's page
// captions (PageCount). Every other part counts 0, so the translator skips it.
int ComponenteVcl::Conta(Parte parte) const {
  switch (parte) {
    case Parte::texto:
      return dynamic_cast<const vcl::TControl*>(&c_) != nullptr ? 1 : 0;
    case Parte::pagina:
      if (const auto* pc = dynamic_cast<const vcl::TPageControl*>(&c_)) return pc->PageCount();
      return 0;
    default:
      return 0;
  }
}

std::string ComponenteVcl::Texto(Parte parte, int indice) const {
  // Checking the index against Conta also proves the cast below: for example, index 0 of texto
  // passes only when the component is a TControl.
  if (indice < 0 || indice >= Conta(parte)) return {};
  if (parte == Parte::pagina) return static_cast<const vcl::TPageControl&>(c_).Pages(indice)->Caption();
  return static_cast<const vcl::TControl&>(c_).Caption();
}

void ComponenteVcl::DefineTexto(Parte parte, int indice, const std::string& texto) {
  // Out-of-range indices and parts that count nothing are ignored without error.
  if (indice < 0 || indice >= Conta(parte)) return;
  if (parte == Parte::pagina)
    static_cast<vcl::TPageControl&>(c_).Pages(indice)->SetCaption(texto);
  else
    static_cast<vcl::TControl&>(c_).SetCaption(texto);
}

void ComponenteVcl::DefineLista(Parte, const std::vector<std::string>&) {
  // No component of the layer holds a list the translator replaces whole.
}
