// Group code of a company for a log number, cached for the process. The
// company configuration answers it through an installed function: by
// default the company's file and the product database, installed when the
// first handle is created.
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "biblzuvan/bz_empresacnf.h"
#include "biblzuvan/bz_prods.h"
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

// Whether group handling is enabled for a log number, worked out once for
// the life of the process: 0 not yet known, 1 being worked out by some
// thread, 2 disabled, 3 enabled.
std::atomic<uint8_t> g_habilitado[1000];

// A database that cannot be opened settles nothing: the next lookup asks
// again. Threads asking while another works it out wait in 10 ms steps.
int GrupoHabilitado(int num_log, bool* habilitado) {
  std::atomic<uint8_t>& estado = g_habilitado[num_log];
  for (;;) {
    uint8_t v = estado.load();
    if (v >= 2) {
      *habilitado = v == 3;
      return VX_SUCCESS;
    }
    if (v == 0 && estado.compare_exchange_strong(v, 1)) {
      BZ_GRUPO* g = nullptr;
      int32_t hab = 0;
      int rc = BZ_GrupoAbre(&g);
      if (rc == VX_SUCCESS) rc = BZ_GrupoHabilitado(g, num_log, &hab);
      if (g != nullptr) BZ_GrupoFecha(&g);
      if (rc != VX_SUCCESS) {
        estado.store(0);
        return rc;
      }
      estado.store(hab != 0 ? 3 : 2);
      *habilitado = hab != 0;
      return VX_SUCCESS;
    }
    poll(nullptr, 0, 10);
  }
}

}  // namespace

int VX_LogGrupoPadrao(int num_log, const char* empresa, char grupo[7]) {
  NBL_FRAME("VX_LogGrupoPadrao");
  grupo[0] = '\0';
  if (empresa == nullptr) return VX_EINVAL;
  char codigo[9] = "";
  std::snprintf(codigo, sizeof codigo, "%.8s", empresa);
  // Only a company registered in the switch (its file readable) has a group.
  BZ_InfoEmpresa info{};
  if (BZ_EmpresaCnfLer("/zuvan/./config", codigo, &info) != BZ_CNF_OK) return VX_ENOENT;
  BZ_EmpresaCnfLiberaRegistro(&info);
  if (num_log < 1 || num_log > 999) return VX_ENODATA;
  bool habilitado = false;
  int rc = GrupoHabilitado(num_log, &habilitado);
  if (rc != VX_SUCCESS) return rc;
  if (!habilitado) return VX_ENODATA;
  BZ_GRUPO* g = nullptr;
  rc = BZ_GrupoAbre(&g);
  if (rc != VX_SUCCESS) return rc;
  char lido[7] = "";
  rc = BZ_GrupoDaEmpresa(g, codigo, lido);
  BZ_GrupoFecha(&g);
  if (rc != VX_SUCCESS) return rc;
  if (lido[0] == '\0') return VX_ENODATA;
  std::memcpy(grupo, lido, sizeof lido);
  return VX_SUCCESS;
}

void NblInstalaGrupoPadrao() {
  VX_LogGrupoFn nenhuma = nullptr;
  if (g_fn.compare_exchange_strong(nenhuma, VX_LogGrupoPadrao)) {
    std::call_once(g_once, Cria);
  }
}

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
