// What the configuration tool stand-in hands to the plug-in and how it
// answers it: the tool function at entry 0 of the callback table, and the
// dialog service that shows the plug-in's message boxes on the console.
//
// Both print to the stream given at set-up, in UTF-8 (the plug-in's texts
// are Windows-1252), and answer from scripted values: the notifications
// 301/506 (current company or group), 501 (access character) and 507
// (selection mode), and the message boxes in the order they come.
#ifndef CFZUVAN_FERRAMENTA_H
#define CFZUVAN_FERRAMENTA_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>

#include "vcl/dialogo.h"

namespace cfzuvan {

// Answers to the notifications that hand the tool a buffer to fill; a
// missing one leaves the buffer as the plug-in gave it.
struct RespostasNotificacao {
  std::optional<std::string> empresa;  // 301 and 506 (Windows-1252)
  std::optional<std::string> acesso;   // 501
  std::optional<std::string> selecao;  // 507
};

// Sets what the tool function answers and where it prints. Call before
// handing the table over; the plug-in may call the function from then on.
void DefineNotificacoes(const RespostasNotificacao& respostas, std::FILE* saida);

// The tool function of entry 0: prints the notification and, for the codes
// above, writes the scripted answer into the plug-in's buffer in place,
// never past the buffer's current text (the plug-in's rule: the tool may
// overwrite the characters but not make the text longer).
void FuncaoFerramenta(int32_t indice, int32_t codigo, char* texto);

// A scripted answer to a message box: a button's number (1 is the leftmost)
// or its caption, compared without regard to case or accents ("nao" is
// "Não").
bool RespostaValida(const std::string& resposta);

// The console dialog service: prints every box (icon, title, text,
// buttons) and the button chosen, answering from the script in order, then
// with the box's default button. An answer that names no button of the box
// closes it (result 0).
class DialogoConsole : public vcl::ServicoDialogo {
 public:
  DialogoConsole(std::deque<std::string> roteiro, std::FILE* saida)
      : roteiro_(std::move(roteiro)), saida_(saida) {}
  int Mostra(const vcl::CaixaMensagem& caixa) override;
  void Bipe() override;

 private:
  std::deque<std::string> roteiro_;
  std::FILE* saida_;
};

// Windows-1252 text as the console shows it: UTF-8, with line feeds and
// other control characters written as C escapes (\n, \t, \xNN), inside
// double quotes.
std::string Citado(std::string_view texto1252);

}  // namespace cfzuvan

#endif
