// The dialog service: every message box of the plug-in goes through it.
//
// A box is described by its title, text, icon, button captions and default
// button; showing it returns the 1-based number of the button pressed, or 0
// when the box was closed otherwise. Texts are Windows-1252 bytes, as the
// plug-in holds them; a back end that draws the box converts them.
//
// The default service is headless: it records every box and answers from a
// script (a queue of button numbers); with the script empty it answers the
// default button. Tests and the configuration-tool stand-in script it; a
// windowing back end installs its own service with DefineServicoDialogo.
#ifndef VCL_DIALOGO_H
#define VCL_DIALOGO_H

#include <deque>
#include <string>
#include <vector>

namespace vcl {

enum class Icone { nenhum, informacao, aviso, pare, pergunta };

struct CaixaMensagem {
  std::string titulo;
  std::string texto;
  Icone icone = Icone::nenhum;
  std::vector<std::string> botoes;  // captions, left to right
  int padrao = 1;                   // 1-based default button
};

// Button captions of the system's standard boxes (Windows-1252).
const std::vector<std::string>& BotoesOk();      // {"OK"}
const std::vector<std::string>& BotoesSimNao();  // {"Sim", "N\xE3o"}

class ServicoDialogo {
 public:
  virtual ~ServicoDialogo() = default;
  // Shows the box modally; the pressed button's number (1-based) or 0.
  virtual int Mostra(const CaixaMensagem& caixa) = 0;
  // The computer's beep.
  virtual void Bipe() {}
};

// The headless service: records boxes, answers from its script.
class DialogoRoteirizado : public ServicoDialogo {
 public:
  int Mostra(const CaixaMensagem& caixa) override;
  void Bipe() override { ++bipes; }

  std::deque<int> respostas;          // next answers; empty: the default button
  std::vector<CaixaMensagem> caixas;  // every box shown, in order
  int bipes = 0;
};

// The service in use (the process's headless one until another is set).
ServicoDialogo& Dialogo();
// Installs a service (nullptr restores the headless one). The caller keeps
// ownership and must restore before destroying it.
void DefineServicoDialogo(ServicoDialogo* servico);
// The process's headless service, for scripting and reading back.
DialogoRoteirizado& DialogoHeadless();

// Shorthand: shows a box through the service in use.
int MostraCaixa(const std::string& titulo, const std::string& texto, Icone icone,
                const std::vector<std::string>& botoes, int padrao = 1);

}  // namespace vcl

#endif
