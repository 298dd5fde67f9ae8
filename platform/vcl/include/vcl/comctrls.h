// The page control and its pages.
//
// Pages are the page control's children (SetPageControl puts a page in
// it); only the active page is visible. A page whose tab is hidden stays a
// page: it can still be made active, and with every tab hidden the control
// shows the active page without a tab row.
#ifndef VCL_COMCTRLS_H
#define VCL_COMCTRLS_H

#include <vector>

#include "vcl/controls.h"

namespace vcl {

class TTabSheet;

class TPageControl : public TWinControl {
  VCL_CLASSE(TPageControl, TWinControl)

 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;

  int PageCount() const { return static_cast<int>(paginas_.size()); }
  TTabSheet* Pages(int indice) const { return paginas_.at(static_cast<size_t>(indice)); }
  TTabSheet* ActivePage() const { return ativa_; }
  void SetActivePage(TTabSheet* p);
  int ActivePageIndex() const;
  void SetActivePageIndex(int i);
  // Whether any page shows its tab.
  bool TemAbaVisivel() const;

  // Pages fill the client area: inside a 4-pixel border, under a tab row of
  // 20 pixels while any tab is visible.
  void AreaCliente(int& left, int& top, int& width, int& height) const override;

 private:
  friend class TTabSheet;
  void Insere(TTabSheet* p);
  void Remove(TTabSheet* p);
  void AjustaPaginas();
  std::vector<TTabSheet*> paginas_;
  TTabSheet* ativa_ = nullptr;
};

class TTabSheet : public TWinControl {
  VCL_CLASSE(TTabSheet, TWinControl)

 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return controle_; }
  void SetPageControl(TPageControl* pc);
  int PageIndex() const;
  bool TabVisible() const { return abaVisivel_; }
  void SetTabVisible(bool v);

 private:
  friend class TPageControl;
  TPageControl* controle_ = nullptr;
  bool abaVisivel_ = true;
};

}  // namespace vcl

#endif
