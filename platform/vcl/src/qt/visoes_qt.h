// Inside the Qt back end: the views that stand for the components.
//
// The components keep every piece of state; a view only shows it. While the
// back end writes a component's state into its view (`sincronizando`), the
// signals Qt emits for that are no input. Input comes from an application-
// wide event filter (keys, focus, closing and resizing a window) and from
// the signals Qt emits only for a person (a button's click, a list item
// picked, the caret moved with the mouse).
#ifndef VCL_QT_VISOES_QT_H
#define VCL_QT_VISOES_QT_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <string>
#include <unordered_map>

#include "vcl/plataforma.h"

namespace vcl {
class TControl;
class TForm;
}  // namespace vcl

namespace vcl::qt {

QString DeCp1252(const std::string& texto);
std::string ParaCp1252(const QString& texto);
// A caption without its accelerator marks ("&&" stays one '&').
std::string SemAceleradores(const std::string& texto);

class PlataformaQt : public QObject, public Plataforma {
 public:
  PlataformaQt();
  ~PlataformaQt() override;

  void Mostra(TForm& form) override;
  void Esconde(TForm& form) override;
  void Mudou(TControl& controle, Aspecto aspecto) override;
  void Destruido(TControl& controle) override;
  void Cursor(int cursor) override;
  void MensagemPostada() override;
  void ProcessaEventos() override;
  bool AguardaEventos() override;
  std::string LeAreaTransferencia() override;
  void GravaAreaTransferencia(const std::string& texto) override;

  // The view of a control, or nullptr.
  QWidget* Visao(const TControl& controle) const;
  // Builds the form's views without showing them (when not yet built).
  QWidget* ConstroiForm(TForm& form);
  // The control a Qt object belongs to (a combo box's editor and list
  // belong to the combo box), or nullptr when it is none of ours.
  TControl* ControleDe(QObject* objeto) const;
  bool Sincronizando() const { return sincronizando_ > 0; }

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  QWidget* Constroi(TControl& c, QWidget* paiVisao);
  void ConstroiFilhos(TControl& c, QWidget* w);
  void Sincroniza(TControl& c, Aspecto a);
  void SincronizaTudo(TControl& c);
  void Esquece(QWidget* w);

  std::unordered_map<const TControl*, QPointer<QWidget>> visoes_;
  std::unordered_map<const QObject*, TControl*> donos_;
  int sincronizando_ = 0;
  bool cursorEspera_ = false;
  std::atomic<bool> agendada_{false};
};

// The back end in use when it is Qt's, else nullptr.
PlataformaQt* PlataformaQtAtual();

}  // namespace vcl::qt

#endif
