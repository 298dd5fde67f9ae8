// Standard controls: label, edit box, editable drop-down list, buttons,
// radio buttons and group box.
#ifndef VCL_STDCTRLS_H
#define VCL_STDCTRLS_H

#include <string>

#include "vcl/controls.h"

namespace vcl {

class TLabel : public TControl {
  VCL_CLASSE(TLabel, TControl)

 public:
  explicit TLabel(TComponent* AOwner);
  // With AutoSize the back end sizes the label to its text.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);

 private:
  bool autoSize_ = true;
};

// Text editing shared by the edit box and the drop-down list's edit part:
// caret and selection, the length limit of typing, clipboard keys. It is no
// class of the runtime's ancestry: a drop-down list is not an edit box.
class CampoTexto : public TWinControl {
 public:
  explicit CampoTexto(TComponent* AOwner);

  // Most characters a person may type or paste; 0 is no limit. Text set by
  // code is not cut, as on the platform.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int v) { maxLength_ = v < 0 ? 0 : v; }
  // Caret (start of the selection) and selection length, in bytes.
  int SelStart() const { return selInicio_; }
  void SetSelStart(int v);
  int SelLength() const { return selTamanho_; }
  void SetSelLength(int v);
  // Selects the whole text.
  void SelectAll();

  TNotifyEvent OnChange;

  void TeclaPadrao(Word key, TShiftState shift) override;
  void CaracterePadrao(char c) override;

  // The back end reports a caret or selection a person set with the
  // mouse; no event runs.
  void SelecaoDoUsuario(int inicio, int tamanho);

 protected:
  // Runs after the text changed through input (typing, paste, delete).
  virtual void MudouPorEntrada() { if (OnChange) OnChange(this); }
  void TextoMudou() override;
  // Replaces the selection with `s` (cut to MaxLength); true if it changed
  // the text. A refused character beeps, as the platform's edit does.
  bool SubstituiSelecao(const std::string& s);

 private:
  int maxLength_ = 0;
  int selInicio_ = 0;
  int selTamanho_ = 0;
};

class TCustomEdit : public CampoTexto {
  VCL_CLASSE(TCustomEdit, TWinControl)

 public:
  explicit TCustomEdit(TComponent* AOwner);

 protected:
  // Text set by code fires OnChange too, as the platform's edit does.
  void TextoMudou() override;
};

class TEdit : public TCustomEdit {
  VCL_CLASSE(TEdit, TCustomEdit)

 public:
  explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
};

// An editable drop-down list (the platform's csDropDown combo box) without
// automatic completion: typing edits the text only.
class TComboBox : public CampoTexto {
  VCL_CLASSE(TComboBox, TWinControl)

 public:
  explicit TComboBox(TComponent* AOwner);

  // Clearing the items clears the edit text too, as the platform's combo
  // box does; no OnChange runs for it.
  TStrings& Items() { return itens_; }
  const TStrings& Items() const { return itens_; }
  // The item equal to the text (exact), or -1. Setting it puts that item's
  // text in the box, without OnChange.
  int ItemIndex() const;
  void SetItemIndex(int i);

  // Opening runs OnDropDown; closing, by code or by a person, runs
  // OnCloseUp.
  bool DroppedDown() const { return aberta_; }
  void SetDroppedDown(bool v);

  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;

  // Input: a person clicks the arrow (focus, then the list opens or closes).
  void ClicaSeta();
  // Input: a person picks an item of the open list: its text goes into the
  // box selected, OnChange runs, then the list closes (OnCloseUp).
  void EscolheItem(int indice);

  bool QuerTecla(Word key) const override;
  void TeclaPadrao(Word key, TShiftState shift) override;

 protected:
  // Text set by code fires nothing (the form's handlers rely on it).
  void TextoMudou() override;
  void AoClicar() override {}

 private:
  void Seleciona(int indice);
  TStrings itens_;
  bool aberta_ = false;
};

class TButtonControl : public TWinControl {
  VCL_CLASSE(TButtonControl, TWinControl)

 public:
  explicit TButtonControl(TComponent* AOwner);
};

class TButton : public TButtonControl {
  VCL_CLASSE(TButton, TButtonControl)

 public:
  explicit TButton(TComponent* AOwner);
  // Escape pressed anywhere on the form clicks the cancel button.
  bool Cancel = false;
  // Return clicks the default button unless another button has the focus.
  bool Default = false;
  // When not mrNone, a click sets the form's ModalResult.
  int ModalResult = 0;

  void Click() override;
  bool TeclaDeDialogo(Word key) override;
  void TeclaPadrao(Word key, TShiftState shift) override;
};

class TRadioButton : public TButtonControl {
  VCL_CLASSE(TRadioButton, TButtonControl)

 public:
  explicit TRadioButton(TComponent* AOwner);
  // Checking one clears its siblings and runs OnClick, also when code
  // checks it; a radio button that becomes checked is a tab stop.
  bool Checked() const { return marcado_; }
  void SetChecked(bool v);
  void TeclaPadrao(Word key, TShiftState shift) override;

 protected:
  void AoClicar() override { SetChecked(true); }

 private:
  bool marcado_ = false;
};

class TGroupBox : public TWinControl {
  VCL_CLASSE(TGroupBox, TWinControl)

 public:
  explicit TGroupBox(TComponent* AOwner);
};

}  // namespace vcl

#endif
