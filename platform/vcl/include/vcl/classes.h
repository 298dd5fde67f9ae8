// Components, their ownership and names, class identity and the class
// registry.
//
// Ownership: a component created with an owner is destroyed by it, newest
// first; one created without an owner belongs to its creator. Destroying a
// component removes it from its owner's list. The owned list keeps creation
// order, which is the order a form's translation walks.
//
// Class identity: every class of the layer (and every form derived from one)
// names itself with VCL_CLASSE, so ClassName() and InheritsFrom() answer by
// name, across shared libraries, as the runtime the forms were written for.
#ifndef VCL_CLASSES_H
#define VCL_CLASSES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

struct TClassInfo {
  const char* nome;
  const TClassInfo* pai;  // nullptr for TComponent
};

// Declares a class's identity; put it first in the class body.
#define VCL_CLASSE(Classe, Base)                                       \
 public:                                                               \
  static const ::vcl::TClassInfo& StaticClassInfo() {                  \
    static const ::vcl::TClassInfo info{#Classe, &Base::StaticClassInfo()}; \
    return info;                                                       \
  }                                                                    \
  const ::vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return ClassInfo().nome; }
  // Whether the class is `classe` or derives from it (ASCII case ignored).
  bool InheritsFrom(std::string_view classe) const;

  const std::string& Name() const { return nome_; }
  void SetName(const std::string& nome) { nome_ = nome; }
  TComponent* Owner() const { return dono_; }

  int ComponentCount() const { return static_cast<int>(possuidos_.size()); }
  TComponent* Components(int indice) const { return possuidos_.at(static_cast<size_t>(indice)); }
  // The owned component of that name (ASCII case ignored), or nullptr.
  TComponent* FindComponent(std::string_view nome) const;

  // Lets a queued call or a caller of a handler find out whether the
  // component still exists after running code that may have destroyed it.
  std::weak_ptr<void> Vida() const { return vida_; }

  intptr_t Tag = 0;

 protected:
  // Destroys the owned components, newest first. Controls call it at the
  // start of their destructor, while they are still whole, since their
  // children detach from them as they go.
  void DestroiPossuidos();

 private:
  std::string nome_;
  TComponent* dono_;
  std::vector<TComponent*> possuidos_;
  std::shared_ptr<char> vida_ = std::make_shared<char>();
};

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// A list of texts with a hook that lets its control redraw.
class TStrings {
 public:
  int Count() const { return static_cast<int>(itens_.size()); }
  const std::string& Strings(int indice) const { return itens_.at(static_cast<size_t>(indice)); }
  const std::string& operator[](int indice) const { return Strings(indice); }
  int Add(const std::string& texto);
  void Insert(int indice, const std::string& texto);
  void Delete(int indice);
  void Clear();
  void Assign(const std::vector<std::string>& itens);
  // The first item equal to the text without regard to ASCII case, or -1,
  // as the runtime's lists compare.
  int IndexOf(std::string_view texto) const;
  const std::vector<std::string>& Itens() const { return itens_; }

  // Set by the owning control: run after every change (Clear runs
  // aoLimpar instead when set).
  std::function<void()> aoMudar;
  std::function<void()> aoLimpar;

 private:
  void Mudou();
  std::vector<std::string> itens_;
};

// The class registry: forms are created by class name through it.
using TFabrica = TComponent* (*)(TComponent* AOwner);

// Registers a factory under a class name. False, with the registry left
// unchanged, when the name (ASCII case ignored) is taken.
bool RegisterClass(const std::string& nome, TFabrica fabrica);
// The factory registered under the name, or nullptr.
TFabrica FindClass(std::string_view nome);
// Removes the name; nothing happens when it is not registered.
void UnRegisterClass(std::string_view nome);

// ASCII case-insensitive equality, as names are compared here.
bool IgualSemCaixa(std::string_view a, std::string_view b);

}  // namespace vcl

#endif
