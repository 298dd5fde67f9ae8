// A component for the translator's tests: its class with its ancestors, a
// name, texts per part, and the components it owns.
#ifndef VXNORVASK_TESTS_COMPONENTE_FALSO_H
#define VXNORVASK_TESTS_COMPONENTE_FALSO_H

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Componente.h"

class ComponenteFalso : public Componente {
 public:
  // classes: the component's class first, then its ancestors.
  ComponenteFalso(std::vector<std::string> classes, std::string nome, std::string texto = {})
      : classes_(std::move(classes)), nome_(std::move(nome)) {
    textos[Parte::texto] = {std::move(texto)};
  }

  std::string ClassName() const override { return classes_.front(); }
  bool InheritsFrom(std::string_view classe) const override {
    return std::find(classes_.begin(), classes_.end(), classe) != classes_.end();
  }
  std::string Name() const override { return nome_; }
  std::vector<Componente*> Components() const override {
    std::vector<Componente*> r;
    for (const auto& c : possuidos_) r.push_back(c.get());
    return r;
  }
  int Conta(Parte parte) const override {
    auto it = textos.find(parte);
    return it == textos.end() ? 0 : static_cast<int>(it->second.size());
  }
  std::string Texto(Parte parte, int indice) const override { return textos.at(parte).at(indice); }
  void DefineTexto(Parte parte, int indice, const std::string& texto) override {
    textos.at(parte).at(indice) = texto;
  }
  void DefineLista(Parte parte, const std::vector<std::string>& lista) override { textos[parte] = lista; }

  // Creates a component owned by this one (appended to its component list).
  ComponenteFalso& Possui(std::vector<std::string> classes, std::string nome, std::string texto = {}) {
    possuidos_.push_back(std::make_unique<ComponenteFalso>(std::move(classes), std::move(nome), std::move(texto)));
    return *possuidos_.back();
  }

  std::map<Parte, std::vector<std::string>> textos;

 private:
  std::vector<std::string> classes_;
  std::string nome_;
  std::vector<std::unique_ptr<ComponenteFalso>> possuidos_;
};

#endif
