// Searches of the transaction log over one day: a company's file, or every
// company's in turn, forwards or backwards, reading without locks.
#include "basico/busca.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basico/nbibllog_nsu.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"

// State of one search, kept between calls: the companies to visit (walked by proxima), the log
// paths already read, and the open file's state e with the slot cursor pos, which moves between
// minimo and slots.
struct BuscaLog {
  bool para_tras = false;
  bool pula_inicio = false;
  bool qualquer_empresa = false;
  std::string subchave;
  std::string mmdd;
  std::string nsu_inicio;
  std::vector<std::string> empresas;
  size_t proxima = 0;
  std::vector<std::string> visitados;
  EstadoLog e{};
  bool aberto = false;
  uint32_t slots = 0;
  uint32_t minimo = 1;   // lowest slot that may hold a record
  uint32_t pos = 0;      // current slot
  bool primeiro = true;  // the next file opened is the search's first
};

namespace {

// Company names are the first 8 characters of each matching config file, sorted so every search
// visits them in the same order; if the directory cannot be opened the list stays empty and the
// search start returns VX_ENOENT.
void ListaEmpresas(std::vector<std::string>* out) {
  VX_DIRWALK w{};
  if (VX_DirWalkOpen(&w, "/zuvan/./config", VX_DIRWALK_SKIP_DIRS, "????????.cnf") != VX_SUCCESS) return;
  const char* nome = nullptr;
  while (VX_DirWalkNext(&w, &nome, 0, nullptr) == VX_SUCCESS) out->emplace_back(nome, 8);
  VX_DirWalkClose(&w);
  std::sort(out->begin(), out->end());
}

// Closes only an open file, so repeated calls do no harm.
void FechaAtual(BuscaLog* b) {
  if (b->aberto) NblFecha(&b->e);
  b->aberto = false;
}

// Opens the next company's file of the day; VX_FINISHED when none is left.
// The first file places the search at its start NSU, if one was given.
int AbreProxima(LogHandle* h, BuscaLog* b) {
  FechaAtual(b);
  while (b->proxima < b->empresas.size()) {
    const std::string& emp = b->empresas[b->proxima++];
    EstadoLog& e = b->e;
    // A company whose state cannot be prepared, selected or opened is skipped, not reported.
    if (NblPreparaEstado(h, &e, emp.c_str(), b->subchave.c_str(), b->mmdd.c_str(), 1) != VX_SUCCESS) {
      continue;
    }
    e.sem_trava = 1;
    e.qualquer_empresa = b->qualquer_empresa;
    if (NblSeleciona(h, &e) != VX_SUCCESS) continue;
    std::string caminho = e.arq.log_path;
    // Several companies can select the same log file; recording each path makes the search read
    // that file once.
    if (std::find(b->visitados.begin(), b->visitados.end(), caminho) != b->visitados.end()) continue;
    b->visitados.push_back(caminho);
    if (NblAbre(h, &e) != VX_SUCCESS) continue;
    b->aberto = true;
    bool primeiro = b->primeiro;
    b->primeiro = false;
    b->slots = NblSlots(e.tam_log, e.arq.tam_principal);
    // Kept on purpose: a file with the chronological skip starts its walk at
    // slot 1, so that the records written before a re-base are still found.
    bool rebase = (e.arq.bits & (LOG_MODO_500K | LOG_SKIP_CRONICO)) == (LOG_MODO_500K | LOG_SKIP_CRONICO);
    b->minimo = rebase ? 1 : e.arq.offset + 1;
    // An empty file ends the search start with VX_ENODATA when it is the first; a later one is
    // closed and skipped.
    if (b->slots <= b->minimo) {
      if (primeiro) return VX_ENODATA;
      FechaAtual(b);
      continue;
    }
    // The start NSU applies to the first file only and forces a forward walk. For slot 40, pos
    // becomes 39, so the first read is slot 40; with pula_inicio pos is 40 and reading begins at
    // 41.
    if (primeiro && !b->nsu_inicio.empty()) {
      uint32_t slot = 0;
      int rc = NblSlotDoNsu(h, &e, b->nsu_inicio.c_str(), &slot);
      if (rc != VX_SUCCESS) return rc;
      b->para_tras = false;
      b->pos = b->pula_inicio ? slot : slot - 1;
    } else {
      // The cursor sits one step outside the range: backwards at slots, so the first read is slots
      // - 1; forwards at minimo - 1, so the first read is minimo.
      b->pos = b->para_tras ? b->slots : b->minimo - 1;
    }
    return VX_SUCCESS;
  }
  return VX_FINISHED;
}

}  // namespace

int VX_LogIniciaBusca(LogHandle* handle, BuscaLog** busca, const char* empresa, const char* subchave,
                      const char* mmdd, const char* nsu_inicio, int para_tras, int pula_inicio) {
  NBL_FRAME("VX_LogIniciaBusca");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  if (busca == nullptr || h->tam_principal <= 0) return VX_EINVAL;
  *busca = nullptr;
  auto* b = new (std::nothrow) BuscaLog();
  if (b == nullptr) return VX_ENOMEM;
  b->para_tras = para_tras != 0;
  b->pula_inicio = pula_inicio != 0;
  // Each text is cut at its field width (subkey 8, mmdd 4, NSU 6, company 8), so an input without
  // a NUL is never read past that width.
  b->subchave = subchave != nullptr ? std::string(subchave, strnlen(subchave, 8)) : "";
  b->mmdd = mmdd != nullptr ? std::string(mmdd, strnlen(mmdd, 4)) : "";
  if (nsu_inicio != nullptr) b->nsu_inicio.assign(nsu_inicio, strnlen(nsu_inicio, 6));
  if (empresa != nullptr) {
    b->empresas.emplace_back(empresa, strnlen(empresa, 8));
  } else {
    b->qualquer_empresa = true;
    ListaEmpresas(&b->empresas);
  }
  int rc = AbreProxima(h, b);
  // VX_FINISHED from the first open means no company had a file of the day.
  if (rc == VX_FINISHED) rc = VX_ENOENT;   // no file of the day at all
  if (rc != VX_SUCCESS) {
    FechaAtual(b);
    delete b;
    return rc;
  }
  *busca = b;
  return VX_SUCCESS;
}

int VX_LogLeBusca(LogHandle* handle, BuscaLog* b, void* principal, void* extensao) {
  NBL_FRAME("VX_LogLeBusca");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  if (b == nullptr || principal == nullptr) return VX_EINVAL;
  auto* p = static_cast<uint8_t*>(principal);
  auto* x = static_cast<uint8_t*>(extensao);
  // Steps the cursor once per pass; when the file's range is used up, the next company's file
  // takes over until none is left.
  for (;;) {
    if (!b->aberto) return VX_FINISHED;
    bool fim;
    if (b->para_tras) {
      fim = b->pos <= b->minimo;
      if (!fim) --b->pos;
    } else {
      fim = b->pos + 1 >= b->slots;
      if (!fim) ++b->pos;
    }
    if (fim) {
      int rc = AbreProxima(h, b);
      if (rc == VX_FINISHED) return VX_FINISHED;
      if (rc != VX_SUCCESS && rc != VX_ENODATA) return rc;
      continue;
    }
    int rc = NblLeSlot(h, &b->e, b->pos, p, x);
    // Slots that do not hold a record of this search are passed over silently.
    if (rc == VX_ENOENT) continue;   // another log's or company's record, or an empty slot
    if (rc != VX_SUCCESS) return rc;
    uint32_t slot = b->pos;
    // The record's NSU is rebuilt from its slot into e.nsu, where VX_LogBuscaNsu finds it.
    NsuDoSlot(b->e.arq.bits, b->e.arq.base, b->e.tm.tm_mday, &slot, b->e.nsu);
    return VX_SUCCESS;
  }
}

const char* VX_LogBuscaNsu(const BuscaLog* b) { return b != nullptr ? b->e.nsu : ""; }

int VX_LogGravaBusca(LogHandle* handle, BuscaLog* b, void* principal, const void* extensao,
                     uint32_t flags) {
  NBL_FRAME("VX_LogGravaBusca");
  LogHandle* h = NblHandle(handle);
  if (h == nullptr) return VX_ENOMEM;
  if (b == nullptr || principal == nullptr || !b->aberto) return VX_EINVAL;
  char nsu[7];
  uint32_t slot = b->pos;
  // The rewrite targets the slot of the last record read; a separate state is prepared for it,
  // leaving the open search file's state untouched.
  int rc = NsuDoSlot(b->e.arq.bits, b->e.arq.base, b->e.tm.tm_mday, &slot, nsu);
  if (rc != VX_SUCCESS) return rc;
  EstadoLog e;
  rc = NblPreparaEstado(h, &e, b->e.empresa, b->e.subchave, b->mmdd.c_str(), 0);
  if (rc != VX_SUCCESS) return rc;
  e.qualquer_empresa = b->qualquer_empresa;
  return NblReescreve(h, &e, principal, extensao, nsu, flags);
}

int VX_LogFinalizaBusca(LogHandle* handle, BuscaLog* b) {
  NBL_FRAME("VX_LogFinalizaBusca");
  if (b == nullptr) return VX_EINVAL;
  FechaAtual(b);
  delete b;
  return VX_SUCCESS;
}

namespace {
// Folds a result into 0 for success, 2 for the end of the search and 1 for any error.
int Codigo(int rc) { return rc == VX_SUCCESS ? 0 : (rc == VX_FINISHED ? 2 : 1); }
}  // namespace

// Default-handle forms: no subkey, no start NSU and no skip. Reads and writes return the folded
// code; start and finish return the raw result.
int VX_LogIniciaBuscaPadrao(BuscaLog** busca, const char* empresa, const char* mmdd, int para_tras) {
  return VX_LogIniciaBusca(nullptr, busca, empresa, nullptr, mmdd, nullptr, para_tras, 0);
}
int VX_LogLeBuscaPadrao(BuscaLog* busca, void* principal, void* extensao) {
  return Codigo(VX_LogLeBusca(nullptr, busca, principal, extensao));
}
int VX_LogGravaBuscaPadrao(BuscaLog* busca, void* principal, const void* extensao) {
  return Codigo(VX_LogGravaBusca(nullptr, busca, principal, extensao, 0));
}
int VX_LogFinalizaBuscaPadrao(BuscaLog* busca) { return VX_LogFinalizaBusca(nullptr, busca); }
