// The window back end behind the component layer.
//
// Components hold every piece of their state themselves; a back end only
// shows that state and feeds a person's input back through the components'
// input functions (TForm::EntradaTecla, TControl::ClicaMouse, ...), so the
// same events run whether a test or a person drives the form.
//
// The default back end is headless: it shows nothing, and a modal loop ends
// as soon as no queued call is left, since no one can press anything. A
// windowing back end installs itself with DefinePlataforma.
#ifndef VCL_PLATAFORMA_H
#define VCL_PLATAFORMA_H

#include <string>

namespace vcl {

class TControl;
class TForm;

// What changed in a component, so a back end redraws only that.
enum class Aspecto {
  texto,      // caption or text
  geometria,  // position or size
  estado,     // enabled or visible
  fonte,      // font name, size or colour (own or inherited)
  itens,      // the items of a list
  selecao,    // caret or selected text
  lista,      // a drop-down list opened or closed
  foco,       // the control received the focus
  pagina,     // a page control's active page or its tabs' visibility
  marcado,    // a radio button's check mark
  dica,       // hint text or whether hints show
  pai,        // the control moved to another parent
};

class Plataforma {
 public:
  virtual ~Plataforma() = default;
  // The form becomes visible, or is hidden (closed).
  virtual void Mostra(TForm& form) = 0;
  virtual void Esconde(TForm& form) = 0;
  // A component's state changed.
  virtual void Mudou(TControl& controle, Aspecto aspecto) = 0;
  // The control is being destroyed: drop whatever stands for it.
  virtual void Destruido(TControl& controle) = 0;
  // The screen cursor changed (TScreen cursor numbers).
  virtual void Cursor(int cursor) = 0;
  // A call was queued with PostMessage (possibly from another thread): the
  // back end makes its loop run the queue soon.
  virtual void MensagemPostada() = 0;
  // Handles the platform's pending events without waiting.
  virtual void ProcessaEventos() = 0;
  // Waits for at least one platform event and handles it; false when no
  // event can ever come (headless), which ends a modal loop.
  virtual bool AguardaEventos() = 0;
  // The clipboard's text (Windows-1252).
  virtual std::string LeAreaTransferencia() = 0;
  virtual void GravaAreaTransferencia(const std::string& texto) = 0;
};

// The back end in use (the headless one until another is set).
Plataforma& PlataformaAtual();
// Installs a back end (nullptr restores the headless one). The caller keeps
// ownership and restores before destroying it.
void DefinePlataforma(Plataforma* plataforma);

}  // namespace vcl

#endif
