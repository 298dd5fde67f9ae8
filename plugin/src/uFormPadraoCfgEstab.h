// TFormPadraoCfgEstab: the standard establishment configuration form. It
// holds what every network's establishment screen shares: the company box
// and its filtering, the company/group switch, enabling of the page's
// controls by state and access rights, the buttons' common steps and the
// conversation with the configuration tool through notifications.
//
// A network's form derives from it, adds its own boxes and does the loading,
// saving and deleting. Handlers that a derived form may take over are
// virtual; where the derived handler runs the base steps first it calls the
// base handler itself.
//
// Group mode (working on groups of companies kept in the establishment
// database) needs FormUsaGrupos, which creation clears; a derived form sets
// it after creation to switch the group steps on.
//
// Threads: every handler runs on the interface thread, as the whole
// component layer does; the unit's shared state has no lock.
#ifndef VXNORVASK_UFORMPADRAOCFGESTAB_H
#define VXNORVASK_UFORMPADRAOCFGESTAB_H

#include <memory>
#include <string>
#include <vector>

#include "vcl/vcl.h"

class TEvtLog;
class TInternacional;

// Window messages of the form: the after-show message it posts to itself
// after showing, after every company change and after every button press,
// and the one that gives the next Yes/No box its translated button texts.
inline constexpr unsigned WM_AFTER_SHOW = 1324;
inline constexpr unsigned WM_HACK_BOX = 2049;

// The title of the form's message boxes.
inline constexpr const char* kTituloCaixas = "Configurador Norvask.";

// Access characters the tool writes in answer to notification 501.
inline constexpr char kAcessoSomenteLeitura = '2';
inline constexpr char kAcessoEmpresaFixa = '8';

// The access level of the tool's callback table that allows no change.
inline constexpr int kNivelSomenteLeitura = 2;

class TFormPadraoCfgEstab : public vcl::TForm {
  VCL_CLASSE(TFormPadraoCfgEstab, vcl::TForm)

 public:
  // Builds the form's components and runs the creation steps.
  explicit TFormPadraoCfgEstab(vcl::TComponent* AOwner);
  ~TFormPadraoCfgEstab() override;

  // ---- Components (owned by the form, in creation order) ----
  vcl::TPageControl* PageControlEstab;
  vcl::TTabSheet* TabSheet1;
  vcl::TLabel* Label2;
  vcl::TGroupBox* GroupBoxEmpresa;
  vcl::TRadioButton* RBEmpresa;
  vcl::TRadioButton* RBGrupo;
  vcl::TComboBox* ComboBoxEmpresa;
  vcl::TBitBtn* BitBtnSalvar;
  vcl::TBitBtn* BitBtnCancelar;
  vcl::TBitBtn* BitBtnRetornar;
  vcl::TBitBtn* BitBtnExcluir;

  // ---- Handlers ----
  void FormCreate();
  virtual void FormShow(vcl::TComponent* Sender);
  virtual void ComboBoxEmpresaChange(vcl::TComponent* Sender);
  void ComboBoxEmpresaCloseUp(vcl::TComponent* Sender);
  virtual void ComboBoxEmpresaEnter(vcl::TComponent* Sender);
  virtual void ComboBoxEmpresaExit(vcl::TComponent* Sender);
  void ComboBoxEmpresaKeyDown(vcl::TComponent* Sender, vcl::Word& Key, vcl::TShiftState Shift);
  void ComboBoxEmpresaKeyPress(vcl::TComponent* Sender, char& Key);
  void RBEmpresaClick(vcl::TComponent* Sender);
  void RBGrupoClick(vcl::TComponent* Sender);
  virtual void BitBtnSalvarClick(vcl::TComponent* Sender);
  virtual void BitBtnCancelarClick(vcl::TComponent* Sender);
  virtual void BitBtnExcluirClick(vcl::TComponent* Sender);
  void BitBtnRetornarClick(vcl::TComponent* Sender);

  // ---- Operations ----
  // Whether the text is one of the company box's items (exact match).
  bool VerificaComboBoxEmpresa(const std::string& texto) const;
  // Enables or disables the controls on the page control's pages (see the
  // definition for the rules per kind of control).
  void Habilitar(bool habilita, vcl::TPageControl* pageControl);
  // Button-state operations: the modified flag and which of Salvar,
  // Cancelar, Excluir and the company box are enabled.
  virtual void DadosModificados(bool modificado);
  void DadosModificadosII(bool modificado);
  void DadosModificadosIA(bool modificado);
  void DesabilitaBotoes();
  // At the user's read-only access level (the tool's callback table)
  // disables every edit box and check box of the form. Every step that
  // enables controls ends with it, so no change of company, cancel, save or
  // delete gives such a user a box to type into.
  void AplicaNivelAcesso();

  // The form's own messages.
  void Dispatch(vcl::TMessage& mensagem) override;
  void WmAfterShow(vcl::TMessage& mensagem);
  void WMHackBox(vcl::TMessage& mensagem);

  // ---- State ----
  bool Modificado() const { return modificado_; }
  const std::string& EmpresaAtual() const { return empresaAtual_; }
  char CaracterAcesso() const { return acesso_.empty() ? '\0' : acesso_[0]; }
  const std::string& EmpresasCadastradas() const { return empresasCadastradas_; }

  // The text shown, as the company box's hint and on the tool's status line,
  // when a multi-company installation has no registered company.
  static const char* const kDicaSemEmpresa;

  // ---- Unit state, shared by every instance of the form ----
  // Whether the list starts with the item for all companies: -1 unknown.
  static int vEmpTODAS;
  // The form translator (only with the Spanish translation file).
  static std::unique_ptr<TInternacional> ConfigComp;
  // Registered companies and groups, filled when a form is shown.
  static std::vector<std::string> lstEmp;
  static std::vector<std::string> lstGrup;
  // Set while the form checks its radio buttons itself.
  static bool IniciandoRB;
  // "1" company selection, "0" group selection (the tool may rewrite it).
  static std::string Selecao;
  static std::string TrataGrupos;
  // The drop-down list may open by itself while the user types.
  static bool DropDown;
  // Group mode allowed (cleared at creation).
  static bool FormUsaGrupos;

  // The unit's start-up and shutdown steps.
  static void IniciaUnidade();
  static void FinalizaUnidade();

 protected:
  // For a derived form: builds the base components only; the derived
  // constructor adds its own and then runs FormCreate.
  struct SemCriacao {};
  TFormPadraoCfgEstab(vcl::TComponent* AOwner, SemCriacao);

  // Whether the company/group selection works on groups.
  static bool ModoGrupo();
  // The switch root, read afresh (the operator may change it).
  static std::string Raiz();
  static bool MultiEmpresa();
  // Whether the code names a registered company. A single-company
  // installation's one company, "00000000", always counts as registered.
  static bool EmpresaRegistrada(const std::string& codigo);
  static bool GrupoRegistrado(const std::string& codigo);
  // The registered companies (a single-company installation's is
  // "00000000") or groups (an unusable database: none).
  static std::vector<std::string> Empresas();
  static std::vector<std::string> Grupos();

  // Raises a notification with a text the tool may overwrite in place; the
  // text as the tool left it (up to its first NUL).
  static std::string Notifica(int32_t codigo, const std::string& texto);
  // A box titled for the form with one OK button.
  static void Aviso(const std::string& texto, unsigned icone);
  // A Yes/No question whose buttons carry the translated texts; IDYES or not.
  int Pergunta(const std::string& texto, bool naoPadrao);

  // Puts the text into the company box with the caret at its end.
  void PoeTextoEmpresa(const std::string& texto);
  // Refills the company box with the list, the item for all companies
  // first when the list starts with it.
  void PreencheEmpresa(const std::vector<std::string>& lista);

  bool modificado_ = false;
  std::string empresaAtual_ = "00000000";
  std::string acesso_ = "0";
  std::string textoDigitado_;
  std::string empresasCadastradas_ = "NAO";
  std::unique_ptr<TEvtLog> evtLog_;
  int cursorSalvo_ = vcl::crDefault;

 private:
  void ConstroiComponentes();
  void LigaEventos();
  void HabilitaControle(vcl::TControl& controle, bool habilita);
  // The base company change without the derived steps; the fall-back of an
  // unknown code runs it again on the company it falls back to.
  void MudancaEmpresa();
  void CodigoDesconhecido(std::string& texto);
  bool caindo_ = false;  // running the change again on a fall-back
};

#endif
