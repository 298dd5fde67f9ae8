// The standard establishment form's company box: the company change with
// its filtering and fall-backs, close-up, enter and exit, keys, and the
// company/group radio buttons.
//
// Setting the box's text or items by code runs no handler (as the
// platform's combo box does); only a person's typing or pick runs the change
// handler. That is why the fall-back of an unknown code runs the change
// again itself.
#include "Lib.h"
#include "msgmodulos.h"
#include "uFormPadraoCfgEstab.h"

using namespace vcl;

namespace {

bool ComecaCom(const std::string& texto, const std::string& prefixo) {
  return texto.size() >= prefixo.size() && ::IgualSemCaixa(std::string_view(texto).substr(0, prefixo.size()), prefixo);
}

}  // namespace

void TFormPadraoCfgEstab::ComboBoxEmpresaChange(TComponent*) { MudancaEmpresa(); }

void TFormPadraoCfgEstab::MudancaEmpresa() {
  // 1.
  std::string texto = ComboBoxEmpresa->Text();
  textoDigitado_ = texto;
  // 2.
  if (vEmpTODAS == -1)
    vEmpTODAS = ComboBoxEmpresa->Items().Count() > 0 && ::IgualSemCaixa(ComboBoxEmpresa->Items()[0], Msg(250)) ? 1 : 0;

  const bool grupo = ModoGrupo();
  const bool todas = ::IgualSemCaixa(texto, Msg(250));
  const size_t tamanho = grupo ? 6 : 8;

  if (texto.size() < tamanho && !VerificaComboBoxEmpresa(texto) && !todas) {
    // 3. Incomplete entry: the list offers what begins with the text, and
    //    nothing on the page works until a known code is chosen.
    const bool automatica = DropDown && !IniciandoRB;
    if (!texto.empty()) {
      const int antes = ComboBoxEmpresa->Items().Count();
      std::vector<std::string> todos;
      if (vEmpTODAS == 1) todos.push_back(Msg(250));
      for (const std::string& s : grupo ? Grupos() : Empresas()) todos.push_back(s);
      std::vector<std::string> filtrados;
      for (const std::string& s : todos)
        if (ComecaCom(s, texto)) filtrados.push_back(s);
      ComboBoxEmpresa->Items().Clear();
      ComboBoxEmpresa->Items().Assign(filtrados);
      if (ComboBoxEmpresa->Items().Count() != antes) ComboBoxEmpresa->SetDroppedDown(false);
    } else {
      if (automatica) ComboBoxEmpresa->SetDroppedDown(false);
      PreencheEmpresa(grupo ? Grupos() : Empresas());
    }
    if (automatica) ComboBoxEmpresa->SetDroppedDown(true);
    PoeTextoEmpresa(texto);
    Habilitar(false, PageControlEstab);
  } else if (!EmpresaRegistrada(texto) && !GrupoRegistrado(texto) && !(todas && vEmpTODAS == 1)) {
    // 4. Unknown code.
    CodigoDesconhecido(texto);
  } else {
    // 5. Known code.
    ComboBoxEmpresa->SetDroppedDown(false);
    if (!grupo) PreencheEmpresa(Empresas());
    // The item as the list writes it: a code typed in another case names
    // the same company file, and must not leave the box (and the current
    // company) spelled differently from the list.
    const auto& itens = ComboBoxEmpresa->Items();
    int indice = -1;
    for (int i = 0; i < itens.Count() && indice < 0; ++i)
      if (itens[i] == texto) indice = i;
    if (indice < 0) indice = itens.IndexOf(texto);
    if (indice >= 0) texto = itens[indice];
    PoeTextoEmpresa(texto);
    Notifica(509, "1");
    Notifica(508, grupo ? "0" : "1");
    Habilitar(true, PageControlEstab);
    texto = Notifica(grupo ? 505 : 300, texto);
  }
  // 6.
  empresaAtual_ = texto;
  PostMessage(this, WM_AFTER_SHOW);
}

// Falls back to the tool's current company, else to the first of the list,
// and runs the change again on it.
void TFormPadraoCfgEstab::CodigoDesconhecido(std::string& texto) {
  if (caindo_) {
    // The fall-back itself named no known code (a company file removed
    // meanwhile, a group mode without groups): nothing is current, rather
    // than falling back for ever.
    empresaAtual_.clear();
    texto.clear();
    PoeTextoEmpresa("");
    Habilitar(false, PageControlEstab);
    return;
  }
  if (!ModoGrupo()) {
    Aviso(Msg(178), MB_ICONSTOP);
    const std::vector<std::string> empresas = Empresas();
    empresasCadastradas_ = empresas.empty() ? "NAO" : "SIM";
    if (empresas.empty()) {
      empresaAtual_.clear();
    } else {
      empresaAtual_ = Notifica(301, "00000000");
      if (!EmpresaRegistrada(empresaAtual_)) {
        // The box may hold only what the last letters filtered, or nothing.
        const auto& itens = ComboBoxEmpresa->Items();
        empresaAtual_ = itens.Count() > 0 ? itens[0] : empresas.front();
      }
    }
  } else {
    Aviso(Msg(743), MB_ICONSTOP);
    const std::vector<std::string> grupos = Grupos();
    ComboBoxEmpresa->Items().Clear();
    ComboBoxEmpresa->Items().Assign(grupos);
    if (!Empresas().empty()) {
      Notifica(506, empresaAtual_);
      if (ComboBoxEmpresa->Items().Count() > 0) empresaAtual_ = ComboBoxEmpresa->Items()[0];
    }
  }
  const std::string alvo = empresaAtual_;
  ComboBoxEmpresa->SetText(alvo);
  caindo_ = true;
  MudancaEmpresa();
  caindo_ = false;
  texto = empresaAtual_;
}

void TFormPadraoCfgEstab::ComboBoxEmpresaCloseUp(TComponent*) {
  if (Trim(textoDigitado_).empty()) textoDigitado_ = ComboBoxEmpresa->Text();
  // Closing the list without a choice keeps what the user typed.
  if (!EmpresaRegistrada(textoDigitado_) && !::IgualSemCaixa(textoDigitado_, Msg(250))) PoeTextoEmpresa(textoDigitado_);
}

void TFormPadraoCfgEstab::ComboBoxEmpresaEnter(TComponent*) { Notifica(100, Msg(389)); }

void TFormPadraoCfgEstab::ComboBoxEmpresaExit(TComponent*) {
  if (!DropDown) return;
  const std::string texto = ComboBoxEmpresa->Text();
  const bool todas = ::IgualSemCaixa(texto, Msg(250));
  const bool comBrancos = Trim(texto).size() != texto.size();
  // A code with blanks is left alone when the list holds it in lower case
  // or the box is not shown; otherwise it is refused.
  const auto refusaComBrancos = [&](int32_t mensagem) {
    if (VerificaComboBoxEmpresa(Minusculas(texto)) || !ComboBoxEmpresa->Visible()) return;
    if (empresasCadastradas_ == "SIM") {
      Aviso(Msg(mensagem), MB_ICONWARNING);
      ComboBoxEmpresa->SetText("");
    }
  };
  if (!ModoGrupo() && texto.size() == 8) {
    if (comBrancos && !todas) {
      refusaComBrancos(179);
    } else if (!comBrancos && !EmpresaRegistrada(texto) && !todas) {
      ComboBoxEmpresa->SetText("");
      empresaAtual_.clear();
    }
  } else if (ModoGrupo() && texto.size() == 6) {
    if (!comBrancos) {
      if (!GrupoRegistrado(texto)) {
        ComboBoxEmpresa->SetText("");
        empresaAtual_.clear();
      }
    } else {
      refusaComBrancos(719);
    }
  }
}

void TFormPadraoCfgEstab::ComboBoxEmpresaKeyDown(TComponent*, Word& Key, TShiftState Shift) {
  if (Key == VK_F4) {
    ComboBoxEmpresa->SetText("");
    ComboBoxEmpresa->SetDroppedDown(true);
    Key = 0;
  } else if ((Shift & ssCtrl) && (Key == 'V' || Key == 'v')) {
    ComboBoxEmpresa->SetText("");
    Key = 0;
  } else if ((Shift & ssShift) && !(Shift & ssCtrl) && Key == VK_INSERT) {
    // The other paste key: nothing may be pasted into the box.
    Key = 0;
  }
  // The platform needed a release of the Insert key sent after every key
  // here, so that the edit did not stay in overwrite mode; this editor has
  // no overwrite mode, so there is nothing to release.
}

void TFormPadraoCfgEstab::ComboBoxEmpresaKeyPress(TComponent*, char& Key) {
  SomenteLetrasNumeros(Key);
  if (MultiEmpresa()) {
    if (CaracterAcesso() == kAcessoEmpresaFixa) Key = 0;
  } else {
    Key = 0;  // the single company's code is always "00000000"
  }
}

void TFormPadraoCfgEstab::RBEmpresaClick(TComponent*) {
  if (!RBEmpresa->Checked() || IniciandoRB) return;
  ComboBoxEmpresa->Items().Clear();
  ComboBoxEmpresa->Items().Assign(lstEmp);
  ComboBoxEmpresa->SetItemIndex(0);
  Selecao = "1";
}

void TFormPadraoCfgEstab::RBGrupoClick(TComponent*) {
  if (!RBGrupo->Checked() || IniciandoRB) return;
  ComboBoxEmpresa->Items().Clear();
  ComboBoxEmpresa->Items().Assign(lstGrup);
  ComboBoxEmpresa->SetItemIndex(0);
  Selecao = "0";
}
