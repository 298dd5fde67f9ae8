// The page control and its pages. A page is a child aligned to the page
// control's client area; only the active page is visible.
#include "vcl/comctrls.h"

#include <algorithm>

namespace vcl {

// ---- TPageControl ----

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  // No tab stop: with every tab hidden there is nothing to focus on it.
  SetBounds(0, 0, 289, 193);
}

// Pages that outlive the control are unlinked here, so their own destructors do not call Remove on
// a control that is already gone.
TPageControl::~TPageControl() {
  DestroiPossuidos();
  for (TTabSheet* p : paginas_) p->controle_ = nullptr;
}

// Only the first page inserted becomes active. Later pages start hidden through
// TControl::SetVisible, which skips any override. AjustaPaginas then resizes every page, because
// the new page's tab can move the client top between 4 and 24.
void TPageControl::Insere(TTabSheet* p) {
  paginas_.push_back(p);
  p->SetParent(this);
  p->SetAlign(alClient);
  if (!ativa_)
    SetActivePage(p);
  else
    p->TControl::SetVisible(false);
  AjustaPaginas();
  Notifica(Aspecto::pagina);
}

// If the removed page was active, the first remaining page takes over. With no pages left, no page
// is active.
void TPageControl::Remove(TTabSheet* p) {
  std::erase(paginas_, p);
  if (ativa_ == p) {
    ativa_ = nullptr;
    if (!paginas_.empty()) SetActivePage(paginas_.front());
  }
  AjustaPaginas();
  Notifica(Aspecto::pagina);
}

// A page of another control is ignored. nullptr is accepted: no page equals it, so every page is
// hidden.
void TPageControl::SetActivePage(TTabSheet* p) {
  if (p == ativa_ || (p && p->controle_ != this)) return;
  ativa_ = p;
  for (TTabSheet* q : paginas_) q->TControl::SetVisible(q == p);
  Notifica(Aspecto::pagina);
}

int TPageControl::ActivePageIndex() const {
  auto it = std::find(paginas_.begin(), paginas_.end(), ativa_);
  return it == paginas_.end() ? -1 : static_cast<int>(it - paginas_.begin());
}

// An out-of-range index, such as -1 or PageCount(), passes nullptr and leaves every page hidden.
void TPageControl::SetActivePageIndex(int i) {
  SetActivePage(i >= 0 && i < PageCount() ? paginas_[static_cast<size_t>(i)] : nullptr);
}

bool TPageControl::TemAbaVisivel() const {
  return std::any_of(paginas_.begin(), paginas_.end(), [](TTabSheet* p) { return p->abaVisivel_; });
}

// The client area is inset by a 4-pixel border, with a 24-pixel top when any tab shows. For
// example, 289x193 with a visible tab gives left 4, top 24, width 281 and height 165.
void TPageControl::AreaCliente(int& left, int& top, int& width, int& height) const {
  left = 4;
  top = TemAbaVisivel() ? 24 : 4;
  width = std::max(Width() - 8, 0);
  height = std::max(Height() - top - 4, 0);
}

void TPageControl::AjustaPaginas() {
  int l, t, w, h;
  AreaCliente(l, t, w, h);
  for (TTabSheet* p : paginas_) p->SetBounds(l, t, w, h);
}

// ---- TTabSheet ----

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {}

TTabSheet::~TTabSheet() {
  DestroiPossuidos();
  if (controle_) controle_->Remove(this);
}

void TTabSheet::SetPageControl(TPageControl* pc) {
  if (pc == controle_) return;
  if (controle_) controle_->Remove(this);
  controle_ = pc;
  if (pc)
    pc->Insere(this);
  else
    SetParent(nullptr);
}

int TTabSheet::PageIndex() const {
  if (!controle_) return -1;
  auto& p = controle_->paginas_;
  return static_cast<int>(std::find(p.begin(), p.end(), this) - p.begin());
}

void TTabSheet::SetTabVisible(bool v) {
  if (v == abaVisivel_) return;
  abaVisivel_ = v;
  if (controle_) {
    controle_->AjustaPaginas();
    controle_->Notifica(Aspecto::pagina);
  }
}

}  // namespace vcl
