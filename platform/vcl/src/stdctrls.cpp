// Standard controls. Editing follows the platform's single-line edit: the
// length limit applies to typing and pasting only, a refused character
// beeps, Backspace and Delete remove the selection or one character, and
// the clipboard keys (Ctrl+C/X/V as characters, Ctrl+Insert, Shift+Insert,
// Shift+Delete as keys) copy, cut and paste.
#include "vcl/stdctrls.h"

#include <algorithm>

#include "vcl/dialogo.h"
#include "vcl/forms.h"

namespace vcl {

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) { SetBounds(0, 0, 65, 13); }

// The notification lets the back end switch between the label's size hint and its stored size.
void TLabel::SetAutoSize(bool v) {
  if (v == autoSize_) return;
  autoSize_ = v;
  Notifica(Aspecto::geometria);
}

// ---- CampoTexto ----

CampoTexto::CampoTexto(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  // These are the default size and tab stop for edits and combo boxes; TComboBox widens the size.
  SetBounds(0, 0, 121, 21);
}

void CampoTexto::SetSelStart(int v) {
  // The start is clamped to the text and any selection collapses: with "abc", SetSelStart(7) gives
  // 3. An unchanged caret is not notified.
  v = std::clamp(v, 0, static_cast<int>(texto_.size()));
  if (v == selInicio_ && selTamanho_ == 0) return;
  selInicio_ = v;
  selTamanho_ = 0;
  Notifica(Aspecto::selecao);
}

void CampoTexto::SetSelLength(int v) {
  // The length is clamped to what lies past the start: with "abcde" and a start of 3,
  // SetSelLength(10) gives 2.
  v = std::clamp(v, 0, static_cast<int>(texto_.size()) - selInicio_);
  if (v == selTamanho_) return;
  selTamanho_ = v;
  Notifica(Aspecto::selecao);
}

void CampoTexto::SelectAll() {
  selInicio_ = 0;
  selTamanho_ = static_cast<int>(texto_.size());
  Notifica(Aspecto::selecao);
}

// This stores what the view already shows, so it notifies nothing and no write back reaches the
// view.
void CampoTexto::SelecaoDoUsuario(int inicio, int tamanho) {
  int n = static_cast<int>(texto_.size());
  selInicio_ = std::clamp(inicio, 0, n);
  selTamanho_ = std::clamp(tamanho, 0, n - selInicio_);
}

void CampoTexto::TextoMudou() {
  // Text set by code leaves the caret at the start, as the platform does.
  selInicio_ = 0;
  selTamanho_ = 0;
  Notifica(Aspecto::selecao);
}

// The text is cut at the first CR or LF. With MaxLength 5 and "abcd" unselected, pasting "xyz"
// leaves room for 1, so only "x" goes in. A single refused character beeps, and so does a paste
// when there is no room at all. It returns false when nothing changed.
bool CampoTexto::SubstituiSelecao(const std::string& s) {
  std::string novo = s.substr(0, s.find_first_of("\r\n"));  // one line only
  int resto = static_cast<int>(texto_.size()) - selTamanho_;
  if (maxLength_ > 0 && resto + static_cast<int>(novo.size()) > maxLength_) {
    int cabe = std::max(maxLength_ - resto, 0);
    if (cabe == 0 || novo.size() == 1) {
      Dialogo().Bipe();
      return false;
    }
    novo.resize(static_cast<size_t>(cabe));
  }
  if (novo.empty() && selTamanho_ == 0) return false;
  texto_.replace(static_cast<size_t>(selInicio_), static_cast<size_t>(selTamanho_), novo);
  selInicio_ += static_cast<int>(novo.size());
  selTamanho_ = 0;
  Notifica(Aspecto::texto);
  Notifica(Aspecto::selecao);
  return true;
}

void CampoTexto::TeclaPadrao(Word key, TShiftState shift) {
  int n = static_cast<int>(texto_.size());
  bool mudou = false;
  switch (key) {
    case VK_LEFT:
      // With a selection, Left and Right collapse it to the matching edge; otherwise they move by
      // one, and SetSelStart clamps at both ends.
      SetSelStart(selTamanho_ ? selInicio_ : selInicio_ - 1);
      return;
    case VK_RIGHT:
      SetSelStart(selTamanho_ ? selInicio_ + selTamanho_ : selInicio_ + 1);
      return;
    case VK_HOME:
      SetSelStart(0);
      return;
    case VK_END:
      SetSelStart(n);
      return;
    case VK_DELETE:
      if (shift & ssShift) {  // cut
        if (selTamanho_) DefineTextoAreaTransferencia(texto_.substr(static_cast<size_t>(selInicio_), static_cast<size_t>(selTamanho_)));
        mudou = SubstituiSelecao("");
      } else if (selTamanho_) {
        mudou = SubstituiSelecao("");
      } else if (selInicio_ < n) {
        // With no selection, Delete selects the next character and removes it.
        selTamanho_ = 1;
        mudou = SubstituiSelecao("");
      }
      break;
    case VK_INSERT:
      if (shift & ssShift)
        mudou = SubstituiSelecao(TextoAreaTransferencia());
      else if ((shift & ssCtrl) && selTamanho_)
        DefineTextoAreaTransferencia(texto_.substr(static_cast<size_t>(selInicio_), static_cast<size_t>(selTamanho_)));
      break;
    default:
      return;
  }
  // MudouPorEntrada runs only when the text actually changed, not for a copy or a refused paste.
  if (mudou) MudouPorEntrada();
}

void CampoTexto::CaracterePadrao(char c) {
  bool mudou = false;
  switch (c) {
    case '\b':
      // With no selection, Backspace selects the character before the caret; at position 0 nothing
      // is selected and nothing changes.
      if (!selTamanho_ && selInicio_ > 0) {
        --selInicio_;
        selTamanho_ = 1;
      }
      mudou = selTamanho_ && SubstituiSelecao("");
      break;
    case '\x03':  // Ctrl+C
    case '\x18':  // Ctrl+X
      if (selTamanho_) {
        DefineTextoAreaTransferencia(texto_.substr(static_cast<size_t>(selInicio_), static_cast<size_t>(selTamanho_)));
        if (c == '\x18') mudou = SubstituiSelecao("");
      }
      break;
    case '\x16':  // Ctrl+V
      mudou = SubstituiSelecao(TextoAreaTransferencia());
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return;  // other controls type nothing
      mudou = SubstituiSelecao(std::string(1, c));
      break;
  }
  if (mudou) MudouPorEntrada();
}

// ---- TCustomEdit ----

TCustomEdit::TCustomEdit(TComponent* AOwner) : CampoTexto(AOwner) {}

void TCustomEdit::TextoMudou() {
  CampoTexto::TextoMudou();
  // OnChange fires after the caret has been reset, so handlers see SelStart as 0.
  if (OnChange) OnChange(this);
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* AOwner) : CampoTexto(AOwner) {
  SetBounds(0, 0, 145, 21);
  itens_.aoMudar = [this] { Notifica(Aspecto::itens); };
  // Clearing the list also empties the text and resets the caret.
  itens_.aoLimpar = [this] {
    Notifica(Aspecto::itens);
    texto_.clear();
    Notifica(Aspecto::texto);
    CampoTexto::TextoMudou();
  };
}

int TComboBox::ItemIndex() const {
  // The index follows from the text: with items {"a","b","a"} and text "a", it is 0, the first
  // match.
  for (int i = 0; i < itens_.Count(); ++i)
    if (itens_[i] == texto_) return i;
  return -1;
}

void TComboBox::SetItemIndex(int i) {
  // An index out of range gives empty text.
  SetText(i >= 0 && i < itens_.Count() ? itens_[i] : std::string());
}

void TComboBox::TextoMudou() { CampoTexto::TextoMudou(); }

void TComboBox::SetDroppedDown(bool v) {
  if (v == aberta_) return;
  // The lista notification goes out before OnDropDown and OnCloseUp, so the view has already
  // opened or closed when the handler runs.
  if (v && !Showing()) return;  // a hidden box has no list to show
  aberta_ = v;
  Notifica(Aspecto::lista);
  if (v) {
    if (OnDropDown) OnDropDown(this);
  } else if (OnCloseUp) {
    OnCloseUp(this);
  }
}

void TComboBox::ClicaSeta() {
  if (!Showing() || !EnabledEfetivo()) return;
  auto vida = Vida();
  // Focus comes first. A focus handler may destroy or disable the box, so both are checked before
  // the list toggles.
  if (!SetFocus() || vida.expired() || !EnabledEfetivo()) return;
  SetDroppedDown(!aberta_);
}

void TComboBox::Seleciona(int indice) {
  // The text is set directly and selected whole; TextoMudou is not called, so the caret is not
  // reset to the start.
  texto_ = itens_[indice];
  Notifica(Aspecto::texto);
  SelectAll();
  MudouPorEntrada();
}

void TComboBox::EscolheItem(int indice) {
  // A pick counts only while the list is open, the index is valid and the box is enabled.
  if (!aberta_ || indice < 0 || indice >= itens_.Count() || !EnabledEfetivo()) return;
  auto vida = Vida();
  Seleciona(indice);
  if (!vida.expired()) SetDroppedDown(false);
}

bool TComboBox::QuerTecla(Word key) const {
  // While the list is open, the box claims Escape and Return so that they close it.
  return aberta_ && (key == VK_ESCAPE || key == VK_RETURN);
}

void TComboBox::TeclaPadrao(Word key, TShiftState shift) {
  bool alt = shift & ssAlt;
  if ((key == VK_F4 && !alt) || (alt && (key == VK_DOWN || key == VK_UP))) {
    SetDroppedDown(!aberta_);
    return;
  }
  if (aberta_ && (key == VK_ESCAPE || key == VK_RETURN)) {
    SetDroppedDown(false);
    return;
  }
  if (key == VK_UP || key == VK_DOWN) {
    int atual = ItemIndex();
    // Down from -1 goes to 0, and so does Up from -1. Up from 0 gives -1, which is out of range,
    // so nothing changes.
    int novo = key == VK_DOWN ? atual + 1 : (atual < 0 ? 0 : atual - 1);
    if (novo >= 0 && novo < itens_.Count() && novo != atual) Seleciona(novo);
    return;
  }
  CampoTexto::TeclaPadrao(key, shift);
}

// ---- buttons ----

TButtonControl::TButtonControl(TComponent* AOwner) : TWinControl(AOwner) {}

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) {
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
  // The form's ModalResult is set before the OnClick handlers run.
  if (ModalResult != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(ModalResult);
  TControl::Click();
}

bool TButton::TeclaDeDialogo(Word key) {
  // Return belongs to the focused button when a button has the focus,
  // else to the default button.
  TForm* f = ParentForm();
  TWinControl* focado = f ? f->ActiveControl() : nullptr;
  // When a TButton has focus, only that button answers Return; otherwise the Default button does.
  // Escape goes to a Cancel button whatever has focus.
  bool ativo = dynamic_cast<TButton*>(focado) ? focado == this : Default;
  if (!((key == VK_RETURN && ativo) || (key == VK_ESCAPE && Cancel)) || !CanFocus()) return false;
  Click();
  return true;
}

void TButton::TeclaPadrao(Word key, TShiftState shift) {
  if (key == VK_SPACE && !shift) Click();
}

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner) { SetBounds(0, 0, 113, 17); }

void TRadioButton::SetChecked(bool v) {
  if (v == marcado_) return;
  marcado_ = v;
  // Only the checked button is a tab stop. Siblings are cleared directly, without their Click, and
  // Click runs only when this button becomes checked.
  SetTabStop(v);
  Notifica(Aspecto::marcado);
  if (!v) return;
  if (TWinControl* p = Parent()) {
    for (int i = 0; i < p->ControlCount(); ++i) {
      auto* r = dynamic_cast<TRadioButton*>(p->Controls(i));
      if (r && r != this && r->marcado_) {
        r->marcado_ = false;
        r->SetTabStop(false);
        r->Notifica(Aspecto::marcado);
      }
    }
  }
  Click();
}

void TRadioButton::TeclaPadrao(Word key, TShiftState shift) {
  if (key == VK_SPACE && !shift) SetChecked(true);
}

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 185, 105); }

}  // namespace vcl
