// The standard establishment form's showing: the tool's current company and
// selection, the company (or group) list, what the box shows, the radio
// buttons; the establishment database is opened for the group switch.
#include "ApiBanco.h"
#include "EventLog.h"
#include "Lib.h"
#include "msgmodulos.h"
#include "uFormPadraoCfgEstab.h"

using namespace vcl;

namespace {

// The network whose group switch the form looks up in the database.
constexpr int kRede = 263;

}  // namespace

void TFormPadraoCfgEstab::FormShow(TComponent*) {
  // Messages in the tool's language; the company box ready for input.
  CarregaMsg();
  ComboBoxEmpresa->SetHint(Msg(542));
  ComboBoxEmpresa->SetEnabled(true);
  // Retornar released the audit entries' writer; a form the tool shows
  // again must not save or delete without its audit entries.
  if (!evtLog_) evtLog_ = std::make_unique<TEvtLog>(Application().Title, Application().ExeName);
  cursorSalvo_ = Screen().Cursor();
  Screen().SetCursor(crHourGlass);

  // The establishment database, for groups only. A real SQLite error
  // while opening it makes it as unusable as a missing one. A form that
  // works on companies only never waits for it: held by another program,
  // it would keep the form from showing for as long as the connection
  // retries; busy, it is unusable for this showing, and the group switch
  // stays hidden as it would anyway.
  bool bancoUsavel = false;
  try {
    bancoUsavel =
        InicializaVerificaBanco(Raiz() + "/Config", FormUsaGrupos ? EsperaBanco::padrao : EsperaBanco::nenhuma);
  } catch (...) {
    FinalizaBanco();
    bancoUsavel = false;
  }
  bool mostraGrupo = false;
  if (bancoUsavel) {
    try {
      mostraGrupo = GrupoHabilitado(kRede) && FormUsaGrupos;
    } catch (...) {
      mostraGrupo = false;
    }
  }
  GroupBoxEmpresa->SetVisible(mostraGrupo);

  // The tool's current company.
  {
    const std::string atual = Trim(Notifica(301, empresaAtual_));
    empresaAtual_ = atual.size() == 8 ? atual.substr(0, 8) : "00000000";
  }

  // One page, without its tab; an empty company box.
  for (int i = 0; i < PageControlEstab->PageCount(); ++i) PageControlEstab->Pages(i)->SetTabVisible(false);
  ComboBoxEmpresa->Items().Clear();
  ComboBoxEmpresa->SetText("");
  PageControlEstab->SetActivePageIndex(0);

  // The lists, and what the tool says about the selection.
  lstEmp.clear();
  lstGrup.clear();
  std::vector<std::string> trabalho;
  Notifica(509, "1");
  Notifica(510, TrataGrupos);
  Selecao = Notifica(507, Selecao);
  if (Selecao == "0" && bancoUsavel && FormUsaGrupos)
    empresaAtual_ = Notifica(506, empresaAtual_);
  else
    empresaAtual_ = Notifica(301, empresaAtual_);

  const bool grupos = Selecao == "0" && FormUsaGrupos;
  if (MultiEmpresa()) {
    // Companies, and groups when the switch shows.
    LerEmpresas(Raiz(), lstEmp);
    if (GroupBoxEmpresa->Visible()) lstGrup = Grupos();
    trabalho = grupos ? lstGrup : lstEmp;
    ComboBoxEmpresa->Items().Assign(trabalho);
    empresasCadastradas_ = trabalho.empty() ? "NAO" : "SIM";
    // The current value: the tool's, when it is one of the list.
    const auto& itens = ComboBoxEmpresa->Items();
    if (grupos && !empresaAtual_.empty()) {
      empresaAtual_ = empresaAtual_.substr(0, 6);
    } else if (Trim(empresaAtual_).size() != 8 || !VerificaComboBoxEmpresa(empresaAtual_) ||
               (Selecao != "1" && FormUsaGrupos)) {
      // With no company registered there is no first item: none is current.
      empresaAtual_ = itens.Count() > 0 ? itens[0] : std::string();
    } else {
      empresaAtual_ = empresaAtual_.substr(0, 8);
    }
    // What the box shows.
    if (itens.Count() > 0) {
      if ((EmpresaRegistrada(empresaAtual_) && (Selecao == "1" || !FormUsaGrupos)) ||
          (Selecao == "0" && GrupoRegistrado(empresaAtual_)) || empresaAtual_.empty())
        ComboBoxEmpresa->SetText(empresaAtual_);
      else
        ComboBoxEmpresa->SetItemIndex(0);
    }
    // The radio buttons, without their handlers refilling the box.
    if (IniciandoRB) {
      if (grupos)
        RBGrupo->SetChecked(true);
      else
        RBEmpresa->SetChecked(true);
      IniciandoRB = false;
    }
  } else {
    // A single-company installation: its one company.
    ComboBoxEmpresa->Items().Assign({"00000000"});
    empresaAtual_ = "00000000";
  }
  // 8.
  if (!trabalho.empty() || ComboBoxEmpresa->Items().Count() > 0) ComboBoxEmpresa->SetText(empresaAtual_);

  // 9.
  Notifica(1, "");
  if (ComboBoxEmpresa->Visible()) ComboBoxEmpresa->SetFocus();
  Screen().SetCursor(cursorSalvo_);
  PostMessage(this, WM_AFTER_SHOW);
}

