// Controls and windowed controls: the parent/child tree, geometry with
// alignment and anchors, inherited fonts, tab order and focus.
#include "vcl/controls.h"

#include <algorithm>

#include "vcl/forms.h"

namespace vcl {

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

// Owned components are destroyed first, then the platform is told. After that the form drops this
// control as its active or focused control, unless this control is the form itself.
TControl::~TControl() {
  DestroiPossuidos();
  PlataformaAtual().Destruido(*this);
  if (TForm* f = ParentForm(); f && f != static_cast<TControl*>(this)) f->EsqueceControle(this);
  // Leave the parent quietly: nothing may redraw a control being destroyed.
  // (~TWinControl already left the parent's tab order.)
  if (pai_) {
    std::erase(pai_->filhos_, this);
    pai_ = nullptr;
  }
}

// The walk up from the new parent refuses a cycle: if this control is among its ancestors, nothing
// changes. A windowed control also moves between tab lists and goes to the end of the new parent's
// tab order.
void TControl::SetParent(TWinControl* pai) {
  if (pai == pai_) return;
  for (TWinControl* p = pai; p; p = p->pai_)
    if (p == static_cast<TControl*>(this)) return;  // a control cannot hold itself
  if (pai_) {
    std::erase(pai_->filhos_, this);
    if (auto* w = dynamic_cast<TWinControl*>(this)) std::erase(pai_->tabs_, w);
  }
  pai_ = pai;
  if (pai_) {
    pai_->filhos_.push_back(this);
    if (auto* w = dynamic_cast<TWinControl*>(this)) pai_->tabs_.push_back(w);
  }
  Notifica(Aspecto::pai);
  // Reapplying alClient fits the control to the new parent's client area. Controls using the
  // parent font refresh, because the inherited font may differ.
  if (alinha_ == alClient) SetAlign(alClient);
  if (fontePai_) FonteMudou();
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->pai_) c = c->pai_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

// Negative sizes clamp to 0. An unchanged rectangle sends no notification.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == x_ && top == y_ && width == larg_ && height == alt_) return;
  x_ = left;
  y_ = top;
  larg_ = width;
  alt_ = height;
  Notifica(Aspecto::geometria);
}

// Without a parent, alClient is only recorded, and SetParent applies it later.
void TControl::SetAlign(TAlign a) {
  alinha_ = a;
  if (a == alClient && pai_) {
    int l, t, w, h;
    pai_->AreaCliente(l, t, w, h);
    SetBounds(l, t, w, h);
  }
}

void TControl::SetVisible(bool v) {
  if (v == visivel_) return;
  visivel_ = v;
  Notifica(Aspecto::estado);
}

void TControl::SetEnabled(bool v) {
  if (v == habilitado_) return;
  habilitado_ = v;
  Notifica(Aspecto::estado);
}

// The control shows only when every control up the chain is visible and the top of the chain is a
// form. A visible tree not under a form is not showing.
bool TControl::Showing() const {
  const TControl* c = this;
  for (; c; c = c->pai_) {
    if (!c->visivel_) return false;
    if (!c->pai_) break;
  }
  return dynamic_cast<const TForm*>(c) != nullptr;
}

bool TControl::EnabledEfetivo() const {
  for (const TControl* c = this; c; c = c->pai_)
    if (!c->habilitado_) return false;
  return true;
}

void TControl::SetText(const std::string& t) {
  if (t == texto_) return;
  texto_ = t;
  Notifica(Aspecto::texto);
  TextoMudou();
}

// The walk stops at the first control without ParentFont, or at the root, and uses that control's
// own font.
TFont TControl::Font() const {
  const TControl* c = this;
  while (c->fontePai_ && c->pai_) c = c->pai_;
  return c->fonte_;
}

void TControl::SetFont(const TFont& f) {
  fonte_ = f;
  fontePai_ = false;
  FonteMudou();
}

void TControl::SetParentFont(bool v) {
  if (v == fontePai_) return;
  if (!v) fonte_ = Font();  // keep what was shown until changed
  fontePai_ = v;
  FonteMudou();
}

void TControl::SetFontColor(TColor c) {
  TFont f = Font();
  f.Color = c;
  SetFont(f);
}

void TControl::FonteMudou() { Notifica(Aspecto::fonte); }

void TControl::SetHint(const std::string& h) {
  if (h == dica_) return;
  dica_ = h;
  Notifica(Aspecto::dica);
}

void TControl::SetShowHint(bool v) {
  if (v == mostraDica_) return;
  mostraDica_ = v;
  Notifica(Aspecto::dica);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// The weak handle from Vida() detects destruction during SetFocus. The result is true only when
// AoClicar ran.
bool TControl::ClicaMouse() {
  if (!Showing() || !EnabledEfetivo()) return false;
  auto vida = Vida();
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->CanFocus()) {
    w->SetFocus();
    // The previous control's OnExit may have disabled or destroyed this one:
    // a disabled window never sees the button's release.
    if (vida.expired() || !Showing() || !EnabledEfetivo()) return false;
  }
  AoClicar();
  return true;
}

void TControl::Notifica(Aspecto a) { PlataformaAtual().Mudou(*this, a); }

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// Children's parent pointers are cleared so their destructors do not touch this control's lists.
// This control leaves its parent's tab order here, since ~TControl only leaves the child list.
TWinControl::~TWinControl() {
  DestroiPossuidos();
  // Children owned elsewhere stay alive, without a parent.
  for (TControl* c : filhos_) c->pai_ = nullptr;
  filhos_.clear();
  tabs_.clear();
  if (Parent()) std::erase(Parent()->tabs_, this);
}

void TWinControl::AreaCliente(int& left, int& top, int& width, int& height) const {
  left = 0;
  top = 0;
  width = Width();
  height = Height();
}

// dw and dh use the same clamping as TControl::SetBounds, taken before the change. For example, a
// width going from 100 to 140 gives dw 40.
void TWinControl::SetBounds(int left, int top, int width, int height) {
  int dw = std::max(width, 0) - Width(), dh = std::max(height, 0) - Height();
  TControl::SetBounds(left, top, width, height);
  if (dw || dh) Realinha(dw, dh);
}

// The loop runs over a copy, so children added or removed while one is moved do not disturb it.
void TWinControl::Realinha(int dw, int dh) {
  // Children are moved by the change of the client area: an anchored edge
  // keeps its distance to the parent's same edge.
  std::vector<TControl*> filhos = filhos_;
  for (TControl* c : filhos) {
    if (c->Align() == alClient) {
      c->SetAlign(alClient);
      continue;
    }
    int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    TAnchors a = c->Anchors();
    // Anchored left and right, the width stretches by dw. Right only, the control moves by dw.
    // Neither side, it moves by half, rounded toward zero: dw 41 moves 20 and dw -41 moves -20.
    if (a & akRight) {
      if (a & akLeft) w += dw; else l += dw;
    } else if (!(a & akLeft)) {
      l += dw / 2;
    }
    if (a & akBottom) {
      if (a & akTop) h += dh; else t += dh;
    } else if (!(a & akTop)) {
      t += dh / 2;
    }
    c->SetBounds(l, t, w, h);
  }
}

void TWinControl::FonteMudou() {
  TControl::FonteMudou();
  for (TControl* c : filhos_)
    if (c->ParentFont()) c->FonteMudou();
}

int TWinControl::TabOrder() const {
  if (!Parent()) return -1;
  auto& t = Parent()->tabs_;
  auto it = std::find(t.begin(), t.end(), this);
  return it == t.end() ? -1 : static_cast<int>(it - t.begin());
}

// The position is clamped after this control leaves the list. With three siblings, 99 becomes 3,
// the end.
void TWinControl::SetTabOrder(int ordem) {
  if (!Parent()) return;
  auto& t = Parent()->tabs_;
  std::erase(t, this);
  ordem = std::clamp(ordem, 0, static_cast<int>(t.size()));
  t.insert(t.begin() + ordem, this);
}

// The list is built depth-first: each control comes before its own children, which come before its
// next sibling.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& lista) const {
  for (TWinControl* w : tabs_) {
    lista.push_back(w);
    w->GetTabOrderList(lista);
  }
}

bool TWinControl::Focused() const {
  TForm* f = ParentForm();
  return f && f->ActiveControl() == this && f->Showing();
}

// Visibility and enabled state are checked from this control up to the form, not including it. The
// form's own visibility is not checked, so a control of a hidden form can still pass.
bool TWinControl::CanFocus() const {
  TForm* f = ParentForm();
  if (!f || !f->Enabled()) return false;
  for (const TControl* c = this; c != f; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

// The form itself never takes focus.
bool TWinControl::SetFocus() {
  TForm* f = ParentForm();
  if (!f || f == static_cast<TControl*>(this) || !CanFocus()) return false;
  f->DefineFoco(this);
  return true;
}

// The message is dispatched synchronously. The result is 0 unless a handler sets m.Result.
intptr_t TWinControl::Perform(unsigned msg, intptr_t wparam, intptr_t lparam) {
  TMessage m{msg, wparam, lparam, 0};
  Dispatch(m);
  return m.Result;
}

}  // namespace vcl
