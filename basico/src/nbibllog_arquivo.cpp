// Opening the files of an operation, the byte-0 locks, headers of new and
// replaced files, and record input and output with retries.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "basico/nbibllog_cabecalho.h"
#include "basico/nbibllog_protege.h"
#include "nbibllog_internal.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_memory.h"

namespace {

constexpr int kTentativasTrava = 300;
constexpr int kIntervaloTravaMs = 50;
constexpr int kTentativasEs = 5;
constexpr size_t kCopiaLocal = 1024;   // records up to this size are copied on the stack
constexpr int kIntervaloEsMs = 100;
// Openings of a file replaced again and again under a reader.
constexpr int kTentativasSubstituido = 5;

void Dorme(int ms) { poll(nullptr, 0, ms); }

uint32_t Ocioso(const EstadoLog* e) {
  return (NblAgora() - static_cast<int64_t>(e->data) >= 86400) ? 30000u : 3600000u;
}

void Solta(BZ_ARQCACHE** f, bool* travado) {
  if (*f == nullptr) return;
  if (*travado) BZ_ArqCacheDestrava(*f, 0, 1);
  *travado = false;
  BZ_ArqCacheFecha(f);
}

// Opens one file of the pair. Writers and locked readers take the shared
// entry locked on byte 0 and confirmed under that lock (the cache does it
// in one call, which an operation makes twice); a writer creates the file,
// and the directory of a company's or group's first file of the day. Readers
// without locks get a private duplicate, confirmed the same way, without a
// lock. A file found replaced is opened again.
int AbreConfirmado(EstadoLog* e, const char* caminho, bool escrita, bool trava, uint32_t ocioso,
                   BZ_ARQCACHE** f, int64_t* tamanho, int64_t* modificado) {
  *f = nullptr;
  if (trava) {
    uint32_t flags = escrita ? VX_FILE_RDWR | VX_FILE_OPEN_ALWAYS : VX_FILE_RDWR | VX_FILE_OPEN_EXISTING;
    int rc = BZ_ArqCacheAbreTravado(f, caminho, flags, ocioso, kTentativasTrava, kIntervaloTravaMs,
                                    tamanho, modificado);
    if (rc != VX_SUCCESS && escrita && rc != VX_EACCES && rc != VX_ESTALE &&
        VX_DirCreateChain(caminho) == VX_SUCCESS) {
      rc = BZ_ArqCacheAbreTravado(f, caminho, flags, ocioso, kTentativasTrava, kIntervaloTravaMs,
                                  tamanho, modificado);
    }
    return rc;
  }
  int rc = VX_ESTALE;
  for (int i = 0; i < kTentativasSubstituido && rc == VX_ESTALE; ++i) {
    rc = BZ_ArqCacheAbrePrivado(f, caminho, VX_FILE_READ | VX_FILE_OPEN_EXISTING, nullptr, ocioso);
    if (rc != VX_SUCCESS) return rc;
    rc = BZ_ArqCacheConfere(*f, tamanho, modificado);
    if (rc != VX_SUCCESS) BZ_ArqCacheFecha(f);
  }
  return rc;
}

int EscreveCabecalho(EstadoLog* e, BZ_ARQCACHE* f, uint32_t tam_registro) {
  CabecalhoLog c{};
  c.dia = e->tm;
  c.bits = e->arq.bits;
  c.base = e->arq.base;
  c.offset = e->arq.offset;
  c.tam_registro = tam_registro;
  uint8_t h[LOG_CABECALHO];
  CabecalhoMonta(h, c);
  size_t n = std::min<size_t>(tam_registro, LOG_CABECALHO);
  return BZ_ArqCacheEscreveEm(f, h, n, 0);
}

}  // namespace

uint32_t NblSlots(int64_t tamanho, uint32_t tam_registro) {
  if (tamanho <= 0 || tam_registro == 0) return 1;
  return static_cast<uint32_t>((tamanho - 1) / tam_registro + 1);
}

int NblTrava(BZ_ARQCACHE* f) {
  int rc = VX_EACCES;
  for (int i = 0; i < kTentativasTrava; ++i) {
    rc = BZ_ArqCacheTrava(f, 0, 1, 0);
    if (rc != VX_EACCES) return rc;
    Dorme(kIntervaloTravaMs);
  }
  return rc;
}

// Reads a header; a short one or one of an unknown version reads as zeros.
void NblLeCabecalho(BZ_ARQCACHE* f, uint8_t h[LOG_CABECALHO]) {
  size_t got = 0;
  if (f == nullptr || BZ_ArqCacheLeEm(f, h, LOG_CABECALHO, 0, &got) != VX_SUCCESS ||
      got != LOG_CABECALHO || !CabecalhoVersaoValida(h)) {
    std::memset(h, 0, LOG_CABECALHO);
  }
}

int NblEscreveCabecalhos(LogHandle* h, EstadoLog* e, BZ_ARQCACHE* log, BZ_ARQCACHE* ext) {
  int rc = EscreveCabecalho(e, log, e->arq.tam_principal);
  if (rc == VX_SUCCESS && ext != nullptr && e->arq.tam_extensao > 0) {
    rc = EscreveCabecalho(e, ext, e->arq.tam_extensao);
  }
  return rc;
}

int NblAbre(LogHandle* h, EstadoLog* e) {
  bool escrita = e->leitura == 0;
  if (escrita && e->somente_leitura) return VX_EACCES;
  uint32_t ocioso = Ocioso(e);
  bool trava = !(e->sem_trava || e->somente_leitura);
  int rc = AbreConfirmado(e, e->arq.log_path, escrita, trava, ocioso, &e->log, &e->tam_log,
                          &e->mod_log);
  if (rc != VX_SUCCESS) return rc;
  uint64_t id_log = BZ_ArqCacheIdentidade(e->log);
  // A reader that wants no extension record leaves the EXT file alone,
  // unless the LOG file is new to the description, whose headers are then
  // worked out from both files.
  bool abre_ext = e->arq.tam_extensao > 0 && (!e->sem_ext || id_log != e->arq.log_id);
  if (abre_ext) {
    rc = AbreConfirmado(e, e->arq.ext_path, escrita, trava, ocioso, &e->ext, &e->tam_ext, nullptr);
    if (rc != VX_SUCCESS && (escrita || rc != VX_ENOENT)) {
      NblFecha(e);
      return rc;
    }
    rc = VX_SUCCESS;
  }
  uint64_t id_ext = e->ext != nullptr ? BZ_ArqCacheIdentidade(e->ext) : 0;
  if (e->arq.log_id != 0 && id_log != e->arq.log_id) {
    char texto[400];
    std::snprintf(texto, sizeof texto,
                  "ALERTA: Arquivo '%s' foi sobrescrito por um processo externo ao Zuvan",
                  e->arq.log_path);
    NblAlerta(h, "DetectaMudancasFileIndex", 2, e->arq.log_path, texto);
  }
  if (e->ext != nullptr && e->arq.ext_id != 0 && id_ext != e->arq.ext_id) {
    char texto[400];
    std::snprintf(texto, sizeof texto,
                  "ALERTA: Arquivo '%s' foi sobrescrito por um processo externo ao Zuvan",
                  e->arq.ext_path);
    NblAlerta(h, "DetectaMudancasFileIndex", 2, e->arq.ext_path, texto);
  }
  bool mudou = id_log != e->arq.log_id || (e->ext != nullptr && id_ext != e->arq.ext_id);
  if (mudou && trava) {
    // A file this description has not seen yet (made by another process, or
    // put in place behind the switch's back): its own header rules, read
    // under the lock.
    if (e->tam_log >= static_cast<int64_t>(LOG_CABECALHO)) {
      uint8_t hl[LOG_CABECALHO], he[LOG_CABECALHO];
      NblLeCabecalho(e->log, hl);
      NblLeCabecalho(e->ext, he);
      if (NblAplicaCabecalhos(h, e, e->arq.bits, hl, e->ext != nullptr ? he : nullptr)) {
        rc = NblEscreveCabecalhos(h, e, e->log, e->ext);
      }
    }
  }
  if (rc == VX_SUCCESS && trava && e->tam_log < static_cast<int64_t>(e->arq.tam_principal)) {
    rc = EscreveCabecalho(e, e->log, e->arq.tam_principal);
    if (rc == VX_SUCCESS) e->tam_log = std::min<uint32_t>(e->arq.tam_principal, LOG_CABECALHO);
  }
  if (rc == VX_SUCCESS && trava && e->ext != nullptr &&
      e->tam_ext < static_cast<int64_t>(e->arq.tam_extensao)) {
    rc = EscreveCabecalho(e, e->ext, e->arq.tam_extensao);
    if (rc == VX_SUCCESS) e->tam_ext = std::min<uint32_t>(e->arq.tam_extensao, LOG_CABECALHO);
  }
  if (rc == VX_SUCCESS && trava && escrita &&
      (e->arq.bits & (LOG_MODO_500K | LOG_SKIP_CRONICO)) == (LOG_MODO_500K | LOG_SKIP_CRONICO)) {
    rc = NblSkipCronico(h, e);
  }
  if (rc != VX_SUCCESS) {
    NblFecha(e);
    return rc;
  }
  if (mudou) {
    e->arq.log_id = id_log;
    if (e->ext != nullptr) e->arq.ext_id = id_ext;
    e->guardar = true;
  }
  return VX_SUCCESS;
}

void NblFecha(EstadoLog* e) {
  Solta(&e->ext, &e->ext_travado);
  Solta(&e->log, &e->log_travado);
}

void NblProtegeParte(const LogHandle* h, uint8_t* buf, uint32_t tam, bool principal, int protege) {
  // The main record's protected field is given in the combined space of
  // both records, so it may lie in the extension record, beside the
  // extension's own field. Scrambled in one order, unscrambled in the other.
  const CampoLog* campos[2] = {&h->campos[CAMPO_PROT_EXTENSAO], &h->campos[CAMPO_PROT_PRINCIPAL]};
  for (int k = 0; k < 2; ++k) {
    const CampoLog& c = *campos[protege ? k : 1 - k];
    if (c.tam <= 0 || c.principal != principal) continue;
    if (static_cast<uint32_t>(c.offset + c.tam) > tam) continue;
    ProtegeCampo(buf + c.offset, static_cast<size_t>(c.tam), protege);
  }
}

int NblLeRegistro(LogHandle* h, BZ_ARQCACHE* f, uint32_t slot, uint32_t tam, uint8_t* buf,
                  bool principal) {
  int rc = VX_EILSEQ;
  for (int i = 0; i < kTentativasEs; ++i) {
    if (i > 0) Dorme(kIntervaloEsMs);
    size_t got = 0;
    rc = BZ_ArqCacheLeEm(f, buf, tam, static_cast<int64_t>(slot) * tam, &got);
    if (rc == VX_SUCCESS && got != tam) rc = VX_EILSEQ;
    if (rc == VX_SUCCESS) break;
  }
  if (rc != VX_SUCCESS) return rc;
  NblProtegeParte(h, buf, tam, principal, 0);
  return VX_SUCCESS;
}

int NblGravaRegistro(LogHandle* h, BZ_ARQCACHE* f, uint32_t slot, uint32_t tam, const uint8_t* buf,
                     bool principal) {
  // The protected field is scrambled in a copy: the caller's record keeps
  // its clear text, and the copy is wiped after the write. Records of the
  // usual sizes are copied on the stack, larger ones on the heap.
  uint8_t local[kCopiaLocal];
  auto* copia = tam <= sizeof local ? local : static_cast<uint8_t*>(VX_Malloc(tam));
  if (copia == nullptr) return VX_ENOMEM;
  std::memcpy(copia, buf, tam);
  NblProtegeParte(h, copia, tam, principal, 1);
  int rc = VX_EILSEQ;
  for (int i = 0; i < kTentativasEs; ++i) {
    if (i > 0) Dorme(kIntervaloEsMs);
    rc = BZ_ArqCacheEscreveEm(f, copia, tam, static_cast<int64_t>(slot) * tam);
    if (rc == VX_SUCCESS) break;
  }
  if (copia == local) {
    explicit_bzero(local, tam);
  } else {
    VX_Free(copia);   // wipes
  }
  return rc;
}
