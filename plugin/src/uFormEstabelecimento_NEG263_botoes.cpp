// The Norvask establishment form's buttons: Salvar writes the code, Cancelar
// reloads it, Excluir removes it for the current company or for all.
// Retornar is the standard form's.
#include "Lib.h"
#include "Zuvan_ini.h"
#include "info.h"
#include "msgmodulos.h"
#include "uFormEstabelecimento_NEG263.h"

using namespace vcl;

namespace {

constexpr const char* kModulo = "Norvask";
constexpr const char* kSecao = "Geral";
constexpr const char* kChave = "CodigoEstabelecimento";
// The action of a change to stored data for the access-level rule: refused
// to the read-only level.
constexpr int32_t kAcaoAlteracao = 2;

}  // namespace

void TFormEstabelecimento_NEG263::BitBtnSalvarClick(TComponent* Sender) {
  TFormPadraoCfgEstab::BitBtnSalvarClick(Sender);
  // A read-only user saves nothing, whatever way Salvar was reached.
  if (!VerPrivilegioEx(kAcaoAlteracao, NivelAcessoUsuario())) return;
  const std::string raiz = Raiz();
  const std::string codigo = EditCodigoEstab->Text();
  if (!PermiteDuplicidadeEstabelecimento(raiz) && ExistCodigoEstab(empresaAtual_, codigo)) {
    Aviso("Esse c\xF3" "digo de estabelecimento j\xE1 est\xE1 sendo usado por outra empresa.", MB_ICONWARNING);
    if (EditCodigoEstab->Enabled()) EditCodigoEstab->SetFocus();
    return;
  }
  // Empty, or with a character the module refuses (the key filter keeps
  // them out of typing; a paste does not pass through it).
  if (Trim(codigo).empty() || !CodigoEstabelecimentoValido(codigo)) {
    Aviso("C\xF3" "digo de Estabelecimento inv\xE1lido", MB_ICONSTOP);
    EditCodigoEstab->SetFocus();
    return;
  }
  // Without a current company a multi-company installation has no file to
  // write: the installation-wide file is not the company's.
  if (MultiEmpresa() && empresaAtual_.empty()) {
    Aviso(Msg(178), MB_ICONSTOP);
    return;
  }
  Monta_Msg_Log("INCLUSAO", empresaAtual_);
  TZuvanIni ini(raiz, EmpresaDoArquivo(), kModulo);
  ini.GravaVar(kSecao, kChave, codigo);
  DadosModificados(false);
}

void TFormEstabelecimento_NEG263::BitBtnCancelarClick(TComponent* Sender) {
  TFormPadraoCfgEstab::BitBtnCancelarClick(Sender);
  if (!modificado_ || Pergunta("Deseja cancelar as altera\xE7\xF5" "es ?", true) == IDYES)
    ComboBoxEmpresaChange(ComboBoxEmpresa);
}

void TFormEstabelecimento_NEG263::BitBtnExcluirClick(TComponent* Sender) {
  TFormPadraoCfgEstab::BitBtnExcluirClick(Sender);
  // 1. Deleting needs more than read-only access (message 30 otherwise).
  if (!VerPrivilegioEx(kAcaoAlteracao, NivelAcessoUsuario())) return;

  // 2. and 3. What to delete.
  const std::string raiz = Raiz();
  const bool multi = MultiEmpresa();
  const bool tresBotoes = multi && CaracterAcesso() != kAcessoEmpresaFixa;
  int resposta = 0;
  if (tresBotoes)
    resposta = CaixaDlgMensagemEx(kTituloCaixas, "Qual configura\xE7\xE3o deseja excluir ?",
                                  {"Atual", "Todas", "Cancelar"}, 3);
  else
    resposta = CaixaDlgMensagemEx(kTituloCaixas, "A configura\xE7\xE3o ser\xE1 exclu\xED" "da!",
                                  {"Continuar", "Cancelar"}, 2);
  bool todas = false;
  std::string pergunta;
  if (resposta == 1) {
    pergunta = "Deseja realmente excluir a configura\xE7\xE3o da empresa [" + empresaAtual_ + "] ?";
  } else if (resposta == 2 && tresBotoes) {
    pergunta = "Deseja realmente excluir a configura\xE7\xE3o de Todas empresas ?";
    todas = true;
  } else {
    return;
  }

  // 4. Confirmed, it goes.
  if (Pergunta(pergunta, true) != IDYES) return;
  if (!todas) {
    if (multi && empresaAtual_.empty()) return;  // no company file to touch
    Monta_Msg_Log("EXCLUSAO", empresaAtual_);
    TZuvanIni ini(raiz, EmpresaDoArquivo(), kModulo);
    ini.RemoveVar(kSecao, kChave);
  } else {
    const std::vector<std::string> itens = ComboBoxEmpresa->Items().Itens();
    for (const std::string& item : itens) {
      TZuvanIni ini(raiz, item, kModulo);
      if (!ini.Existe()) continue;  // a company without a file is passed over
      Monta_Msg_Log("EXCLUSAO", item);
      ini.RemoveVar(kSecao, kChave);
    }
  }
  ComboBoxEmpresaChange(ComboBoxEmpresa);
}
