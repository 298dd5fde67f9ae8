// The stand-in's command line.
#ifndef CFZUVAN_OPCOES_H
#define CFZUVAN_OPCOES_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ferramenta.h"
#include "formulario.h"

namespace cfzuvan {

extern const char kAjuda[];

struct Opcoes {
  std::string biblioteca;   // the plug-in; empty: the default places
  std::string raiz;         // -r: the switch root, through a CfZuvan.ini of our own
  std::string dir_cfzuvan;  // -d: where CfZuvan.ini lies (CFZUVAN_DIR)
  RespostasNotificacao notificacoes;
  std::deque<std::string> caixas;  // scripted message-box answers, in order
  uint16_t nivel = 0;              // access level in the callback table
  int32_t tamanho = 65536;         // export buffer size
  bool sem_callback = false;
  bool ajuda = false;
  OpcoesFormulario formulario;     // the form command's
  std::string comando = "info";
  std::vector<std::string> argumentos;
};

// Reads argv into o; false with a reason in erro for a usage error.
bool LeOpcoes(int argc, char** argv, Opcoes& o, std::string& erro);

}  // namespace cfzuvan

#endif
