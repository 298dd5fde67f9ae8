// The company table: a growing array of fixed-size entries.
#include "basico/tabempresa.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "basico/monitor.h"
#include "vxpr/vx_memory.h"

namespace {

constexpr const char kModulo[] = "tabempresa";
constexpr const char kFonte[] = "basico\\tabempresa";

// Set once by InicializaTabEmpresas; 0 means never initialised.
size_t g_tam_entrada = 0;

void Alerta(const char* funcao, int line, const char* texto) {
  VX_AlertaAudit(kModulo, funcao, kFonte, line, texto);
}

}  // namespace

// Allocates TABEMPRESA_PASSO zeroed entries and records entry_size for the growth and compaction
// calls, which refuse to work until this has run; a zero size or a failed allocation ends the
// process with status 1.
void* InicializaTabEmpresas(int* count, int* capacity, size_t entry_size) {
  void* array = entry_size ? VX_Calloc(TABEMPRESA_PASSO, entry_size) : nullptr;
  if (array == nullptr) {
    Alerta("InicializaTabEmpresas", __LINE__, "Nao conseguiu alocar memoria");
    VX_AuditDescarrega();
    _exit(1);
  }
  g_tam_entrada = entry_size;
  *count = 0;
  *capacity = TABEMPRESA_PASSO;
  return array;
}

bool AumentaMemTabEmpresaSeNecessario(int count, int* capacity, void** array) {
  if (g_tam_entrada == 0) {
    Alerta("AumentaMemTabEmpresaSeNecessario", __LINE__, "Nao inicializado");
    return false;
  }
  // The table grows only when count has reached capacity, and then by one step of TABEMPRESA_PASSO
  // entries. If the allocation fails, array and capacity are left unchanged.
  if (count < *capacity) return true;
  const int nova = *capacity + TABEMPRESA_PASSO;
  void* novo = VX_Calloc(static_cast<size_t>(nova), g_tam_entrada);
  if (novo == nullptr) {
    Alerta("AumentaMemTabEmpresaSeNecessario", __LINE__, "Nao conseguiu alocar memoria");
    return false;
  }
  // Old entries are copied into the new zeroed block and the old block is freed, so pointers into
  // the old array are invalid afterwards.
  memcpy(novo, *array, static_cast<size_t>(*capacity) * g_tam_entrada);
  VX_Free(*array);
  *array = novo;
  *capacity = nova;
  char texto[64];
  snprintf(texto, sizeof texto, "Novo limite de empresas: %d", nova);
  Alerta("AumentaMemTabEmpresaSeNecessario", __LINE__, texto);
  return true;
}

void CompactaTabEmpresas(TabEmpresaMantem keep, TabEmpresaLibera release, int* count, void* array) {
  if (g_tam_entrada == 0) {
    Alerta("CompactaTabEmpresas", __LINE__, "Nao inicializado");
    return;
  }
  auto* base = static_cast<unsigned char*>(array);
  const size_t sz = g_tam_entrada;
  const int n = *count;
  // Every keep decision is taken before anything moves.
  std::vector<bool> manter(static_cast<size_t>(n));
  // A null keep keeps every entry.
  for (int i = 0; i < n; ++i) manter[i] = keep == nullptr || keep(base + i * sz);
  // livre is the next slot for a kept entry: kept entries slide down in order, and dropped ones
  // are released and zeroed, as are the slots left behind. A keep pattern of 1,0,1 moves entry 2
  // to slot 1 and leaves count at 2.
  int livre = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char* e = base + i * sz;
    if (!manter[i]) {
      if (release) release(e);
      memset(e, 0, sz);
      continue;
    }
    if (livre != i) {
      memcpy(base + livre * sz, e, sz);
      memset(e, 0, sz);
    }
    ++livre;
  }
  *count = livre;
}
