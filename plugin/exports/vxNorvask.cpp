// The library's entry points and its load and unload hooks.
#include "vxNorvask.h"

#include "Unidades.h"
#include "msgmodulos.h"

extern "C" {

void Initialize() { UnidadesPlugin().Inicia(); }

void Finalize() { UnidadesPlugin().Finaliza(); }

// Not described yet: no table. A tool must treat null as "no description".
const void* GetPackageInfoTable() { return nullptr; }

// The module information, the callback table and the company-data requests
// are not served yet: the calls return leaving the records untouched.
void ObtemInformacoes(TInfoModulo* /*info*/) {}
void CallBackInformacoes(const TTabCallBack* /*tabela*/) {}
void DadosEmpresa(TDadosCfg* /*pedido*/) {}

}  // extern "C"

namespace {

// Loading runs Initialize and unloading Finalize, as the tool expects; both
// are idempotent, so a tool that also calls them explicitly does no harm.
__attribute__((constructor)) void AoCarregar() { Initialize(); }
__attribute__((destructor)) void AoDescarregar() { Finalize(); }

}  // namespace
