// Controls: position and size inside a parent, visibility, enabling, text,
// font, anchors and alignment; windowed controls add children, tab order,
// focus and keyboard events.
//
// Left and Top are relative to the parent's client area. Setting a property
// changes the component's own state and tells the back end to redraw; it
// never fires a user event unless the runtime the forms were written for
// fires one too (a TEdit's OnChange on Text, a radio button's OnClick when
// it becomes checked).
#ifndef VCL_CONTROLS_H
#define VCL_CONTROLS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vcl/classes.h"
#include "vcl/plataforma.h"

namespace vcl {

using Word = uint16_t;

// Colours: 0x00BBGGRR, or a system colour with the top bit set.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNavy = 0x800000;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clGrayText = 0x80000011;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Size = 8;  // points
  TColor Color = clWindowText;
  bool operator==(const TFont&) const = default;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TAnchors = unsigned;
constexpr TAnchors akLeft = 1, akTop = 2, akRight = 4, akBottom = 8;

using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4;

// Virtual key codes of the platform the forms were written for.
constexpr Word VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
               VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
               VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
               VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D,
               VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F4 = 0x73;

using TKeyEvent = std::function<void(TComponent* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TComponent* Sender, char& Key)>;

// A window message: a posted or sent call with two arguments.
struct TMessage {
  unsigned Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

class TWinControl;
class TForm;

class TControl : public TComponent {
  VCL_CLASSE(TControl, TComponent)

 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return pai_; }
  virtual void SetParent(TWinControl* pai);
  // The form this control sits on (itself for a form), or nullptr.
  TForm* ParentForm() const;

  int Left() const { return x_; }
  int Top() const { return y_; }
  int Width() const { return larg_; }
  int Height() const { return alt_; }
  void SetLeft(int v) { SetBounds(v, y_, larg_, alt_); }
  void SetTop(int v) { SetBounds(x_, v, larg_, alt_); }
  void SetWidth(int v) { SetBounds(x_, y_, v, alt_); }
  void SetHeight(int v) { SetBounds(x_, y_, larg_, v); }
  virtual void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return alinha_; }
  void SetAlign(TAlign a);
  TAnchors Anchors() const { return ancoras_; }
  void SetAnchors(TAnchors a) { ancoras_ = a; }

  bool Visible() const { return visivel_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return habilitado_; }
  virtual void SetEnabled(bool v);
  // Visible here and in every parent up to a form that is showing.
  bool Showing() const;
  // Enabled here and in every parent.
  bool EnabledEfetivo() const;

  // Caption and Text are one text, as in the runtime (Windows-1252).
  const std::string& Caption() const { return texto_; }
  void SetCaption(const std::string& t) { SetText(t); }
  const std::string& Text() const { return texto_; }
  virtual void SetText(const std::string& t);

  // The font in effect: the control's own, or its parent's while
  // ParentFont holds. Setting a font clears ParentFont.
  TFont Font() const;
  void SetFont(const TFont& f);
  bool ParentFont() const { return fontePai_; }
  void SetParentFont(bool v);
  // Just the colour, as forms often change only that.
  void SetFontColor(TColor c);

  const std::string& Hint() const { return dica_; }
  void SetHint(const std::string& h);
  bool ShowHint() const { return mostraDica_; }
  void SetShowHint(bool v);

  TNotifyEvent OnClick;
  // Fires OnClick, as code calls it (no focus change, no enabled check).
  virtual void Click();

  // Input: a person clicks the control with the mouse. A windowed control
  // that can take the focus takes it first (its predecessor's OnExit runs
  // before the click); nothing happens on a control that is hidden or
  // disabled, also when the focus change disabled it. True when the click
  // reached the control.
  bool ClicaMouse();

  // Tells the back end that an aspect changed.
  void Notifica(Aspecto a);

 protected:
  // What a mouse click does once it reached the control.
  virtual void AoClicar() { Click(); }
  // Runs after the text changed (through SetText or an input).
  virtual void TextoMudou() {}
  // The font changed here or above: redraw this control and its children.
  virtual void FonteMudou();

  std::string texto_;

 private:
  friend class TWinControl;
  TWinControl* pai_ = nullptr;
  int x_ = 0, y_ = 0, larg_ = 0, alt_ = 0;
  TAlign alinha_ = alNone;
  TAnchors ancoras_ = akLeft | akTop;
  bool visivel_ = true;
  bool habilitado_ = true;
  TFont fonte_;
  bool fontePai_ = true;
  std::string dica_;
  bool mostraDica_ = false;
};

class TWinControl : public TControl {
  VCL_CLASSE(TWinControl, TControl)

 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(filhos_.size()); }
  TControl* Controls(int indice) const { return filhos_.at(static_cast<size_t>(indice)); }

  void SetBounds(int left, int top, int width, int height) override;
  // The part of the control that holds its children, in its own coordinates.
  virtual void AreaCliente(int& left, int& top, int& width, int& height) const;

  // Position in the parent's tab order (0-based). Setting it moves the
  // control there and shifts the others, as the runtime does.
  int TabOrder() const;
  void SetTabOrder(int ordem);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  // The windowed descendants in tab order: each child, then its own list.
  void GetTabOrderList(std::vector<TWinControl*>& lista) const;

  bool Focused() const;
  // Visible and enabled up to its form.
  bool CanFocus() const;
  // Moves the focus here (OnExit of the previous control, then OnEnter).
  // False, with nothing changed, when the control cannot take the focus.
  bool SetFocus();

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;

  // Messages: a form handles its own numbers by overriding Dispatch.
  virtual void Dispatch(TMessage& mensagem) { (void)mensagem; }
  intptr_t Perform(unsigned msg, intptr_t wparam = 0, intptr_t lparam = 0);

  // Keyboard hooks run by the form's input (TForm::EntradaTecla).
  // Whether the control takes Tab, Escape or Return itself instead of
  // leaving them to the form.
  virtual bool QuerTecla(Word key) const { (void)key; return false; }
  // The form offers Escape or Return to every control: a cancel or default
  // button takes it. True when taken.
  virtual bool TeclaDeDialogo(Word key) { (void)key; return false; }
  // The control's own handling of a key not consumed by OnKeyDown.
  virtual void TeclaPadrao(Word key, TShiftState shift) { (void)key; (void)shift; }
  // The control's own handling of a character not cancelled by OnKeyPress.
  virtual void CaracterePadrao(char c) { (void)c; }

 protected:
  void FonteMudou() override;
  // Lays out children after this control's client area changed.
  void Realinha(int dw, int dh);

 private:
  friend class TControl;
  std::vector<TControl*> filhos_;
  std::vector<TWinControl*> tabs_;
  bool tabStop_ = false;
};

}  // namespace vcl

#endif
