// Message boxes drawn by Qt, with the captions the box was given.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "dialogo_qt.h"
#include "visoes_qt.h"

namespace vcl::qt {

// Each caption becomes an ActionRole button, and padrao is 1-based. The result is the 1-based
// index of the clicked button, or 0 when none of them was clicked.
int DialogoQt::Mostra(const CaixaMensagem& caixa) {
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  switch (caixa.icone) {
    case Icone::informacao: icone = QMessageBox::Information; break;
    case Icone::aviso: icone = QMessageBox::Warning; break;
    case Icone::pare: icone = QMessageBox::Critical; break;
    case Icone::pergunta: icone = QMessageBox::Question; break;
    case Icone::nenhum: break;
  }
  QMessageBox box(icone, DeCp1252(caixa.titulo), DeCp1252(caixa.texto), QMessageBox::NoButton,
                  QApplication::activeWindow());
  std::vector<QPushButton*> botoes;
  // Captions arrive in Cp1252 and are converted for Qt.
  for (const std::string& b : caixa.botoes) botoes.push_back(box.addButton(DeCp1252(b), QMessageBox::ActionRole));
  if (caixa.padrao >= 1 && caixa.padrao <= static_cast<int>(botoes.size()))
    box.setDefaultButton(botoes[static_cast<size_t>(caixa.padrao - 1)]);
  box.exec();
  for (size_t i = 0; i < botoes.size(); ++i)
    if (box.clickedButton() == botoes[i]) return static_cast<int>(i) + 1;
  return 0;
}

void DialogoQt::Bipe() { QApplication::beep(); }

}  // namespace vcl::qt
