// The stand-in's "form" command: the screen's form created by the class
// name found in the module information, through the class registry that
// this program shares with the plug-in (both link libvcl.so), and shown.
//
//  - in a window (Qt), for a person to use until Retornar closes it;
//  - with --screenshot FILE.png, drawn by Qt's offscreen platform and saved
//    after the scripted actions ran (no display needed);
//  - with --sem-janela, headless: the scripted actions run and the form's
//    state is printed.
//
// Scripted actions are a person's input in words (--acao, in order):
//   clica NOME          a mouse click on the control
//   seleciona NOME      the whole text of a text box selected with the mouse
//   digita TEXTO        the text typed into the control that has the focus
//   tecla TECLA         a key: F4, ESC, TAB, ENTER, BACKSPACE, DEL, INSERT,
//                       HOME, END, LEFT, RIGHT, UP, DOWN, SPACE, a letter or
//                       digit, each with CTRL+, SHIFT+ or ALT+ in front
//   escolhe NOME ITEM   picks an item of a drop-down list (opened first)
// They reach the form through the same input calls the window uses.
#ifndef CFZUVAN_FORMULARIO_H
#define CFZUVAN_FORMULARIO_H

#include <cstdio>
#include <string>
#include <vector>

namespace cfzuvan {

struct OpcoesFormulario {
  std::vector<std::string> acoes;  // UTF-8, as given
  bool sem_janela = false;
  std::string screenshot;  // PNG file; empty: none
};

// Exit statuses of the command besides 0.
inline constexpr int kFormularioIndisponivel = 4;  // no such class, no display, no image written
inline constexpr int kAcaoFalhou = 5;              // an action named no usable control or item

// Whether the action is well formed; the reason otherwise.
bool AcaoValida(const std::string& acao, std::string& erro);

// Creates the form of the class, shows it as the options say, runs the
// actions; destroys the form before returning (the plug-in's code must not
// outlive its library). Prints actions and state to `saida`.
int MostraFormulario(const std::string& classe, const OpcoesFormulario& o, std::FILE* saida);

}  // namespace cfzuvan

#endif
