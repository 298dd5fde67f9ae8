// Components, string lists and the class registry.
#include "vcl/classes.h"

#include <algorithm>
#include <mutex>

namespace vcl {

// Compares two names ignoring case, but folds only ASCII A to Z: any other byte, such as a
// Windows-1252 accented letter, must match exactly, so "Edit1" equals "EDIT1" while two cases of
// an accented letter differ.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- TComponent ----

const TClassInfo& TComponent::StaticClassInfo() {
  static const TClassInfo info{"TComponent", nullptr};
  return info;
}

TComponent::TComponent(TComponent* AOwner) : dono_(AOwner) {
  // The owner lists each component it owns, so its destructor can destroy them.
  if (dono_) dono_->possuidos_.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first, while this component is still whole, and then this one leaves its
  // owner's list so the owner never deletes it twice.
  DestroiPossuidos();
  if (dono_) {
    auto& l = dono_->possuidos_;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
}

void TComponent::DestroiPossuidos() {
  // Each destructor takes itself off the list, so always take the last one.
  while (!possuidos_.empty()) delete possuidos_.back();
}

bool TComponent::InheritsFrom(std::string_view classe) const {
  // Walks from the object's own class up through each ancestor, comparing names with
  // IgualSemCaixa.
  for (const TClassInfo* c = &ClassInfo(); c; c = c->pai)
    if (IgualSemCaixa(c->nome, classe)) return true;
  return false;
}

TComponent* TComponent::FindComponent(std::string_view nome) const {
  // An empty name never matches, even a component whose Name is empty; otherwise the first owned
  // component with that name, in creation order, wins.
  if (nome.empty()) return nullptr;
  for (TComponent* c : possuidos_)
    if (IgualSemCaixa(c->Name(), nome)) return c;
  return nullptr;
}

// ---- TStrings ----

void TStrings::Mudou() {
  if (aoMudar) aoMudar();
}

int TStrings::Add(const std::string& texto) {
  itens_.push_back(texto);
  Mudou();
  return Count() - 1;
}

void TStrings::Insert(int indice, const std::string& texto) {
  // An index equal to Count appends; any other out-of-range index is ignored without a change
  // notice.
  if (indice < 0 || indice > Count()) return;
  itens_.insert(itens_.begin() + indice, texto);
  Mudou();
}

void TStrings::Delete(int indice) {
  if (indice < 0 || indice >= Count()) return;
  itens_.erase(itens_.begin() + indice);
  Mudou();
}

void TStrings::Clear() {
  itens_.clear();
  // A clear handler, when set, runs instead of the change notice, so a clear never fires both.
  if (aoLimpar)
    aoLimpar();
  else
    Mudou();
}

void TStrings::Assign(const std::vector<std::string>& itens) {
  itens_ = itens;
  Mudou();
}

int TStrings::IndexOf(std::string_view texto) const {
  for (int i = 0; i < Count(); ++i)
    if (IgualSemCaixa(itens_[static_cast<size_t>(i)], texto)) return i;
  return -1;
}

// ---- class registry ----

namespace {

struct Registro {
  std::mutex trava;
  std::vector<std::pair<std::string, TFabrica>> classes;
};

Registro& Classes() {
  static Registro r;
  return r;
}

}  // namespace

bool RegisterClass(const std::string& nome, TFabrica fabrica) {
  if (nome.empty() || !fabrica) return false;
  auto& r = Classes();
  std::lock_guard<std::mutex> g(r.trava);
  for (auto& [n, f] : r.classes)
    if (IgualSemCaixa(n, nome)) return false;
  r.classes.emplace_back(nome, fabrica);
  return true;
}

TFabrica FindClass(std::string_view nome) {
  auto& r = Classes();
  std::lock_guard<std::mutex> g(r.trava);
  for (auto& [n, f] : r.classes)
    if (IgualSemCaixa(n, nome)) return f;
  return nullptr;
}

void UnRegisterClass(std::string_view nome) {
  auto& r = Classes();
  std::lock_guard<std::mutex> g(r.trava);
  // Removes every entry whose name matches without case; an unknown name changes nothing.
  std::erase_if(r.classes, [&](const auto& e) { return IgualSemCaixa(e.first, nome); });
}

}  // namespace vcl
