// The library's entry points (the load and unload hooks are in carga.cpp).
#include "vxNorvask.h"

#include "Unidades.h"
#include "info.h"
#include "msgmodulos.h"

extern "C" {

void Initialize() { UnidadesPlugin().Inicia(); }

void Finalize() { UnidadesPlugin().Finaliza(); }

// A TPackageInfo (vxnorvask/registros.h), valid while the library is loaded.
const void* GetPackageInfoTable() {
  try {
    return info::GetPackageInfoTable();
  } catch (...) {
    return nullptr;  // no memory for the description: none
  }
}

// Nothing leaves these by exception: a failure (no memory) leaves the record
// as far as it was filled; DadosEmpresa's result then stays at -100 or at
// the count reached.
void ObtemInformacoes(TInfoModulo* registro) {
  if (registro == nullptr) return;
  try {
    info::ObtemInformacoes(*registro);
  } catch (...) {
  }
}

void CallBackInformacoes(const TTabCallBack* tabela) {
  if (tabela != nullptr) info::CallBackInformacoes(*tabela);
}

void DadosEmpresa(TDadosCfg* pedido) {
  if (pedido == nullptr) return;
  try {
    info::DadosEmpresa(*pedido);
  } catch (...) {
  }
}

}  // extern "C"
