// The headless dialog service and the switch between services.
#include "vcl/dialogo.h"

namespace vcl {

namespace {
// While this is null, Dialogo() uses the headless scripted service.
ServicoDialogo* g_servico = nullptr;
}  // namespace

const std::vector<std::string>& BotoesOk() {
  static const std::vector<std::string> b{"OK"};
  return b;
}

const std::vector<std::string>& BotoesSimNao() {
  static const std::vector<std::string> b{"Sim", "N\xE3o"};
  return b;
}

// Every box is recorded. Scripted answers are returned in order, and once they run out the box's
// default button index answers.
int DialogoRoteirizado::Mostra(const CaixaMensagem& caixa) {
  caixas.push_back(caixa);
  if (respostas.empty()) return caixa.padrao;
  int r = respostas.front();
  respostas.pop_front();
  return r;
}

DialogoRoteirizado& DialogoHeadless() {
  static DialogoRoteirizado headless;
  return headless;
}

// Whatever DefineServicoDialogo installed wins; passing nullptr restores the headless service.
ServicoDialogo& Dialogo() { return g_servico ? *g_servico : DialogoHeadless(); }

void DefineServicoDialogo(ServicoDialogo* servico) { g_servico = servico; }

int MostraCaixa(const std::string& titulo, const std::string& texto, Icone icone,
                const std::vector<std::string>& botoes, int padrao) {
  return Dialogo().Mostra(CaixaMensagem{titulo, texto, icone, botoes, padrao});
}

}  // namespace vcl
