// TFormEstabelecimento_NEG263: the Norvask network's establishment form.
// It adds the establishment code box to the standard form, loads the code of
// the company chosen, saves it, and deletes it for one company or for all.
//
// The code lives in [Geral] CodigoEstabelecimento of the module's INI file
// (module "Norvask"): the company's own file in a multi-company
// installation, the installation-wide file otherwise, where the module reads
// it when it next registers the company. Every save and delete writes an
// audit entry to the event log.
//
// The plug-in's start-up registers the class under its name, so the
// configuration tool creates the form by the class name it finds in the
// module information; unloading removes it.
#ifndef VXNORVASK_UFORMESTABELECIMENTO_NEG263_H
#define VXNORVASK_UFORMESTABELECIMENTO_NEG263_H

#include <string>

#include "uFormPadraoCfgEstab.h"

class TFormEstabelecimento_NEG263 : public TFormPadraoCfgEstab {
  VCL_CLASSE(TFormEstabelecimento_NEG263, TFormPadraoCfgEstab)

 public:
  explicit TFormEstabelecimento_NEG263(vcl::TComponent* AOwner);

  vcl::TLabel* Label1;
  vcl::TEdit* EditCodigoEstab;

  // ---- Handlers ----
  void FormShow(vcl::TComponent* Sender) override;
  void ComboBoxEmpresaChange(vcl::TComponent* Sender) override;
  void ComboBoxEmpresaEnter(vcl::TComponent* Sender) override;
  void ComboBoxEmpresaExit(vcl::TComponent* Sender) override;
  void EditCodigoEstabEnter(vcl::TComponent* Sender);
  void EditCodigoEstabExit(vcl::TComponent* Sender);
  void EditCodigoEstabKeyPress(vcl::TComponent* Sender, char& Key);
  void BitBtnSalvarClick(vcl::TComponent* Sender) override;
  void BitBtnCancelarClick(vcl::TComponent* Sender) override;
  void BitBtnExcluirClick(vcl::TComponent* Sender) override;

  // ---- Operations ----
  void DadosModificados(bool modificado) override;
  // Whether another company of the box has this code stored (case ignored);
  // false for an empty code.
  bool ExistCodigoEstab(const std::string& empresa, const std::string& codigo) const;
  // Writes the audit entry of a save ("INCLUSAO") or a delete (any other).
  void Monta_Msg_Log(const std::string& operacao, const std::string& empresa) const;

  // The class's name in the registry, as the module information gives it.
  static constexpr const char* kNomeClasse = "TFormEstabelecimento_NEG263";

 private:
  // The company whose file holds the code: the current company, or in a
  // single-company installation none (the installation-wide file).
  std::string EmpresaDoArquivo() const;
  // What the form shows when no company is registered.
  void SemEmpresaCadastrada();
};

// The units' start-up and shutdown steps.
void IniciaFormPadraoCfgEstab();
void FinalizaFormPadraoCfgEstab();
// Registers the class by its name; when another library registered that
// name already, shows "ERRO E4" and leaves the registry as it is.
void IniciaFormEstabelecimento();
// Removes the class from the registry, if this library registered it.
void FinalizaFormEstabelecimento();

#endif
