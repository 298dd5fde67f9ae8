// The Norvask establishment form: its components, showing, the company
// change that loads the stored code, the code box's events, the button
// states, the duplicate-code check and the audit entries. Salvar, Cancelar
// and Excluir are in uFormEstabelecimento_NEG263_botoes.cpp; the class's
// registration in uFormEstabelecimento_NEG263_registro.cpp.
#include "uFormEstabelecimento_NEG263.h"

#include "EventLog.h"
#include "Lib.h"
#include "Zuvan_ini.h"
#include "info.h"
#include "msgmodulos.h"

using namespace vcl;

TFormEstabelecimento_NEG263::TFormEstabelecimento_NEG263(TComponent* AOwner)
    : TFormPadraoCfgEstab(AOwner, SemCriacao{}) {
  SetName("FormEstabelecimento_NEG263");
  SetFont(TFont{"Arial", 8, clWindowText});

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(TabSheet1);
  Label1->SetBounds(128, 30, Label1->Width(), Label1->Height());
  Label1->SetCaption("C\xF3" "digo de Estabelecimento:");

  EditCodigoEstab = new TEdit(this);
  EditCodigoEstab->SetName("EditCodigoEstab");
  EditCodigoEstab->SetParent(TabSheet1);
  EditCodigoEstab->SetBounds(271, 27, 130, EditCodigoEstab->Height());
  EditCodigoEstab->SetMaxLength(15);
  EditCodigoEstab->SetTabOrder(1);  // company box, code box, then the buttons
  EditCodigoEstab->OnEnter = [this](TComponent* s) { EditCodigoEstabEnter(s); };
  EditCodigoEstab->OnExit = [this](TComponent* s) { EditCodigoEstabExit(s); };
  EditCodigoEstab->OnKeyPress = [this](TComponent* s, char& k) { EditCodigoEstabKeyPress(s, k); };

  FormCreate();
}

void TFormEstabelecimento_NEG263::FormShow(TComponent* Sender) {
  TFormPadraoCfgEstab::FormShow(Sender);
  ComboBoxEmpresaChange(ComboBoxEmpresa);
  DadosModificados(false);
  ComboBoxEmpresa->SetFocus();
  // Edit boxes and check boxes follow the user's access level.
  const bool permite = NivelAcessoUsuario() != kNivelSomenteLeitura;
  for (int i = 0; i < ComponentCount(); ++i) {
    TComponent* c = Components(i);
    if (c->InheritsFrom("TCustomEdit") || c->InheritsFrom("TCheckBox")) static_cast<TControl*>(c)->SetEnabled(permite);
  }
  if (MultiEmpresa() && !ModoGrupo() && lstEmp.empty()) SemEmpresaCadastrada();
}

// A multi-company installation without any registered company has nothing
// to configure: the box stays empty and closed, nothing can be saved or
// deleted, and the hint (also on the tool's status line) says why.
void TFormEstabelecimento_NEG263::SemEmpresaCadastrada() {
  ComboBoxEmpresa->SetDroppedDown(false);
  ComboBoxEmpresa->Items().Clear();
  ComboBoxEmpresa->SetText("");
  ComboBoxEmpresa->SetHint(kDicaSemEmpresa);
  EditCodigoEstab->SetText("");
  EditCodigoEstab->SetEnabled(false);
  BitBtnSalvar->SetEnabled(false);
  BitBtnCancelar->SetEnabled(false);
  BitBtnExcluir->SetEnabled(false);
  Notifica(100, kDicaSemEmpresa);
}

void TFormEstabelecimento_NEG263::ComboBoxEmpresaChange(TComponent* Sender) {
  TFormPadraoCfgEstab::ComboBoxEmpresaChange(Sender);
  const std::string texto = ComboBoxEmpresa->Text();
  if (EmpresaRegistrada(texto) && VerificaComboBoxEmpresa(texto)) {
    EditCodigoEstab->SetText(VerifCodEstabelecimento(EmpresaDoArquivo()));
    DadosModificados(false);
  }
}

void TFormEstabelecimento_NEG263::ComboBoxEmpresaEnter(TComponent* Sender) {
  TFormPadraoCfgEstab::ComboBoxEmpresaEnter(Sender);
  Notifica(100, "Selecione a empresa para configurar.");
}

void TFormEstabelecimento_NEG263::ComboBoxEmpresaExit(TComponent* Sender) {
  TFormPadraoCfgEstab::ComboBoxEmpresaExit(Sender);
  Notifica(100, "");
}

void TFormEstabelecimento_NEG263::EditCodigoEstabEnter(TComponent*) {
  Notifica(100, "Digite o c\xF3" "digo de estabelecimento para a empresa.");
}

void TFormEstabelecimento_NEG263::EditCodigoEstabExit(TComponent*) { Notifica(100, ""); }

// Exactly the characters the module accepts in a code (the import's rule),
// and the editing keys.
void TFormEstabelecimento_NEG263::EditCodigoEstabKeyPress(TComponent*, char& Key) {
  FiltraTecla(Key, CaractereCodigoEstabelecimento(Key));
  if (Key != 0) DadosModificados(true);
}

void TFormEstabelecimento_NEG263::DadosModificados(bool modificado) {
  modificado_ = modificado;
  BitBtnSalvar->SetEnabled(modificado);
  BitBtnCancelar->SetEnabled(modificado);
  BitBtnExcluir->SetEnabled(!modificado);
  ComboBoxEmpresa->SetEnabled(!modificado);
}

bool TFormEstabelecimento_NEG263::ExistCodigoEstab(const std::string& empresa, const std::string& codigo) const {
  if (Trim(codigo).empty()) return false;
  for (const std::string& item : ComboBoxEmpresa->Items().Itens()) {
    if (item == empresa) continue;
    if (::IgualSemCaixa(VerifCodEstabelecimento(item), codigo)) return true;
  }
  return false;
}

void TFormEstabelecimento_NEG263::Monta_Msg_Log(const std::string& operacao, const std::string& empresa) const {
  std::string texto = "Norvask/Estabelecimento/" + empresa;
  if (Maiusculas(operacao) == "INCLUSAO")
    texto += "\r\nEstab: " + EditCodigoEstab->Text();
  else
    texto += " - Op\xE7\xE3o Exclus\xE3o";
  if (evtLog_) evtLog_->LogMsg(texto, 4, 1);
}

std::string TFormEstabelecimento_NEG263::EmpresaDoArquivo() const {
  return MultiEmpresa() ? empresaAtual_ : std::string();
}
