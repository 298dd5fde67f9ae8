// The "form" command: create the screen's form by class name, show it,
// run a person's scripted input, draw or print it.
#include "formulario.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "vcl/plataforma_qt.h"
#include "vcl/texto1252.h"
#include "vcl/vcl.h"

namespace cfzuvan {

namespace {

// One parsed --acao. alvo is used by clica, seleciona and escolhe, and texto by digita, tecla and
// escolhe.
struct Acao {
  std::string verbo, alvo, texto;  // texto in Windows-1252
};

// "verb rest": the rest is one word and a text (clica, escolhe) or a text.
bool Divide(const std::string& acao, Acao& a) {
  // An action with no space is rejected, so every verb needs an argument.
  const size_t esp = acao.find(' ');
  if (esp == std::string::npos) return false;
  a.verbo = acao.substr(0, esp);
  const std::string resto = acao.substr(esp + 1);
  // The first word after the verb names the list and the rest is the item, spaces and all. For
  // example, "escolhe Lista Empresa 01" gives alvo "Lista" and texto "Empresa 01". A double space
  // (e2 == 0) is rejected.
  if (a.verbo == "escolhe") {
    const size_t e2 = resto.find(' ');
    if (e2 == std::string::npos || e2 == 0) return false;
    a.alvo = resto.substr(0, e2);
    a.texto = vcl::Cp1252DeUtf8(resto.substr(e2 + 1));
    return !a.texto.empty();
  }
  // The control name must be a single word.
  if (a.verbo == "clica" || a.verbo == "seleciona") {
    a.alvo = resto;
    return !a.alvo.empty() && a.alvo.find(' ') == std::string::npos;
  }
  // A tecla text is only checked against the key names later, by AcaoValida.
  if (a.verbo == "digita" || a.verbo == "tecla") {
    a.texto = vcl::Cp1252DeUtf8(resto);
    return !a.texto.empty();
  }
  return false;
}

// Modifier prefixes are case-sensitive and may come in any order, even repeated. For example,
// "CTRL+SHIFT+F4" gives ssCtrl|ssShift with VK_F4.
bool Tecla(const std::string& nome, vcl::Word& key, vcl::TShiftState& shift) {
  std::string resto = nome;
  shift = 0;
  for (;;) {
    if (resto.rfind("CTRL+", 0) == 0) {
      shift |= vcl::ssCtrl;
      resto.erase(0, 5);
    } else if (resto.rfind("SHIFT+", 0) == 0) {
      shift |= vcl::ssShift;
      resto.erase(0, 6);
    } else if (resto.rfind("ALT+", 0) == 0) {
      shift |= vcl::ssAlt;
      resto.erase(0, 4);
    } else {
      break;
    }
  }
  static const struct {
    const char* nome;
    vcl::Word key;
  } kTeclas[] = {{"F4", vcl::VK_F4},       {"ESC", vcl::VK_ESCAPE},   {"ESCAPE", vcl::VK_ESCAPE},
                 {"TAB", vcl::VK_TAB},     {"ENTER", vcl::VK_RETURN}, {"BACKSPACE", vcl::VK_BACK},
                 {"DEL", vcl::VK_DELETE},  {"INSERT", vcl::VK_INSERT}, {"HOME", vcl::VK_HOME},
                 {"END", vcl::VK_END},     {"LEFT", vcl::VK_LEFT},    {"RIGHT", vcl::VK_RIGHT},
                 {"UP", vcl::VK_UP},       {"DOWN", vcl::VK_DOWN},    {"SPACE", vcl::VK_SPACE}};
  for (const auto& t : kTeclas)
    if (resto == t.nome) {
      key = t.key;
      return true;
    }
  // A single upper-case letter or digit stands for its own character code. Lower case is not
  // accepted.
  if (resto.size() == 1 && ((resto[0] >= 'A' && resto[0] <= 'Z') || (resto[0] >= '0' && resto[0] <= '9'))) {
    key = static_cast<vcl::Word>(resto[0]);
    return true;
  }
  return false;
}

vcl::TControl* Controle(vcl::TForm& form, const std::string& nome) {
  // Null when no component has that name or the component is not a control.
  return dynamic_cast<vcl::TControl*>(form.FindComponent(nome));
}

// Runs one action; false, with the reason printed, when it cannot be done.
bool Executa(vcl::TForm& form, const Acao& a, std::FILE* saida) {
  const auto falha = [&](const std::string& motivo) {
    std::fprintf(saida, "  falhou: %s\n", motivo.c_str());
    return false;
  };
  if (a.verbo == "clica") {
    vcl::TControl* c = Controle(form, a.alvo);
    if (c == nullptr) return falha("nao ha controle " + a.alvo);
    // ClicaMouse reports false when the click cannot reach the control, as the message says.
    if (!c->ClicaMouse()) return falha(a.alvo + " esta oculto ou desabilitado");
  } else if (a.verbo == "seleciona") {
    auto* campo = dynamic_cast<vcl::CampoTexto*>(Controle(form, a.alvo));
    if (campo == nullptr) return falha("nao ha caixa de texto " + a.alvo);
    // Selects the whole text as a person would, from 0 to its length.
    campo->SelecaoDoUsuario(0, static_cast<int>(campo->Text().size()));
  } else if (a.verbo == "digita") {
    form.Digita(a.texto);
  } else if (a.verbo == "tecla") {
    vcl::Word key = 0;
    vcl::TShiftState shift = 0;
    // The result is ignored. A name Tecla does not know would leave key at 0, so actions are meant
    // to be checked by AcaoValida first.
    Tecla(a.texto, key, shift);
    form.EntradaTecla(key, shift);
  } else if (a.verbo == "escolhe") {
    auto* cb = dynamic_cast<vcl::TComboBox*>(Controle(form, a.alvo));
    if (cb == nullptr) return falha("nao ha lista " + a.alvo);
    // A closed list is opened first through its arrow, and the action fails if it still does not
    // open.
    if (!cb->DroppedDown()) cb->ClicaSeta();
    if (!cb->DroppedDown()) return falha("a lista " + a.alvo + " nao abriu");
    int indice = -1;
    // An exact match is tried first. IndexOf, with the list's own matching rules, is only a
    // fallback.
    for (int i = 0; i < cb->Items().Count() && indice < 0; ++i)
      if (cb->Items()[i] == a.texto) indice = i;
    if (indice < 0) indice = cb->Items().IndexOf(a.texto);
    if (indice < 0) return falha("a lista " + a.alvo + " nao tem " + vcl::Utf8De1252(a.texto));
    cb->EscolheItem(indice);
  }
  // Posted calls run after every action, so the next action and the state printout see its
  // effects.
  vcl::Application().ProcessMessages();
  return true;
}

// One line per control of the form, in creation order.
void ImprimeEstado(vcl::TForm& form, std::FILE* saida) {
  std::fprintf(saida, "FORMULARIO %s %s\n", form.ClassName(), form.Visible() ? "aberto" : "fechado");
  for (int i = 0; i < form.ComponentCount(); ++i) {
    auto* c = dynamic_cast<vcl::TControl*>(form.Components(i));
    // Page controls and tab sheets are skipped.
    if (c == nullptr || c->InheritsFrom("TPageControl") || c->InheritsFrom("TTabSheet")) continue;
    std::fprintf(saida, "  %-16s %-13s %s%s \"%s\"", c->Name().c_str(), c->ClassName(),
                 c->Enabled() ? "habilitado" : "desabilitado", c->Visible() ? "" : " oculto",
                 vcl::Utf8De1252(c->Caption()).c_str());
    if (auto* cb = dynamic_cast<vcl::TComboBox*>(c)) {
      std::string itens;
      for (const std::string& s : cb->Items().Itens()) itens += (itens.empty() ? "" : " | ") + vcl::Utf8De1252(s);
      std::fprintf(saida, " itens: %s", itens.c_str());
    }
    std::fputc('\n', saida);
  }
  std::fflush(saida);
}

bool HaTela() {
  // Any of these set and not empty counts as a display.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != '\0') return true;
  }
  return false;
}

// Qt keeps argc and argv for the session's life.
int g_argc = 1;
// These have static storage because the session keeps the pointers for as long as it lives.
char g_arg0[] = "cfzuvan";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

bool AcaoValida(const std::string& acao, std::string& erro) {
  Acao a;
  if (!Divide(acao, a)) {
    erro = "--acao: clica NOME, seleciona NOME, digita TEXTO, tecla TECLA ou escolhe NOME ITEM: " + acao;
    return false;
  }
  vcl::Word key = 0;
  vcl::TShiftState shift = 0;
  // Only tecla needs a check beyond parsing.
  if (a.verbo == "tecla" && !Tecla(a.texto, key, shift)) {
    erro = "--acao: tecla desconhecida: " + acao;
    return false;
  }
  return true;
}

int MostraFormulario(const std::string& classe, const OpcoesFormulario& o, std::FILE* saida) {
  // The class is looked up in the registry that the loaded plug-in registered its form classes in.
  vcl::TFabrica fabrica = vcl::FindClass(classe);
  if (fabrica == nullptr) {
    std::fprintf(stderr, "cfzuvan: a classe %s nao esta registrada\n", classe.c_str());
    return kFormularioIndisponivel;
  }
  // A person's window appears only when neither --sem-janela nor --screenshot is given. A
  // screenshot gets a session with no window shown.
  const bool janela = !o.sem_janela && o.screenshot.empty();
  if (janela && !HaTela()) {
    std::fprintf(stderr, "cfzuvan: nao ha tela para a janela (DISPLAY); use --screenshot ou --sem-janela\n");
    return kFormularioIndisponivel;
  }

  // The screenshot's boxes are answered by the script, as nobody can
  // click them offscreen; a person's window shows Qt's own.
  vcl::ServicoDialogo* dialogo = &vcl::Dialogo();
  // Stays null under --sem-janela, which runs the form with no session at all.
  std::unique_ptr<vcl::qt::Sessao> sessao;
  if (!o.sem_janela) {
    // The last argument is true when the session will show no window to a person.
    sessao = std::make_unique<vcl::qt::Sessao>(g_argc, g_argv, !janela);
    // The console service captured before the session is put back, so a screenshot run keeps
    // answering boxes from the script.
    if (!janela) vcl::DefineServicoDialogo(dialogo);
  }

  int rc = 0;
  {
    // The form is created with no owner, and this pointer alone destroys it at the end of the
    // block.
    std::unique_ptr<vcl::TComponent> componente(fabrica(nullptr));
    auto* form = dynamic_cast<vcl::TForm*>(componente.get());
    if (form == nullptr) {
      std::fprintf(stderr, "cfzuvan: a classe %s nao e um formulario\n", classe.c_str());
      rc = kFormularioIndisponivel;
    } else {
      std::fprintf(saida, "FORMULARIO %s criado pela classe\n", form->ClassName());
      std::fflush(saida);
      form->Show();
      vcl::Application().ProcessMessages();
      for (const std::string& texto : o.acoes) {
        Acao a;
        // The result is not checked here. A text that does not parse leaves verbo empty, and
        // Executa then only processes messages and reports success.
        Divide(texto, a);
        std::fprintf(saida, "ACAO %s\n", texto.c_str());
        std::fflush(saida);
        if (!Executa(*form, a, saida)) {
          rc = kAcaoFalhou;
          // The first failing action stops the rest, but the state is still printed.
          break;
        }
      }
      ImprimeEstado(*form, saida);
      // The screenshot is taken only after every action has succeeded.
      if (rc == 0 && !o.screenshot.empty()) {
        if (vcl::qt::CapturaTela(*form, o.screenshot)) {
          std::fprintf(saida, "TELA %s\n", o.screenshot.c_str());
        } else {
          std::fprintf(stderr, "cfzuvan: nao foi possivel gravar %s\n", o.screenshot.c_str());
          rc = kFormularioIndisponivel;
        }
      }
      // A window that the actions already closed is not run again. Otherwise control stays with
      // the session until the person closes the form.
      if (rc == 0 && janela && form->Visible()) {
        sessao->ExecutaAteFechar(*form);
        ImprimeEstado(*form, saida);
      }
    }
  }  // the form goes while its views and the plug-in are still there
  // The session goes only after the form's block has ended.
  sessao.reset();
  // The service in place before this call is active again for the caller's remaining dialogs.
  vcl::DefineServicoDialogo(dialogo);
  std::fflush(saida);
  return rc;
}

}  // namespace cfzuvan
