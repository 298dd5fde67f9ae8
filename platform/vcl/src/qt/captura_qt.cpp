// Screenshots and the drawn geometry of a form's controls.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

#include "visoes_qt.h"
#include "vcl/vcl.h"
#include "vcl/plataforma_qt.h"

namespace vcl::qt {

namespace {

// The width a line editor has for text: its contents rectangle less the
// editor's own side margins (2 pixels each, fixed in Qt's editor).
int LarguraEditor(QLineEdit* le, bool comMoldura) {
  QRect r = le->rect();
  // With a frame, the style's contents rectangle replaces the widget's full rectangle.
  if (comMoldura) {
    QStyleOptionFrame opt;
    opt.initFrom(le);
    opt.lineWidth = le->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, le);
    r = le->style()->subElementRect(QStyle::SE_LineEditContents, &opt, le);
  }
  QMargins m = le->textMargins();
  return r.width() - m.left() - m.right() - 4;
}

// A combo uses its editor without a frame. A radio subtracts its indicator and spacing. Other
// buttons subtract margin and frame on both sides, and a group box subtracts its label's left
// offset twice. The radio test must come before QAbstractButton, which also matches radios.
int LarguraDisponivel(QWidget* w) {
  if (auto* q = qobject_cast<QComboBox*>(w)) return LarguraEditor(q->lineEdit(), false);
  if (auto* q = qobject_cast<QLineEdit*>(w)) return LarguraEditor(q, true);
  if (auto* q = qobject_cast<QRadioButton*>(w)) {
    QStyle* s = q->style();
    return q->width() - s->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, q) -
           s->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, q);
  }
  if (auto* q = qobject_cast<QAbstractButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(q);
    QStyle* s = q->style();
    return q->width() - 2 * s->pixelMetric(QStyle::PM_ButtonMargin, &opt, q) -
           2 * s->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, q);
  }
  if (auto* q = qobject_cast<QGroupBox*>(w)) {
    QStyleOptionGroupBox opt;
    opt.initFrom(q);
    opt.text = q->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    QRect rotulo = q->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, q);
    return q->width() - std::max(rotulo.left(), 0) * 2;
  }
  return w->contentsRect().width();
}

// Button captions and group box titles are shown without accelerator markers, stripped through a
// Cp1252 round trip.
QString TextoDesenhado(QWidget* w) {
  if (auto* q = qobject_cast<QComboBox*>(w)) return q->currentText();
  if (auto* q = qobject_cast<QLineEdit*>(w)) return q->text();
  if (auto* q = qobject_cast<QAbstractButton*>(w)) return DeCp1252(SemAceleradores(ParaCp1252(q->text())));
  if (auto* q = qobject_cast<QLabel*>(w)) return q->text();
  if (auto* q = qobject_cast<QGroupBox*>(w)) return DeCp1252(SemAceleradores(ParaCp1252(q->title())));
  return {};
}

// The form's own window and controls without a view are skipped, but their children are still
// visited. Position and visibility are relative to the form's window.
void Coleta(PlataformaQt& p, QWidget* janela, TControl& c, std::vector<InfoControle>& saida) {
  if (QWidget* w = p.Visao(c); w && w != janela) {
    InfoControle i;
    i.nome = c.Name();
    i.classe = c.ClassName();
    i.visivel = w->isVisibleTo(janela);
    QPoint o = w->mapTo(janela, QPoint(0, 0));
    i.x = o.x();
    i.y = o.y();
    i.largura = w->width();
    i.altura = w->height();
    QString t = TextoDesenhado(w);
    i.texto = t.toStdString();
    QFontMetrics fm(w->font());
    i.larguraTexto = fm.horizontalAdvance(t);
    i.alturaTexto = fm.height();
    i.larguraDisponivel = LarguraDisponivel(w);
    i.fonte = QFontInfo(w->font()).family().toStdString();
    i.pixelsFonte = QFontInfo(w->font()).pixelSize();
    saida.push_back(std::move(i));
  }
  if (auto* wc = dynamic_cast<TWinControl*>(&c))
    for (int k = 0; k < wc->ControlCount(); ++k) Coleta(p, janela, *wc->Controls(k), saida);
}

}  // namespace

// A hidden form is shown, and pending events are processed before grabbing. The result is false
// without a Qt back end or view, or when the save fails.
bool CapturaTela(TForm& form, const std::string& arquivoPng) {
  PlataformaQt* p = PlataformaQtAtual();
  if (!p) return false;
  if (!form.Visible()) form.Show();
  QWidget* w = p->Visao(form);
  if (!w) return false;
  QCoreApplication::processEvents();
  return w->grab().save(QString::fromStdString(arquivoPng), "PNG");
}

// The result is empty without a Qt back end or a view for the form. Events are processed first so
// the geometry is current.
std::vector<InfoControle> Controles(TForm& form) {
  std::vector<InfoControle> saida;
  PlataformaQt* p = PlataformaQtAtual();
  if (!p || !p->Visao(form)) return saida;
  QCoreApplication::processEvents();
  Coleta(*p, p->Visao(form), form, saida);
  return saida;
}

}  // namespace vcl::qt
