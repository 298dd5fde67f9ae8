// The form translator's view of a real component of the component layer:
// class and ancestry by name, the owned components in creation order, and
// the texts the layer's components hold (a control's caption or text, a
// page control's pages' captions). Parts that no component of the layer
// has (labelled edits, grids, tab sets, list views, radio groups, check
// list boxes) count no texts, so the translator passes them over.
#ifndef VXNORVASK_COMPONENTEVCL_H
#define VXNORVASK_COMPONENTEVCL_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Componente.h"

namespace vcl {
class TComponent;
}

class ComponenteVcl : public Componente {
 public:
  // The component must outlive the view and every view Components() made.
  explicit ComponenteVcl(vcl::TComponent& componente) : c_(componente) {}

  std::string ClassName() const override;
  bool InheritsFrom(std::string_view classe) const override;
  std::string Name() const override;
  // Views of the owned components; they stay valid until the next call.
  std::vector<Componente*> Components() const override;

  int Conta(Parte parte) const override;
  std::string Texto(Parte parte, int indice = 0) const override;
  void DefineTexto(Parte parte, int indice, const std::string& texto) override;
  void DefineLista(Parte parte, const std::vector<std::string>& textos) override;

 private:
  vcl::TComponent& c_;
  mutable std::vector<std::unique_ptr<ComponenteVcl>> possuidos_;
};

#endif
