// The standard establishment form's enabling of the page's controls and its
// button-state operations.
#include "Lib.h"
#include "info.h"
#include "uFormPadraoCfgEstab.h"

using namespace vcl;

// Walks every page of the page control and each control placed directly on a page through
// HabilitaControle. A null page control does nothing, and a read-only access character turns every
// call into a disabling one, whatever the caller asked.
void TFormPadraoCfgEstab::Habilitar(bool habilita, TPageControl* pageControl) {
  if (pageControl == nullptr) return;
  if (CaracterAcesso() == kAcessoSomenteLeitura) habilita = false;
  for (int p = 0; p < pageControl->PageCount(); ++p) {
    TTabSheet* pagina = pageControl->Pages(p);
    for (int i = 0; i < pagina->ControlCount(); ++i) HabilitaControle(*pagina->Controls(i), habilita);
  }
  // Runs after the walk, so these two stay usable even when the walk has just switched them off;
  // Label2 is only turned back on while the company box itself is enabled.
  if (!habilita) {
    // The user can still see which company is meant, and leave.
    if (ComboBoxEmpresa->Enabled()) Label2->SetEnabled(true);
    BitBtnRetornar->SetEnabled(true);
  }
  // Runs last, so a read-only user level overrides whatever the walk enabled, and again for each
  // nested page control reached through HabilitaControle.
  AplicaNivelAcesso();
}

void TFormPadraoCfgEstab::AplicaNivelAcesso() {
  if (NivelAcessoUsuario() != kNivelSomenteLeitura) return;
  // Goes over all the form's components, not only the page's, so edits and check boxes outside the
  // page control are disabled too.
  for (int i = 0; i < ComponentCount(); ++i) {
    TComponent* c = Components(i);
    if (c->InheritsFrom("TCustomEdit") || c->InheritsFrom("TCheckBox")) static_cast<TControl*>(c)->SetEnabled(false);
  }
}

void TFormPadraoCfgEstab::HabilitaControle(TControl& c, bool habilita) {
  // The company box is never touched here, so it stays usable while the page is disabled; every
  // other combo box follows the flag.
  if (c.InheritsFrom("TComboBox")) {
    if (&c != ComboBoxEmpresa) c.SetEnabled(habilita);
  } else if (c.InheritsFrom("TStringGrid") || c.InheritsFrom("TTabSet")) {
    // Grids and tab sets are enabled even when the page is being disabled.
    c.SetEnabled(true);
  } else if (auto* pc = dynamic_cast<TPageControl*>(&c)) {
    Habilitar(habilita, pc);
  } else if (c.InheritsFrom("TGroupBox") || c.InheritsFrom("TPanel")) {
    c.SetFontColor(habilita ? clBlack : clGrayText);
    auto& w = static_cast<TWinControl&>(c);
    for (int i = 0; i < w.ControlCount(); ++i) HabilitaControle(*w.Controls(i), habilita);
  } else {
    c.SetEnabled(habilita);
  }
}

// Salvar and Cancelar follow the flag and Excluir the opposite; with several companies, the
// company box is locked while changes are unsaved.
void TFormPadraoCfgEstab::DadosModificados(bool modificado) {
  modificado_ = modificado;
  BitBtnSalvar->SetEnabled(modificado);
  BitBtnCancelar->SetEnabled(modificado);
  BitBtnExcluir->SetEnabled(!modificado);
  if (MultiEmpresa()) ComboBoxEmpresa->SetEnabled(!modificado);
}

void TFormPadraoCfgEstab::DadosModificadosII(bool modificado) {
  modificado_ = modificado;
  BitBtnSalvar->SetEnabled(modificado);
  BitBtnCancelar->SetEnabled(modificado);
  BitBtnExcluir->SetEnabled(!modificado);
}

// Unlike the other two, Salvar and Cancelar are enabled only while the flag is false.
void TFormPadraoCfgEstab::DadosModificadosIA(bool modificado) {
  modificado_ = modificado;
  BitBtnSalvar->SetEnabled(!modificado);
  BitBtnCancelar->SetEnabled(!modificado);
  BitBtnExcluir->SetEnabled(!modificado);
  ComboBoxEmpresa->SetEnabled(!modificado);
}

void TFormPadraoCfgEstab::DesabilitaBotoes() {
  BitBtnSalvar->SetEnabled(false);
  BitBtnCancelar->SetEnabled(false);
}

