// Group code of a company for a log number, cached for the process. The
// company configuration answers it through an installed function; until
// one is installed no company has a group.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"

namespace {

constexpr uint32_t kEntradas = 380;

struct EntradaGrupo {
  char chave[16];     // log number "%05d" + company, lower case
  uint32_t preenchida;
  char grupo[7];
};

std::atomic<VX_LogGrupoFn> g_fn{nullptr};
std::once_flag g_once;
BZ_RADIX* g_tabela = nullptr;

void Cria() {
  if (BZ_RadixCria(&g_tabela, sizeof(EntradaGrupo), nullptr) != VX_SUCCESS) return;
  BZ_RADIX_CONFIG c{kEntradas, 0, BZ_RADIX_LIBERA_OCIOSOS, 0, nullptr};
  BZ_RadixConfigura(g_tabela, &c, sizeof c);
}

}  // namespace

void VX_LogDefineGrupoFn(VX_LogGrupoFn fn) {
  g_fn = fn;
  std::call_once(g_once, Cria);
  // Answers cached under another source no longer hold.
  if (g_tabela != nullptr) BZ_RadixLiberaOciosos(g_tabela, 0);
}

int NblGrupoDaEmpresa(int num_log, const char* empresa, char grupo[7]) {
  grupo[0] = '\0';
  VX_LogGrupoFn fn = g_fn.load();
  if (fn == nullptr || num_log < 1 || num_log > 999 || empresa == nullptr || empresa[0] == '\0') {
    return VX_ENODATA;
  }
  std::call_once(g_once, Cria);
  if (g_tabela == nullptr) return fn(num_log, empresa, grupo);
  char chave[16];
  std::snprintf(chave, sizeof chave, "%05d%.8s", num_log, empresa);
  for (char* p = chave; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  auto* ent = static_cast<EntradaGrupo*>(BZ_RadixObtem(g_tabela, chave));
  if (ent == nullptr) return fn(num_log, empresa, grupo);
  int rc = VX_SUCCESS;
  if (!ent->preenchida) {
    char g[7] = "";
    rc = fn(num_log, empresa, g);
    if (rc == VX_SUCCESS || rc == VX_ENODATA) {
      // A company without a group is an answer too; a file that cannot be
      // read is not, and is asked again next time.
      std::snprintf(ent->grupo, sizeof ent->grupo, "%.6s", rc == VX_SUCCESS ? g : "");
      ent->preenchida = 1;
    }
  }
  if (ent->preenchida) {
    std::memcpy(grupo, ent->grupo, 7);
    rc = grupo[0] != '\0' ? VX_SUCCESS : VX_ENODATA;
  }
  BZ_RadixLibera(ent);
  return rc;
}
