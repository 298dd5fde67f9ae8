// The standard establishment configuration form: its shared state,
// components, creation, the after-show and box messages, the buttons' base
// steps and Retornar. Showing is in uFormPadraoCfgEstab_mostra.cpp, enabling
// and the button states in uFormPadraoCfgEstab_habilita.cpp, the company
// box's handlers in uFormPadraoCfgEstab_empresa.cpp.
#include "uFormPadraoCfgEstab.h"

#include <algorithm>

#include "ApiBanco.h"
#include "ComponenteVcl.h"
#include "ConfigComponentes.h"
#include "EventLog.h"
#include "Lib.h"
#include "info.h"
#include "msgmodulos.h"
#include "profile/profile.h"

using namespace vcl;

namespace {

// The one translation file whose forms are translated (the Spanish one).
constexpr const char* kArquivoTraducaoEspanhol = "ESP_CfZuvan.ini";

std::string NomeDoArquivo(const std::string& caminho) {
  const auto barra = caminho.find_last_of("/\\");
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

// The path with the file name's extension replaced (or appended).
std::string TrocaExtensao(const std::string& caminho, const std::string& extensao) {
  const auto barra = caminho.find_last_of("/\\");
  const auto ponto = caminho.find_last_of('.');
  if (ponto == std::string::npos || (barra != std::string::npos && ponto < barra)) return caminho + extensao;
  return caminho.substr(0, ponto) + extensao;
}

}  // namespace

// ---- Unit state ----

const char* const TFormPadraoCfgEstab::kDicaSemEmpresa =
    "Nenhuma empresa cadastrada: n\xE3o h\xE1 empresa para configurar.";

int TFormPadraoCfgEstab::vEmpTODAS = -1;
std::unique_ptr<TInternacional> TFormPadraoCfgEstab::ConfigComp;
std::vector<std::string> TFormPadraoCfgEstab::lstEmp;
std::vector<std::string> TFormPadraoCfgEstab::lstGrup;
bool TFormPadraoCfgEstab::IniciandoRB = true;
std::string TFormPadraoCfgEstab::Selecao = "1";
std::string TFormPadraoCfgEstab::TrataGrupos = "0";
bool TFormPadraoCfgEstab::DropDown = true;
bool TFormPadraoCfgEstab::FormUsaGrupos = false;

// The radio buttons are checked by the form itself on the first showing
// after the unit starts; until then IniciandoRB keeps their click handlers
// from refilling the box.
void TFormPadraoCfgEstab::IniciaUnidade() {
  vEmpTODAS = -1;
  ConfigComp.reset();
  lstEmp.clear();
  lstGrup.clear();
  IniciandoRB = true;
  Selecao = "1";
  TrataGrupos = "0";
  DropDown = true;
  FormUsaGrupos = false;
}

void TFormPadraoCfgEstab::FinalizaUnidade() {
  ConfigComp.reset();
  lstEmp.clear();
  lstEmp.shrink_to_fit();
  lstGrup.clear();
  lstGrup.shrink_to_fit();
}

// ---- Construction and creation ----

TFormPadraoCfgEstab::TFormPadraoCfgEstab(TComponent* AOwner) : TFormPadraoCfgEstab(AOwner, SemCriacao{}) {
  FormCreate();
}

TFormPadraoCfgEstab::TFormPadraoCfgEstab(TComponent* AOwner, SemCriacao) : TForm(AOwner) {
  ConstroiComponentes();
  LigaEventos();
}

TFormPadraoCfgEstab::~TFormPadraoCfgEstab() {
  // The components go while the handlers' state they may reach is whole.
  DestroiPossuidos();
}

void TFormPadraoCfgEstab::ConstroiComponentes() {
  SetName("FormPadraoCfgEstab");
  SetCaption("Estabelecimento");
  SetClientWidth(757);
  SetClientHeight(373);

  PageControlEstab = new TPageControl(this);
  PageControlEstab->SetName("PageControlEstab");
  PageControlEstab->SetParent(this);
  PageControlEstab->SetAlign(alClient);

  // The page is laid out as it is shown, without its tab, so that the
  // controls anchored to its bottom edge stand where they are designed.
  TabSheet1 = new TTabSheet(this);
  TabSheet1->SetName("TabSheet1");
  TabSheet1->SetPageControl(PageControlEstab);
  TabSheet1->SetTabVisible(false);

  Label2 = new TLabel(this);
  Label2->SetName("Label2");
  Label2->SetParent(TabSheet1);
  Label2->SetBounds(11, 11, Label2->Width(), Label2->Height());
  Label2->SetCaption("Empresa");

  // Over Label2: shown instead of it only in group mode.
  GroupBoxEmpresa = new TGroupBox(this);
  GroupBoxEmpresa->SetName("GroupBoxEmpresa");
  GroupBoxEmpresa->SetParent(TabSheet1);
  GroupBoxEmpresa->SetBounds(11, 1, 158, 25);
  GroupBoxEmpresa->SetCaption("");
  GroupBoxEmpresa->SetVisible(false);

  RBEmpresa = new TRadioButton(this);
  RBEmpresa->SetName("RBEmpresa");
  RBEmpresa->SetParent(GroupBoxEmpresa);
  RBEmpresa->SetBounds(8, 6, 70, 15);
  RBEmpresa->SetCaption("Empresa");
  RBEmpresa->SetChecked(true);

  RBGrupo = new TRadioButton(this);
  RBGrupo->SetName("RBGrupo");
  RBGrupo->SetParent(GroupBoxEmpresa);
  RBGrupo->SetBounds(86, 6, 64, 15);
  RBGrupo->SetCaption("Grupo");

  ComboBoxEmpresa = new TComboBox(this);
  ComboBoxEmpresa->SetName("ComboBoxEmpresa");
  ComboBoxEmpresa->SetParent(TabSheet1);
  ComboBoxEmpresa->SetBounds(11, 27, 86, ComboBoxEmpresa->Height());
  ComboBoxEmpresa->SetMaxLength(8);
  ComboBoxEmpresa->SetShowHint(true);

  const auto botao = [this](const char* nome, const char* texto, int x, TAnchors ancoras) {
    auto* b = new TBitBtn(this);
    b->SetName(nome);
    b->SetParent(TabSheet1);
    b->SetBounds(x, 304, b->Width(), b->Height());
    b->SetCaption(texto);
    b->SetAnchors(ancoras);
    return b;
  };
  BitBtnSalvar = botao("BitBtnSalvar", "&Salvar", 476, akRight | akBottom);
  BitBtnCancelar = botao("BitBtnCancelar", "&Cancelar", 565, akRight | akBottom);
  BitBtnRetornar = botao("BitBtnRetornar", "&Retornar", 655, akRight | akBottom);
  BitBtnExcluir = botao("BitBtnExcluir", "&Excluir", 11, akLeft | akBottom);
  BitBtnRetornar->Cancel = true;  // Escape leaves the form

  ComboBoxEmpresa->SetTabOrder(0);
  BitBtnSalvar->SetTabOrder(1);
  BitBtnCancelar->SetTabOrder(2);
  BitBtnRetornar->SetTabOrder(3);
  BitBtnExcluir->SetTabOrder(4);
}

void TFormPadraoCfgEstab::LigaEventos() {
  OnShow = [this](TComponent* s) { FormShow(s); };
  ComboBoxEmpresa->OnChange = [this](TComponent* s) { ComboBoxEmpresaChange(s); };
  ComboBoxEmpresa->OnCloseUp = [this](TComponent* s) { ComboBoxEmpresaCloseUp(s); };
  ComboBoxEmpresa->OnEnter = [this](TComponent* s) { ComboBoxEmpresaEnter(s); };
  ComboBoxEmpresa->OnExit = [this](TComponent* s) { ComboBoxEmpresaExit(s); };
  ComboBoxEmpresa->OnKeyDown = [this](TComponent* s, Word& k, TShiftState sh) { ComboBoxEmpresaKeyDown(s, k, sh); };
  ComboBoxEmpresa->OnKeyPress = [this](TComponent* s, char& k) { ComboBoxEmpresaKeyPress(s, k); };
  RBEmpresa->OnClick = [this](TComponent* s) { RBEmpresaClick(s); };
  RBGrupo->OnClick = [this](TComponent* s) { RBGrupoClick(s); };
  BitBtnSalvar->OnClick = [this](TComponent* s) { BitBtnSalvarClick(s); };
  BitBtnCancelar->OnClick = [this](TComponent* s) { BitBtnCancelarClick(s); };
  BitBtnExcluir->OnClick = [this](TComponent* s) { BitBtnExcluirClick(s); };
  BitBtnRetornar->OnClick = [this](TComponent* s) { BitBtnRetornarClick(s); };
}

void TFormPadraoCfgEstab::FormCreate() {
  // 1. The form's texts in the tool's language, when that is Spanish.
  ConfigComp.reset();
  try {
    const std::string traducao =
        Trim(profile::ReadString(Raiz() + "/config/TabTraducao.ini", "CfZuvan", "NomeArqTraducao", ""));
    if (!traducao.empty() && ArquivoExiste(traducao) && NomeDoArquivo(traducao) == kArquivoTraducaoEspanhol) {
      ConfigComp = std::make_unique<TInternacional>(TrocaExtensao(traducao, ".esp"), Application().Title);
      ComponenteVcl form(*this);
      ConfigComp->TextoMLForm(form);
    }
  } catch (...) {
    // Without a translation the texts stay as designed.
  }
  // 2. The audit entries' writer.
  evtLog_ = std::make_unique<TEvtLog>(Application().Title, Application().ExeName);
  // 3. The tool may fix the user's access character.
  empresaAtual_ = "00000000";
  acesso_ = Notifica(501, "0");
  // 4. Selection state.
  Selecao = "1";
  TrataGrupos = "0";
  DropDown = true;
  vEmpTODAS = -1;
  FormUsaGrupos = false;
}

// ---- Messages ----

void TFormPadraoCfgEstab::Dispatch(TMessage& mensagem) {
  switch (mensagem.Msg) {
    case WM_AFTER_SHOW:
      WmAfterShow(mensagem);
      break;
    case WM_HACK_BOX:
      WMHackBox(mensagem);
      break;
    default:
      TForm::Dispatch(mensagem);
  }
}

void TFormPadraoCfgEstab::WmAfterShow(TMessage&) {
  if (CaracterAcesso() == kAcessoEmpresaFixa) ComboBoxEmpresa->SetEnabled(false);
  if (CaracterAcesso() == kAcessoSomenteLeitura) {
    Habilitar(false, PageControlEstab);
    BitBtnExcluir->SetEnabled(false);
  }
  AplicaNivelAcesso();
}

// The Yes/No box being opened runs the calls queued before it while it is
// the active box: this one gives its Yes and No buttons the texts of the
// message table, whatever language the system's boxes speak.
void TFormPadraoCfgEstab::WMHackBox(TMessage&) {
  CaixaMensagem* caixa = CaixaAtiva();
  if (caixa == nullptr) return;
  if (caixa->titulo != kTituloCaixas && caixa->titulo != Msg(8)) return;
  for (std::string& b : caixa->botoes) {
    if (b == CaptionBotaoPadrao(IDYES))
      b = Msg(219);
    else if (b == CaptionBotaoPadrao(IDNO))
      b = Msg(220);
  }
}

// ---- Buttons ----

// The base steps of Salvar, Cancelar and Excluir: the after-show message
// puts the access rules back once the press has been handled.
void TFormPadraoCfgEstab::BitBtnSalvarClick(TComponent*) { PostMessage(this, WM_AFTER_SHOW); }
void TFormPadraoCfgEstab::BitBtnCancelarClick(TComponent*) { PostMessage(this, WM_AFTER_SHOW); }
void TFormPadraoCfgEstab::BitBtnExcluirClick(TComponent*) { PostMessage(this, WM_AFTER_SHOW); }

void TFormPadraoCfgEstab::BitBtnRetornarClick(TComponent*) {
  if (modificado_ && Pergunta(Msg(123), false) != IDYES) return;
  auto vida = Vida();
  Close();
  if (vida.expired()) return;
  evtLog_.reset();
  lstEmp.clear();
  lstGrup.clear();
  FinalizaBanco();
  Notifica(0, "");
}

// ---- Helpers ----

bool TFormPadraoCfgEstab::ModoGrupo() { return Selecao == "0" && FormUsaGrupos; }

std::string TFormPadraoCfgEstab::Raiz() { return LerRaizPathZuvan(NomeExecutavel()); }

bool TFormPadraoCfgEstab::MultiEmpresa() { return ZuvanMultiEmpresa(Raiz()); }

bool TFormPadraoCfgEstab::EmpresaRegistrada(const std::string& codigo) {
  if (codigo.empty()) return false;
  if (!MultiEmpresa() && codigo == "00000000") return true;
  return ExisteEmpresa(Raiz(), codigo);
}

bool TFormPadraoCfgEstab::GrupoRegistrado(const std::string& codigo) {
  if (codigo.empty()) return false;
  try {
    return ExisteGrupo(codigo);
  } catch (...) {
    return false;  // a database that fails to answer knows no group
  }
}

std::vector<std::string> TFormPadraoCfgEstab::Empresas() {
  if (!MultiEmpresa()) return {"00000000"};
  std::vector<std::string> lista;
  LerEmpresas(Raiz(), lista);
  return lista;
}

std::vector<std::string> TFormPadraoCfgEstab::Grupos() {
  std::vector<std::string> lista;
  try {
    RetornaGrupos(lista);
  } catch (...) {
    lista.clear();
  }
  return lista;
}

std::string TFormPadraoCfgEstab::Notifica(int32_t codigo, const std::string& texto) {
  std::string buffer = texto;  // the tool may overwrite it, never lengthen it
  CallBack(0, codigo, buffer.data());
  // The tool's text ends at its first NUL; what follows is left over.
  buffer.erase(std::min(buffer.find('\0'), buffer.size()));
  return buffer;
}

void TFormPadraoCfgEstab::Aviso(const std::string& texto, unsigned icone) {
  Application().MessageBox(texto, kTituloCaixas, MB_OK | icone);
}

int TFormPadraoCfgEstab::Pergunta(const std::string& texto, bool naoPadrao) {
  PostMessage(this, WM_HACK_BOX);
  return Application().MessageBox(texto, kTituloCaixas,
                                  MB_YESNO | MB_ICONQUESTION | (naoPadrao ? MB_DEFBUTTON2 : MB_DEFBUTTON1));
}

void TFormPadraoCfgEstab::PoeTextoEmpresa(const std::string& texto) {
  ComboBoxEmpresa->SetText(texto);
  ComboBoxEmpresa->SetSelStart(static_cast<int>(texto.size()));
}

void TFormPadraoCfgEstab::PreencheEmpresa(const std::vector<std::string>& lista) {
  std::vector<std::string> itens;
  if (vEmpTODAS == 1) itens.push_back(Msg(250));
  itens.insert(itens.end(), lista.begin(), lista.end());
  ComboBoxEmpresa->Items().Clear();
  ComboBoxEmpresa->Items().Assign(itens);
}

bool TFormPadraoCfgEstab::VerificaComboBoxEmpresa(const std::string& texto) const {
  const auto& itens = ComboBoxEmpresa->Items().Itens();
  for (const std::string& item : itens)
    if (item == texto) return true;
  return false;
}
