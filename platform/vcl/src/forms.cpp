// Forms (showing, closing, the modal loop, focus and keyboard input), the
// queue of posted calls, the screen cursor and message boxes.
#include "vcl/forms.h"

#include <algorithm>
#include <array>

namespace vcl {

namespace {

// The character a key types on a US layout, as the platform translates a
// key-down; none for keys that type nothing and for Alt combinations.
std::optional<char> CaractereUS(Word key, TShiftState shift) {
  if (shift & ssAlt) return std::nullopt;
  bool maiuscula = shift & ssShift;
  if (shift & ssCtrl) {
    if (key >= 'A' && key <= 'Z') return static_cast<char>(key - 'A' + 1);
    if (key == VK_RETURN) return '\n';
    if (key == VK_BACK) return '\x7F';
    return std::nullopt;
  }
  if (key >= 'A' && key <= 'Z') return static_cast<char>(maiuscula ? key : key - 'A' + 'a');
  if (key >= '0' && key <= '9') return maiuscula ? ")!@#$%^&*("[key - '0'] : static_cast<char>(key);
  switch (key) {
    case VK_SPACE: return ' ';
    case VK_BACK: return '\b';
    case VK_TAB: return '\t';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return '\x1B';
    default: return std::nullopt;
  }
}

// Offers Escape or Return to every windowed control under `w`, children
// first in order, as the form's broadcast does; true once one takes it.
bool OfereceTeclaDeDialogo(TWinControl& w, Word key) {
  for (int i = 0; i < w.ControlCount(); ++i) {
    auto* c = dynamic_cast<TWinControl*>(w.Controls(i));
    if (!c) continue;
    if (c->TeclaDeDialogo(key) || OfereceTeclaDeDialogo(*c, key)) return true;
  }
  return false;
}

}  // namespace

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  TControl::SetVisible(false);  // a form starts hidden
  SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
  // The controls go first, while the form they report to is whole.
  DestroiPossuidos();
  if (Visible()) PlataformaAtual().Esconde(*this);
}

void TForm::EsqueceControle(TControl* c) {
  if (static_cast<TControl*>(ativo_) == c) ativo_ = nullptr;
  if (static_cast<TControl*>(focado_) == c) focado_ = nullptr;
}

void TForm::SetActiveControl(TWinControl* c) {
  if (!c) {
    ativo_ = nullptr;
    return;
  }
  if (c->ParentForm() != this || !c->CanFocus()) return;
  DefineFoco(c);
}

void TForm::DefineFoco(TWinControl* novo) {
  ativo_ = novo;
  // A hidden form only remembers the control; the focus moves (with its
  // events) when the form is shown.
  if (!Visible() || novo == focado_) return;
  TWinControl* antigo = focado_;
  focado_ = novo;
  if (antigo && antigo->OnExit) {
    antigo->OnExit(antigo);
    // OnExit moved the focus elsewhere: that move stands.
    if (focado_ != novo) return;
  }
  if (novo->OnEnter) novo->OnEnter(novo);
  if (focado_ == novo) novo->Notifica(Aspecto::foco);
}

void TForm::SetVisible(bool v) {
  if (v == Visible()) return;
  if (v) {
    Show();
    return;
  }
  TControl::SetVisible(false);
  focado_ = nullptr;
  PlataformaAtual().Esconde(*this);
}

void TForm::Show() {
  if (Visible()) return;
  TControl::SetVisible(true);
  auto vida = Vida();
  if (OnShow) OnShow(this);
  if (vida.expired() || !Visible()) return;
  PlataformaAtual().Mostra(*this);
  if (!focado_) {
    if (ativo_ && ativo_->CanFocus())
      DefineFoco(ativo_);
    else
      SelectNext(nullptr, true, true);
  }
}

bool TForm::FechaModal() {
  TCloseAction acao = caHide;
  if (OnClose) OnClose(this, acao);
  if (acao == caNone) {
    resultado_ = mrNone;
    return false;
  }
  return true;
}

int TForm::ShowModal() {
  if (Visible() || modal_) return mrNone;  // as the runtime, which refuses it
  resultado_ = mrNone;
  modal_ = true;
  auto vida = Vida();
  Show();
  while (!vida.expired()) {
    Application().ProcessMessages();
    if (vida.expired()) break;
    if (resultado_ != mrNone && FechaModal()) break;
    if (!Visible()) {  // hidden by code: the runtime ends the loop with mrCancel
      if (resultado_ == mrNone) resultado_ = mrCancel;
      break;
    }
    if (resultado_ == mrNone && Application().PostadasPendentes() == 0 &&
        !PlataformaAtual().AguardaEventos()) {
      modal_ = false;  // headless: no one can close it; the caller drives it on
      return mrNone;
    }
  }
  if (vida.expired()) return mrNone;
  modal_ = false;
  SetVisible(false);
  return resultado_;
}

void TForm::Close() {
  if (!Visible()) return;
  if (modal_) {
    // The modal loop runs OnClose when it sees the result.
    resultado_ = mrCancel;
    return;
  }
  TCloseAction acao = caHide;
  auto vida = Vida();
  if (OnClose) OnClose(this, acao);
  if (!vida.expired() && acao == caHide) SetVisible(false);
}

bool TForm::SelectNext(TWinControl* atual, bool avancar, bool checkTabStop) {
  std::vector<TWinControl*> lista;
  GetTabOrderList(lista);
  if (lista.empty()) return false;
  int n = static_cast<int>(lista.size());
  auto it = std::find(lista.begin(), lista.end(), atual);
  int inicio = it == lista.end() ? (avancar ? n - 1 : 0) : static_cast<int>(it - lista.begin());
  for (int passo = 1; passo <= n; ++passo) {
    int i = ((inicio + (avancar ? passo : -passo)) % n + n) % n;
    TWinControl* c = lista[static_cast<size_t>(i)];
    if (c->CanFocus() && (!checkTabStop || c->TabStop())) {
      DefineFoco(c);
      return true;
    }
  }
  return false;
}

void TForm::EntradaTecla(Word key, TShiftState shift, std::optional<char> caractere) {
  if (!Visible() || !Enabled()) return;
  TWinControl* alvo = focado_;
  if (!alvo || !alvo->CanFocus()) return;
  auto vidaForm = Vida();
  auto vidaAlvo = alvo->Vida();
  if (!caractere && key) caractere = CaractereUS(key, shift);

  // 1. Dialog keys, unless the control takes them itself.
  bool semModificador = !(shift & (ssAlt | ssCtrl));
  if (semModificador && (key == VK_TAB || key == VK_ESCAPE || key == VK_RETURN) && !alvo->QuerTecla(key)) {
    if (key == VK_TAB) {
      SelectNext(alvo, !(shift & ssShift), true);
      return;
    }
    if (!(shift & ssShift) && OfereceTeclaDeDialogo(*this, key)) return;
    if (vidaForm.expired() || vidaAlvo.expired()) return;
  }

  // 2. Key-down: the form first when it previews keys, then the control.
  if (key) {
    Word k = key;
    if (KeyPreview && OnKeyDown) OnKeyDown(this, k, shift);
    if (vidaForm.expired() || vidaAlvo.expired()) return;
    if (k && alvo->OnKeyDown) alvo->OnKeyDown(alvo, k, shift);
    if (vidaAlvo.expired()) return;
    if (k) alvo->TeclaPadrao(k, shift);
    if (vidaForm.expired() || vidaAlvo.expired()) return;
  }

  // 3. The character, queued before the key-down ran: it still reaches the
  //    control that had the focus when the key was pressed.
  if (!caractere) return;
  char c = *caractere;
  if (KeyPreview && OnKeyPress) OnKeyPress(this, c);
  if (vidaForm.expired() || vidaAlvo.expired()) return;
  if (c && alvo->OnKeyPress) alvo->OnKeyPress(alvo, c);
  if (vidaAlvo.expired()) return;
  if (c) alvo->CaracterePadrao(c);
}

void TForm::Digita(std::string_view texto) {
  auto vida = Vida();
  for (char c : texto) {
    if (vida.expired()) return;
    Word key = 0;
    TShiftState shift = 0;
    if (c >= 'a' && c <= 'z') {
      key = static_cast<Word>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      key = static_cast<unsigned char>(c);
      shift = ssShift;
    } else if (c >= '0' && c <= '9') {
      key = static_cast<unsigned char>(c);
    } else {
      switch (c) {
        case ' ': key = VK_SPACE; break;
        case '\b': key = VK_BACK; break;
        case '\t': key = VK_TAB; break;
        case '\r': key = VK_RETURN; break;
        case '\x1B': key = VK_ESCAPE; break;
        default: break;  // no key of the layout: the character alone arrives
      }
    }
    EntradaTecla(key, shift, c);
  }
}

// ---- TScreen ----

TScreen& Screen() {
  static TScreen s;
  return s;
}

void TScreen::SetCursor(int c) {
  if (c == cursor_) return;
  cursor_ = c;
  PlataformaAtual().Cursor(c);
}

// ---- TApplication ----

TApplication& Application() {
  static TApplication a;
  return a;
}

void TApplication::PostMessage(TWinControl* alvo, unsigned msg, intptr_t wparam, intptr_t lparam) {
  if (!alvo) return;
  {
    std::lock_guard<std::mutex> g(trava_);
    fila_.push_back(Postada{alvo->Vida(), alvo, TMessage{msg, wparam, lparam, 0}});
  }
  PlataformaAtual().MensagemPostada();
}

void TApplication::ProcessMessages() {
  PlataformaAtual().ProcessaEventos();
  ExecutaPostadas();
}

void TApplication::ExecutaPostadas() {
  for (;;) {
    Postada p;
    {
      std::lock_guard<std::mutex> g(trava_);
      if (fila_.empty()) return;
      p = std::move(fila_.front());
      fila_.pop_front();
    }
    if (!p.vida.expired()) p.alvo->Dispatch(p.mensagem);
  }
}

size_t TApplication::PostadasPendentes() {
  std::lock_guard<std::mutex> g(trava_);
  return fila_.size();
}

// ---- message boxes ----

namespace {

CaixaMensagem* g_caixaAtiva = nullptr;

std::array<std::string, 8>& CaptionsPadrao() {
  static std::array<std::string, 8> c{"",        "OK",      "Cancelar", "Anular",
                                      "Repetir", "Ignorar", "Sim",      "N\xE3o"};
  return c;
}

}  // namespace

std::string& CaptionBotaoPadrao(int id) {
  static std::string nenhum;
  if (id < IDOK || id > IDNO) return nenhum = "";
  return CaptionsPadrao()[static_cast<size_t>(id)];
}

CaixaMensagem* CaixaAtiva() { return g_caixaAtiva; }

int MostraCaixaModal(CaixaMensagem caixa) {
  CaixaMensagem* anterior = g_caixaAtiva;
  g_caixaAtiva = &caixa;
  Application().ProcessMessages();
  int r = Dialogo().Mostra(caixa);
  g_caixaAtiva = anterior;
  return r;
}

int TApplication::MessageBox(const std::string& texto, const std::string& titulo, unsigned flags) {
  std::vector<int> ids;
  switch (flags & 0xF) {
    case MB_OKCANCEL: ids = {IDOK, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: ids = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: ids = {IDYES, IDNO, IDCANCEL}; break;
    case MB_YESNO: ids = {IDYES, IDNO}; break;
    case MB_RETRYCANCEL: ids = {IDRETRY, IDCANCEL}; break;
    default: ids = {IDOK}; break;
  }
  CaixaMensagem caixa;
  caixa.titulo = titulo;
  caixa.texto = texto;
  switch (flags & 0xF0) {
    case MB_ICONSTOP: caixa.icone = Icone::pare; break;
    case MB_ICONQUESTION: caixa.icone = Icone::pergunta; break;
    case MB_ICONWARNING: caixa.icone = Icone::aviso; break;
    case MB_ICONINFORMATION: caixa.icone = Icone::informacao; break;
    default: caixa.icone = Icone::nenhum; break;
  }
  for (int id : ids) caixa.botoes.push_back(CaptionBotaoPadrao(id));
  caixa.padrao = std::min(static_cast<int>((flags >> 8) & 0xF) + 1, static_cast<int>(ids.size()));
  int r = MostraCaixaModal(std::move(caixa));
  if (r >= 1 && r <= static_cast<int>(ids.size())) return ids[static_cast<size_t>(r - 1)];
  // Closed without a button: the box's cancel answer, where it has one.
  if (std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end()) return IDCANCEL;
  return ids.size() == 1 ? IDOK : 0;
}

std::string TextoAreaTransferencia() { return PlataformaAtual().LeAreaTransferencia(); }

void DefineTextoAreaTransferencia(const std::string& texto) {
  PlataformaAtual().GravaAreaTransferencia(texto);
}

}  // namespace vcl
