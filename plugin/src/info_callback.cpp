// The notification channel back to the tool. bControleCB stays clear until
// the tool hands over its callback table, so notifications raised before
// that (a form shown without the table) reach nobody.
//
// The table is copied under a lock and the tool function is called outside
// it: the tool may answer a notification by handing over a new table, which
// must not wait for the call it is answering.
#include <cstring>
#include <mutex>

#include "info.h"

namespace {

std::mutex g_trava;
bool bControleCB = false;
TTabCallBack TabCB{};

}  // namespace

namespace info {

void CallBackInformacoes(const TTabCallBack& tabela) {
  std::lock_guard<std::mutex> trava(g_trava);
  bControleCB = true;
  std::memcpy(&TabCB, &tabela, sizeof TabCB);
}

}  // namespace info

void CallBack(int32_t indice, int32_t codigo, char* texto) {
  TFuncaoFerramenta funcao = nullptr;
  {
    std::lock_guard<std::mutex> trava(g_trava);
    if (!bControleCB || indice != 0) return;
    funcao = TabCB.Funcoes[0];
  }
  if (funcao != nullptr) funcao(0, codigo, texto);
}

uint16_t NivelAcessoUsuario() {
  std::lock_guard<std::mutex> trava(g_trava);
  return TabCB.NivelAcesso;
}

// Unloading forgets the tool: a later load starts without a table.
void FinalizaCallBack() {
  std::lock_guard<std::mutex> trava(g_trava);
  bControleCB = false;
  TabCB = TTabCallBack{};
}
