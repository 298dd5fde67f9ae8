// The Qt back end: one view per component, kept in step with it, and the
// person's input turned into the components' input calls.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

#include "teclas_qt.h"
#include "visoes_qt.h"
#include "vcl/vcl.h"

namespace vcl::qt {

namespace {

// Set by the constructor and cleared by the destructor; PlataformaQtAtual returns it, so the most
// recently constructed back end is the one returned.
PlataformaQt* g_qt = nullptr;

// Holds `sincronizando` up while the back end writes into views.
class Escrevendo {
 public:
  // The count nests: Constroi holds it while its Sincroniza calls add their own, so
  // Sincronizando() stays true until the outermost writer returns.
  explicit Escrevendo(int& n) : n_(n) { ++n_; }
  ~Escrevendo() { --n_; }

 private:
  int& n_;
};

// The drop-down list: opening and closing by a person go through the
// component (OnDropDown, OnCloseUp); by the back end, straight to Qt.
class ComboVcl : public QComboBox {
 public:
  // The text lives in the line edit, and NoInsert keeps Return from adding items. Allowing
  // duplicates keeps one Qt row per component item even when items repeat, so the index that
  // `activated` reports is the component's item index.
  ComboVcl(TComboBox& c, PlataformaQt& p, QWidget* pai) : QComboBox(pai), c_(&c), p_(p) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);  // no automatic completion
    setDuplicatesEnabled(true);
    setMaxVisibleItems(8);
  }
  // When the back end writes Aspecto::lista, the list opens directly. A person's click goes to
  // ClicaSeta instead, which focuses and toggles the component; its lista notification comes back
  // here with Sincronizando() true and opens the list.
  void showPopup() override {
    if (p_.Sincronizando()) {
      QComboBox::showPopup();
      return;
    }
    if (c_ && !c_->DroppedDown()) c_->ClicaSeta();
  }
  // The close is deferred by a zero timer so that an `activated` pick in the same event reaches
  // EscolheItem first, which closes the component itself; the timer then finds DroppedDown false
  // and does nothing. `vida` covers a component destroyed before the timer runs, and tying the
  // timer to `this` drops it with the view.
  void hidePopup() override {
    QComboBox::hidePopup();
    if (p_.Sincronizando() || !c_) return;
    // Closed by a person: a pick (activated) may follow in this same
    // event; the component closes after it, or here if nothing was picked.
    auto vida = c_->Vida();
    TComboBox* c = c_;
    QTimer::singleShot(0, this, [vida, c] {
      if (!vida.expired() && c->DroppedDown()) c->SetDroppedDown(false);
    });
  }

 private:
  TComboBox* c_;
  PlataformaQt& p_;
};

// Common Windows sans-serif faces, matched without regard to case, all become Liberation Sans; any
// other name passes through as converted from Windows-1252.
QString Familia(const std::string& nome) {
  for (const char* n : {"Arial", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "Helvetica"})
    if (IgualSemCaixa(nome, n)) return QStringLiteral("Liberation Sans");
  return DeCp1252(nome);
}

// The listed system colours come from the given palette. Any other value is read with red in the
// low byte, so 0x0080FF gives QColor(255, 128, 0).
QColor Cor(TColor c, const QPalette& padrao) {
  switch (c) {
    case clWindowText: return padrao.color(QPalette::Active, QPalette::WindowText);
    case clGrayText: return padrao.color(QPalette::Disabled, QPalette::WindowText);
    case clBtnFace: return padrao.color(QPalette::Active, QPalette::Button);
    case clWindow: return padrao.color(QPalette::Active, QPalette::Base);
    default: return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
  }
}

}  // namespace

QString DeCp1252(const std::string& texto) { return QString::fromStdString(Utf8De1252(texto)); }

std::string ParaCp1252(const QString& texto) { return Cp1252DeUtf8(texto.toStdString()); }

// "&Save" gives "Save", "A&&B" gives "A&B", and "Ok&" gives "Ok".
std::string SemAceleradores(const std::string& texto) {
  std::string r;
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '&') {
      if (i + 1 == texto.size()) break;  // a trailing mark shows nothing
      ++i;                               // the marked character (or the second '&')
    }
    r += texto[i];
  }
  return r;
}

PlataformaQt* PlataformaQtAtual() { return g_qt; }

PlataformaQt::PlataformaQt() {
  g_qt = this;
  // The application-wide filter lets eventFilter see events for every object, including the line
  // edits inside combo boxes.
  qApp->installEventFilter(this);
}

// The filter goes first so no event reaches the maps while they are torn down. Only views with no
// parent are deleted, because child views go with their parent; a QPointer that Qt already cleared
// is skipped.
PlataformaQt::~PlataformaQt() {
  qApp->removeEventFilter(this);
  for (auto& [c, w] : visoes_)
    if (w && !w->parentWidget()) delete w.data();
  g_qt = nullptr;
}

QWidget* PlataformaQt::Visao(const TControl& controle) const {
  auto it = visoes_.find(&controle);
  // A QPointer reads as nullptr once Qt has deleted the widget, even while its entry is still in
  // the map.
  return it == visoes_.end() ? nullptr : it->second.data();
}

// The lookup walks up the parent chain, so a combo box's editor or any inner widget resolves to
// its control. The walk stops at a window that is not ours, but continues through a Popup window,
// so a combo box's list reaches its combo box.
TControl* PlataformaQt::ControleDe(QObject* objeto) const {
  for (QObject* o = objeto; o; o = o->parent()) {
    auto it = donos_.find(o);
    if (it != donos_.end()) return it->second;
    // Another window (a message box) is not ours; a combo box's list is a
    // popup window inside its combo box.
    if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow() && w->windowType() != Qt::Popup) return nullptr;
  }
  return nullptr;
}

QWidget* PlataformaQt::ConstroiForm(TForm& form) {
  if (QWidget* w = Visao(form)) return w;
  return Constroi(form, nullptr);
}

QWidget* PlataformaQt::Constroi(TControl& c, QWidget* paiVisao) {
  // The whole build runs under Escrevendo, so the signals Qt emits while widgets are set up and
  // filled are not taken as input.
  Escrevendo e(sincronizando_);
  QWidget* w = nullptr;
  // The order of the casts matters: TComboBox is tested before CampoTexto, and TRadioButton before
  // TButtonControl, so the most specific view is built.
  if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    auto* q = new ComboVcl(*cb, *this, paiVisao);
    QLineEdit* le = q->lineEdit();
    // With no context menu and no drops, the editor's text changes only through the keys that the
    // filter routes to the component.
    le->setContextMenuPolicy(Qt::NoContextMenu);
    le->setAcceptDrops(false);
    // After the pick, the text and selection are written back, because Qt puts its own item text
    // into the editor. The Visao check skips the write when the pick removed the view.
    QObject::connect(q, QOverload<int>::of(&QComboBox::activated), this, [this, cb](int i) {
      if (Sincronizando()) return;
      cb->EscolheItem(i);
      if (Visao(*cb)) {
        Sincroniza(*cb, Aspecto::texto);
        Sincroniza(*cb, Aspecto::selecao);
      }
    });
    // These two report mouse-driven selection and caret moves without a notification back. The
    // caret signal applies only when nothing is selected, so it does not overwrite a selection
    // with a zero length.
    QObject::connect(le, &QLineEdit::selectionChanged, this, [this, cb, le] {
      if (!Sincronizando() && le->hasSelectedText()) cb->SelecaoDoUsuario(le->selectionStart(), static_cast<int>(le->selectedText().size()));
    });
    QObject::connect(le, &QLineEdit::cursorPositionChanged, this, [this, cb, le](int, int novo) {
      if (!Sincronizando() && !le->hasSelectedText()) cb->SelecaoDoUsuario(novo, 0);
    });
    w = q;
  } else if (auto* ed = dynamic_cast<CampoTexto*>(&c)) {
    auto* le = new QLineEdit(paiVisao);
    le->setContextMenuPolicy(Qt::NoContextMenu);
    le->setAcceptDrops(false);
    QObject::connect(le, &QLineEdit::selectionChanged, this, [this, ed, le] {
      if (!Sincronizando() && le->hasSelectedText()) ed->SelecaoDoUsuario(le->selectionStart(), static_cast<int>(le->selectedText().size()));
    });
    QObject::connect(le, &QLineEdit::cursorPositionChanged, this, [this, ed, le](int, int novo) {
      if (!Sincronizando() && !le->hasSelectedText()) ed->SelecaoDoUsuario(novo, 0);
    });
    w = le;
  } else if (auto* rb = dynamic_cast<TRadioButton*>(&c)) {
    auto* q = new QRadioButton(paiVisao);
    q->setAutoExclusive(false);  // the component clears its siblings
    // Qt has already toggled the button. ClicaMouse decides the real state, so `marcado` is
    // written back unless a handler destroyed the button or removed its view.
    QObject::connect(q, &QAbstractButton::clicked, this, [this, rb] {
      if (Sincronizando()) return;
      auto vida = rb->Vida();
      rb->ClicaMouse();
      if (!vida.expired() && Visao(*rb)) Sincroniza(*rb, Aspecto::marcado);
    });
    w = q;
  } else if (auto* bt = dynamic_cast<TButtonControl*>(&c)) {
    auto* q = new QPushButton(paiVisao);
    // Without auto-default, Return is left to TButton::TeclaDeDialogo through the form's key
    // input.
    q->setAutoDefault(false);
    QObject::connect(q, &QAbstractButton::clicked, this, [this, bt] {
      if (!Sincronizando()) bt->ClicaMouse();
    });
    w = q;
  } else if (dynamic_cast<TLabel*>(&c)) {
    auto* q = new QLabel(paiVisao);
    // With plain text, a caption is never read as rich text; its accelerator marks are stripped in
    // Sincroniza.
    q->setTextFormat(Qt::PlainText);
    q->setMargin(0);
    w = q;
  } else if (dynamic_cast<TGroupBox*>(&c)) {
    w = new QGroupBox(paiVisao);
  } else if (dynamic_cast<TPageControl*>(&c)) {
    auto* q = new QTabWidget(paiVisao);
    q->setFocusPolicy(Qt::NoFocus);
    q->tabBar()->setFocusPolicy(Qt::NoFocus);
    // The control is looked up at click time through donos_, and a disabled page control ignores
    // the click.
    QObject::connect(q, &QTabWidget::tabBarClicked, this, [this, q](int i) {
      auto* pc = dynamic_cast<TPageControl*>(ControleDe(q));
      if (!Sincronizando() && pc && pc->EnabledEfetivo()) pc->SetActivePageIndex(i);
    });
    w = q;
  } else if (auto* ts = dynamic_cast<TTabSheet*>(&c)) {
    // A sheet is a plain widget inserted into its page control's tab widget at its PageIndex;
    // under any other parent it is parented normally.
    w = new QWidget();
    if (auto* tw = qobject_cast<QTabWidget*>(paiVisao)) tw->insertTab(ts->PageIndex(), w, QString());
    else w->setParent(paiVisao);
  } else {
    w = new QWidget(paiVisao);
  }
  // Labels and other non-windowed controls, group boxes, sheets and forms never take Qt focus, so
  // only input controls raise FocusIn.
  if (!dynamic_cast<TWinControl*>(&c) || dynamic_cast<TGroupBox*>(&c) || dynamic_cast<TTabSheet*>(&c) ||
      dynamic_cast<TForm*>(&c))
    w->setFocusPolicy(Qt::NoFocus);
  // Both maps are filled before SincronizaTudo, which looks up the view, and before the children
  // are built, so ControleDe resolves them. Page visibility comes last because it needs the pages'
  // views.
  visoes_[&c] = w;
  donos_[w] = &c;
  SincronizaTudo(c);
  ConstroiFilhos(c, w);
  if (dynamic_cast<TPageControl*>(&c)) Sincroniza(c, Aspecto::pagina);
  return w;
}

void PlataformaQt::ConstroiFilhos(TControl& c, QWidget* w) {
  auto* wc = dynamic_cast<TWinControl*>(&c);
  if (!wc) return;
  for (int i = 0; i < wc->ControlCount(); ++i) {
    TControl* f = wc->Controls(i);
    // Children that already have a view are skipped, so building twice does not duplicate widgets.
    if (!Visao(*f)) Constroi(*f, w);
  }
}

void PlataformaQt::SincronizaTudo(TControl& c) {
  // `fonte` runs before `texto` and `geometria`, so an AutoSize label measures its size hint with
  // the new font.
  for (Aspecto a : {Aspecto::fonte, Aspecto::texto, Aspecto::itens, Aspecto::geometria, Aspecto::estado,
                    Aspecto::selecao, Aspecto::marcado, Aspecto::dica})
    Sincroniza(c, a);
}

void PlataformaQt::Sincroniza(TControl& c, Aspecto a) {
  QWidget* w = Visao(c);
  if (!w) return;
  Escrevendo e(sincronizando_);
  auto* form = dynamic_cast<TForm*>(&c);
  auto* sheet = dynamic_cast<TTabSheet*>(&c);
  auto* label = dynamic_cast<TLabel*>(&c);
  switch (a) {
    case Aspecto::texto: {
      if (form) {
        w->setWindowTitle(DeCp1252(c.Caption()));
      } else if (sheet) {
        // The tab text is set only when the sheet's parent is a page control that has a QTabWidget
        // view.
        if (auto* tw = dynamic_cast<TPageControl*>(sheet->Parent()) ? qobject_cast<QTabWidget*>(Visao(*sheet->Parent())) : nullptr)
          tw->setTabText(tw->indexOf(w), DeCp1252(c.Caption()));
      } else if (auto* q = qobject_cast<QComboBox*>(w)) {
        q->lineEdit()->setText(DeCp1252(c.Text()));
      } else if (auto* q = qobject_cast<QLineEdit*>(w)) {
        q->setText(DeCp1252(c.Text()));
      } else if (auto* q = qobject_cast<QAbstractButton*>(w)) {
        q->setText(DeCp1252(c.Caption()));
      } else if (auto* q = qobject_cast<QLabel*>(w)) {
        q->setText(DeCp1252(SemAceleradores(c.Caption())));
        if (label && label->AutoSize()) Sincroniza(c, Aspecto::geometria);
      } else if (auto* q = qobject_cast<QGroupBox*>(w)) {
        q->setTitle(DeCp1252(c.Caption()));
      }
      break;
    }
    case Aspecto::geometria:
      if (form) {
        // A form's view is only resized; Left and Top are not applied to the window.
        w->resize(c.Width(), c.Height());
      } else if (!sheet) {
        QSize tam(c.Width(), c.Height());
        // An AutoSize label takes Qt's size hint in place of the component's Width and Height; the
        // component's own size is left unchanged.
        if (label && label->AutoSize()) tam = w->sizeHint();
        w->setGeometry(c.Left(), c.Top(), tam.width(), tam.height());
      }
      break;
    case Aspecto::estado:
      w->setEnabled(c.Enabled());
      // Forms show and hide through Mostra and Esconde, and sheets through their tab widget.
      if (!form && !sheet) w->setVisible(c.Visible());
      break;
    case Aspecto::fonte: {
      TFont f = c.Font();
      QFont q(Familia(f.Name));
      // Points become pixels at 96 per inch: 8 pt gives lround(10.67) = 11 px, and 10 pt gives 13
      // px.
      q.setPixelSize(static_cast<int>(std::lround(f.Size * 96.0 / 72.0)));
      w->setFont(q);
      QPalette pal = w->palette();
      // System colours resolve against the application palette, not the widget's. Active and
      // Inactive are both set, so the colour does not change when the window loses activation.
      QColor cor = Cor(f.Color, QApplication::palette());
      for (auto papel : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        pal.setColor(QPalette::Active, papel, cor);
        pal.setColor(QPalette::Inactive, papel, cor);
      }
      w->setPalette(pal);
      if (label && label->AutoSize()) Sincroniza(c, Aspecto::geometria);
      break;
    }
    case Aspecto::itens:
      if (auto* q = qobject_cast<QComboBox*>(w)) {
        auto* cb = dynamic_cast<TComboBox*>(&c);
        q->clear();
        QStringList l;
        for (const std::string& s : cb->Items().Itens()) l << DeCp1252(s);
        q->addItems(l);
        // Setting the index to -1 leaves no current item.
        q->setCurrentIndex(-1);
        // Qt puts an item into the editor when the list changes: put back
        // the component's text.
        Sincroniza(c, Aspecto::texto);
        Sincroniza(c, Aspecto::selecao);
      }
      break;
    case Aspecto::selecao: {
      auto* ed = dynamic_cast<CampoTexto*>(&c);
      QLineEdit* le = qobject_cast<QLineEdit*>(w);
      if (auto* q = qobject_cast<QComboBox*>(w)) le = q->lineEdit();
      if (ed && le) {
        if (ed->SelLength() > 0)
          le->setSelection(ed->SelStart(), ed->SelLength());
        else
          le->setCursorPosition(ed->SelStart());
      }
      break;
    }
    case Aspecto::lista:
      if (auto* q = qobject_cast<QComboBox*>(w)) {
        if (dynamic_cast<TComboBox*>(&c)->DroppedDown())
          q->showPopup();
        else
          q->hidePopup();
        // Qt puts the list's current item into the editor as it opens or
        // closes: the component's text stands.
        Sincroniza(c, Aspecto::texto);
        Sincroniza(c, Aspecto::selecao);
      }
      break;
    case Aspecto::foco:
      // Focus is set only when the window is visible; Mostra applies the form's ActiveControl
      // again after showing it.
      if (w->window()->isVisible()) w->setFocus(Qt::OtherFocusReason);
      break;
    case Aspecto::pagina:
      if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        auto* pc = dynamic_cast<TPageControl*>(&c);
        // Only the tab button hides: the tab widget's own tab hiding would
        // hide the page with it, and a page with a hidden tab still shows.
        for (int i = 0; i < pc->PageCount(); ++i) {
          // A page with no view, or one not found in the tab widget, gets -1 and is skipped.
          int idx = Visao(*pc->Pages(i)) ? tw->indexOf(Visao(*pc->Pages(i))) : -1;
          if (idx >= 0) tw->tabBar()->setTabVisible(idx, pc->Pages(i)->TabVisible());
        }
        // The whole tab row hides when no page's tab is visible.
        tw->tabBar()->setVisible(pc->TemAbaVisivel());
        if (pc->ActivePage() && Visao(*pc->ActivePage())) tw->setCurrentWidget(Visao(*pc->ActivePage()));
      }
      break;
    case Aspecto::marcado:
      if (auto* q = qobject_cast<QRadioButton*>(w)) q->setChecked(dynamic_cast<TRadioButton*>(&c)->Checked());
      break;
    case Aspecto::dica:
      w->setToolTip(c.ShowHint() ? DeCp1252(c.Hint()) : QString());
      break;
    case Aspecto::pai:
      break;
  }
}

void PlataformaQt::Mostra(TForm& form) {
  QWidget* w = ConstroiForm(form);
  {
    // Showing raises Resize and FocusIn events; under Escrevendo the filter ignores them, so they
    // do not feed back into the form.
    Escrevendo e(sincronizando_);
    w->show();
    w->raise();
    w->activateWindow();
  }
  // Focus is applied after the window is shown, because the `foco` aspect does nothing while the
  // window is hidden.
  if (TWinControl* a = form.ActiveControl()) Sincroniza(*a, Aspecto::foco);
}

void PlataformaQt::Esconde(TForm& form) {
  if (QWidget* w = Visao(form)) {
    Escrevendo e(sincronizando_);
    w->hide();
  }
}

void PlataformaQt::Mudou(TControl& c, Aspecto a) {
  QWidget* w = Visao(c);
  // A control that loses its parent's view has its view tree forgotten and deleted. One that moves
  // between parents with views is reparented and written again. One with no view yet is built
  // under the new parent.
  if (a == Aspecto::pai) {
    QWidget* novoPai = c.Parent() ? Visao(*c.Parent()) : nullptr;
    if (w && !novoPai) {
      // Esquece runs first, so the maps keep no entries for widgets that the delete destroys along
      // with their children.
      Esquece(w);
      delete w;
    } else if (w) {
      Escrevendo e(sincronizando_);
      w->setParent(novoPai);
      SincronizaTudo(c);
    } else if (novoPai) {
      Constroi(c, novoPai);
    }
    return;
  }
  if (!w) return;
  Sincroniza(c, a);
  // A control moved or resized by its parent's layout keeps its children
  // in place by itself; a page control's pages follow its tab row.
  if (a == Aspecto::geometria && c.Parent() && dynamic_cast<TPageControl*>(c.Parent()))
    Sincroniza(*c.Parent(), Aspecto::pagina);
}

// The widget and every descendant are removed from both maps; descendants with no owner, such as a
// combo box's editor, are skipped.
void PlataformaQt::Esquece(QWidget* w) {
  QList<QWidget*> todos = w->findChildren<QWidget*>();
  todos << w;
  for (QWidget* q : todos) {
    auto it = donos_.find(q);
    if (it == donos_.end()) continue;
    visoes_.erase(it->second);
    donos_.erase(it);
  }
}

void PlataformaQt::Destruido(TControl& c) {
  QWidget* w = Visao(c);
  // With no live view, the key is still erased, since its QPointer may already have been cleared
  // by Qt.
  if (!w) {
    visoes_.erase(&c);
    return;
  }
  Esquece(w);
  // The delete runs under Escrevendo, so signals emitted during teardown are not taken as input.
  Escrevendo e(sincronizando_);
  delete w;
}

void PlataformaQt::Cursor(int cursor) {
  // Only the hourglass counts as waiting. The flag keeps exactly one override cursor pushed while
  // waiting and restores it once, since Qt stacks override cursors.
  bool espera = cursor == crHourGlass;
  if (espera == cursorEspera_) return;
  cursorEspera_ = espera;
  if (espera)
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QApplication::restoreOverrideCursor();
}

void PlataformaQt::MensagemPostada() {
  // The atomic exchange collapses posts from any thread into one queued call. The flag is cleared
  // before ExecutaPostadas runs, so a message posted while it runs schedules another call.
  if (agendada_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        agendada_ = false;
        Application().ExecutaPostadas();
      },
      Qt::QueuedConnection);
}

void PlataformaQt::ProcessaEventos() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool PlataformaQt::AguardaEventos() {
  // This blocks until at least one event arrives, processes it, and always reports true.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return true;
}

std::string PlataformaQt::LeAreaTransferencia() { return ParaCp1252(QGuiApplication::clipboard()->text()); }

void PlataformaQt::GravaAreaTransferencia(const std::string& texto) {
  QGuiApplication::clipboard()->setText(DeCp1252(texto));
}

bool PlataformaQt::eventFilter(QObject* objeto, QEvent* evento) {
  QEvent::Type t = evento->type();
  // The cheap type test comes first; every other event passes through untouched.
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride && t != QEvent::FocusIn &&
      t != QEvent::Close && t != QEvent::Resize && t != QEvent::Wheel && t != QEvent::InputMethod &&
      t != QEvent::MouseButtonRelease)
    return false;
  TControl* c = ControleDe(objeto);
  // Events for objects that are not ours, and events raised while the back end writes, go on to Qt
  // unchanged.
  if (!c || Sincronizando()) return false;
  TForm* form = c->ParentForm();
  if (!form) return false;
  switch (t) {
    case QEvent::KeyPress: {
      // Every key goes through the form's input, in the platform's order;
      // Qt's own handling (editing, focus chain, shortcuts) never runs.
      Tecla k = TeclaDe(*static_cast<QKeyEvent*>(evento));
      form->EntradaTecla(k.key, k.shift, k.caractere);
      return true;
    }
    // Key releases are swallowed so Qt's widgets never act on half of a key press.
    case QEvent::KeyRelease:
      return true;
    case QEvent::ShortcutOverride:
      evento->accept();  // keys are ours, not shortcuts
      return true;
    case QEvent::InputMethod: {
      auto* im = static_cast<QInputMethodEvent*>(evento);
      auto vida = form->Vida();
      // Each committed character is typed on its own, and the loop stops feeding input once a
      // handler destroys the form.
      for (char ch : ParaCp1252(im->commitString()))
        if (!vida.expired()) form->EntradaTecla(0, 0, ch);
      return true;
    }
    case QEvent::FocusIn: {
      auto* w = dynamic_cast<TWinControl*>(c);
      // Qt's focus move is handed to the component; if SetFocus refuses it, Qt's focus goes back
      // to the form's active control. The event still reaches Qt either way.
      if (!w || w == form || w->Focused()) return false;
      if (!w->SetFocus() && form->ActiveControl()) Sincroniza(*form->ActiveControl(), Aspecto::foco);
      return false;
    }
    case QEvent::Close:
      if (c != form) return false;
      form->Close();
      // Ignoring the event keeps Qt from closing the window itself; Close decides whether the
      // window hides.
      evento->ignore();  // the form hides itself when it closes
      return true;
    case QEvent::Resize:
      if (c == form && objeto == Visao(*form)) {
        QSize s = static_cast<QResizeEvent*>(evento)->size();
        // The size is compared first so that a resize the back end made itself does not go round
        // again through SetBounds.
        if (s.width() != form->Width() || s.height() != form->Height())
          form->SetBounds(form->Left(), form->Top(), s.width(), s.height());
      }
      return false;
    case QEvent::Wheel:
      return dynamic_cast<TComboBox*>(c) != nullptr;  // the wheel would pick items silently
    case QEvent::MouseButtonRelease:
      // The middle button pastes the X selection: no typed input.
      return static_cast<QMouseEvent*>(evento)->button() == Qt::MiddleButton && dynamic_cast<CampoTexto*>(c);
    default:
      return false;
  }
}

}  // namespace vcl::qt
