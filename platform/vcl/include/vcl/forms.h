// Forms, the application's queue of posted calls, the screen cursor and
// message boxes.
//
// One thread runs every form, as on the platform the forms were written for;
// only PostMessage may be called from another thread.
#ifndef VCL_FORMS_H
#define VCL_FORMS_H

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/controls.h"
#include "vcl/dialogo.h"

namespace vcl {

// Modal results.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
              mrYes = 6, mrNo = 7;

enum TCloseAction { caNone, caHide };
using TCloseEvent = std::function<void(TComponent* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
  VCL_CLASSE(TForm, TWinControl)

 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // The window frame is not modelled: the client area is the whole form.
  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  void SetClientWidth(int v) { SetWidth(v); }
  void SetClientHeight(int v) { SetHeight(v); }

  // The control that has (or gets, when the form is shown) the focus.
  TWinControl* ActiveControl() const { return ativo_; }
  void SetActiveControl(TWinControl* c);

  // With KeyPreview the form's OnKeyDown and OnKeyPress see every key
  // before the focused control does.
  bool KeyPreview = false;

  TNotifyEvent OnShow;
  TCloseEvent OnClose;

  // Shows the form: OnShow runs with the form already visible, then the
  // focus goes to ActiveControl or else the first control in tab order.
  void Show();
  // Shows the form and runs the loop until the form closes or ModalResult
  // is set; the result. Headless, no one can press anything: the loop ends
  // when the queued calls are done, and a form still open gives mrNone.
  int ShowModal();
  // OnClose decides (caNone keeps the form); a modal form gets mrCancel.
  void Close();
  bool Modal() const { return modal_; }
  int ModalResult() const { return resultado_; }
  void SetModalResult(int r) { resultado_ = r; }
  void SetVisible(bool v) override;

  // Moves the focus to the next (or previous) control in tab order after
  // `atual` that can take it, wrapping around; with checkTabStop, only
  // controls whose TabStop is set. False when there is none.
  bool SelectNext(TWinControl* atual, bool avancar, bool checkTabStop);

  // Input: a key pressed and released while the form has the focus. It
  // goes to the focused control (nowhere when that cannot take input), in
  // the platform's order:
  //  1. Tab, Escape and Return are dialog keys unless the control wants
  //     them: Tab moves the focus, Escape presses the cancel button and
  //     Return the default one; a key so used goes no further.
  //  2. OnKeyDown (the form's first with KeyPreview) may change the key or
  //     consume it (set 0); the control's own handling sees what is left.
  //  3. The character the key types (`caractere`, or else the one a US
  //     layout gives) is delivered even when OnKeyDown consumed the key, as
  //     on the platform, where it is queued before the key-down runs: a
  //     filter of characters belongs in OnKeyPress, which may replace the
  //     character or cancel it (set #0).
  void EntradaTecla(Word key, TShiftState shift, std::optional<char> caractere = std::nullopt);
  void PressionaTecla(Word key, TShiftState shift = 0) { EntradaTecla(key, shift); }
  // Types each character of a Windows-1252 text as a key of its own.
  void Digita(std::string_view texto);

 protected:
  friend class TWinControl;
  void DefineFoco(TWinControl* novo);

 private:
  friend class TControl;
  // A control of this form is being destroyed.
  void EsqueceControle(TControl* c);
  bool FechaModal();

  TWinControl* ativo_ = nullptr;   // ActiveControl
  TWinControl* focado_ = nullptr;  // the control that got OnEnter last; none while hidden
  bool modal_ = false;
  int resultado_ = mrNone;
};

// Cursor numbers of the screen.
constexpr int crDefault = 0, crArrow = -2, crHourGlass = -11;

class TScreen {
 public:
  int Cursor() const { return cursor_; }
  void SetCursor(int c);

 private:
  int cursor_ = crDefault;
};
TScreen& Screen();

class TApplication {
 public:
  std::string Title;
  std::string ExeName;

  // Queues a call of target->Dispatch; runs later, in posting order, from
  // the loop. A call whose target is destroyed meanwhile is dropped. Safe
  // from any thread.
  void PostMessage(TWinControl* alvo, unsigned msg, intptr_t wparam = 0, intptr_t lparam = 0);
  // Handles the platform's pending events, then runs the queued calls
  // until none is left (calls queued meanwhile included).
  void ProcessMessages();
  // Runs the queued calls only; the back ends call it from their loops.
  void ExecutaPostadas();
  size_t PostadasPendentes();

  // A Windows-style message box (MB_ flags below) through the dialog
  // service; the ID of the button pressed, or 0 when closed otherwise.
  int MessageBox(const std::string& texto, const std::string& titulo, unsigned flags);

 private:
  struct Postada {
    std::weak_ptr<void> vida;
    TWinControl* alvo;
    TMessage mensagem;
  };
  std::mutex trava_;
  std::deque<Postada> fila_;
};
TApplication& Application();

inline void PostMessage(TWinControl* alvo, unsigned msg, intptr_t wparam = 0, intptr_t lparam = 0) {
  Application().PostMessage(alvo, msg, wparam, lparam);
}

// MessageBox flags and answers.
constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                   MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10,
                   MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
                   MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40, MB_ICONASTERISK = 0x40,
                   MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// Captions of the standard boxes' buttons, by ID (Windows-1252). The
// system's language: "OK", "Cancelar", "Anular", "Repetir", "Ignorar",
// "Sim", "Não"; a program may change them.
std::string& CaptionBotaoPadrao(int id);

// Shows a box modally. As a box's own loop does on the platform, the calls
// queued before it run first, while the box is the active one: a handler
// may then change its title, text or button captions (CaixaAtiva). The
// number (1-based) of the button pressed, or 0.
int MostraCaixaModal(CaixaMensagem caixa);
// The box being shown, while calls run before it; otherwise nullptr.
CaixaMensagem* CaixaAtiva();

// The clipboard's text, through the back end.
std::string TextoAreaTransferencia();
void DefineTextoAreaTransferencia(const std::string& texto);

}  // namespace vcl

#endif
