// Shared file cache over a keyed table and a timed event queue.
//
// Events of the closer thread are named after the entry's key with its
// second character replaced by the event's code ('1' idle deadline, '2'
// flush, '3' replacement check); their data is that name, from which the
// closer gets the key back by putting '0' in place again. The closer takes
// entries like any other thread, so it never touches a file while a user
// holds it.
#include "biblzuvan/bz_filecache.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "biblzuvan/bz_agenda.h"
#include "biblzuvan/bz_radix.h"
#include "bz_relogio.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_fileutil.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_path.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan/arqcache";
constexpr const char* kFonte = "biblzuvan\\src\\bz_filecache";
constexpr uint32_t kMaximoPadrao = 12000;

constexpr int kSaidaEsperaMs = 2000;
// Openings of a file that is replaced again and again while a writer waits
// for its lock.
constexpr int kReaberturas = 5;

struct Cache {
  std::mutex init;          // guards the fields below against init/finalise
  // Set last by a successful initialisation, so that a thread that sees it
  // also sees the table and the queue; lets every opening skip the mutex.
  std::atomic<bool> ready{false};
  BZ_RADIX* table = nullptr;
  BZ_AGENDA* queue = nullptr;
  std::thread closer;
  std::atomic<bool> closer_done{false};
  bool exit_hook = false;
};
Cache g_cache;

// Ends the closer thread of a program that returns from main (or calls
// exit) without finalising the cache: a std::thread still joinable when its
// global is destroyed would end the process in std::terminate. The queue
// is stopped, so the closer delivers what is pending and ends; the table
// and its open files are left to the process's end, since other threads
// may still be using them. A closer that does not end in time (it waits for
// an entry some other thread holds) is detached rather than waited for.
void StopCloserAtExit() {
  std::lock_guard<std::mutex> guard(g_cache.init);
  if (!g_cache.ready.load() || !g_cache.closer.joinable()) return;
  BZ_AgendaPara(g_cache.queue, 0);
  for (int waited = 0; !g_cache.closer_done.load() && waited < kSaidaEsperaMs; waited += 10) {
    poll(nullptr, 0, 10);
  }
  if (g_cache.closer_done.load()) {
    g_cache.closer.join();
  } else {
    g_cache.closer.detach();
  }
}

bool IsOpen(const BZ_ARQCACHE* e) { return e->arquivo.marker == VX_FILE_MARKER; }

void CloseEntryFile(void* user) {
  auto* e = static_cast<BZ_ARQCACHE*>(user);
  if (IsOpen(e)) VX_FileClose(&e->arquivo);
}

// Identities are the runtime's (device and inode), so that callers may
// compare them with the runtime's file status.
uint64_t IdentityOfFile(VX_FILE* f) {
  VX_FILE_STATUS st{};
  if (VX_FileStatusOpen(f, VX_STAT_IDENTITY, &st) != VX_SUCCESS || (st.mask & VX_STAT_HAS_IDENTITY) == 0) return 0;
  return st.identity;
}

// Identity of what the path names now; 0 when it cannot be read.
uint64_t IdentityOfPath(const char* path) {
  VX_FILE_STATUS st{};
  if (VX_FileStatus(path, VX_STAT_IDENTITY, &st) != VX_SUCCESS || (st.mask & VX_STAT_HAS_IDENTITY) == 0) return 0;
  return st.identity;
}

int BuildKey(char* key, const char* path, uint32_t flags) {
  size_t len = strnlen(path, BZ_ARQCACHE_CAMINHO + 1);
  if (len > BZ_ARQCACHE_CAMINHO) return VX_ENAMETOOLONG;
  if (len == 0) return VX_EINVAL;
  static const char kHex[] = "0123456789abcdef";
  key[0] = kHex[flags & 0xF];
  key[1] = '0';
  for (size_t i = 0; i < len; ++i) {
    char c = path[i];
    key[2 + i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  key[2 + len] = '\0';
  return VX_SUCCESS;
}

// Schedules an event for an entry the caller holds, unless one of that
// name is already pending.
int Schedule(BZ_AGENDA* q, const BZ_ARQCACHE* e, char code, int64_t delay_ms) {
  char name[BZ_ARQCACHE_CHAVE];
  std::memcpy(name, e->chave, sizeof name);
  name[sizeof name - 1] = '\0';
  name[1] = code;
  if (BZ_AgendaExiste(q, name)) return VX_SUCCESS;
  return BZ_AgendaInsere(q, name, name, sizeof name, delay_ms);
}

void ScheduleFlush(BZ_AGENDA* q, BZ_ARQCACHE* e, int64_t now) {
  if (now - e->ultimo_agendamento > 5) {
    e->ultimo_agendamento = now;
    Schedule(q, e, '2', 6000);
  }
}

void ScheduleCheck(BZ_AGENDA* q, BZ_ARQCACHE* e, int64_t now) {
  if (now - e->ultimo_agendamento > 1) {
    e->ultimo_agendamento = now;
    Schedule(q, e, '3', 50);
  }
}

void RenewDeadline(BZ_RADIX* t, BZ_AGENDA* q, BZ_ARQCACHE* e, int64_t now) {
  int64_t deadline = now + e->ocioso_ms / 1000;
  if (e->prazo_ocioso != 0) {
    e->prazo_ocioso = deadline;
    return;
  }
  e->prazo_ocioso = deadline;
  if (Schedule(q, e, '1', e->ocioso_ms) != VX_SUCCESS) {
    // Without its deadline event nothing would ever close the file.
    BZ_RadixRemove(t, e->chave);
  }
}

void CheckReplaced(BZ_ARQCACHE* e) {
  uint64_t now_id = IdentityOfPath(e->caminho);
  e->alterado = (now_id == 0 || now_id != e->identidade) ? 1 : 0;
}

void CloserLoop(BZ_RADIX* t, BZ_AGENDA* q) {
  char buf[BZ_ARQCACHE_CHAVE];
  for (;;) {
    int rc = BZ_AgendaEspera(q, buf, sizeof buf, -1);
    if (rc == VX_EINTR) return;
    if (rc != VX_SUCCESS) continue;
    buf[sizeof buf - 1] = '\0';
    char code = buf[1];
    buf[1] = '0';
    auto* e = static_cast<BZ_ARQCACHE*>(BZ_RadixBusca(t, buf));
    if (e == nullptr) continue;
    switch (code) {
      case '1': {
        int64_t left = e->prazo_ocioso - BZ_RelogioSegundos();
        if (left > 1) {
          Schedule(q, e, '1', left * 1000);
        } else {
          // Dropped (and its file closed) once the last thread holding or
          // waiting for it lets it go.
          BZ_RadixRemove(t, e->chave);
        }
        break;
      }
      case '2':
        if (IsOpen(e)) VX_FileFlush(&e->arquivo, VX_FILE_FLUSH_SYNC);
        CheckReplaced(e);
        break;
      case '3':
        CheckReplaced(e);
        break;
      default:
        break;
    }
    BZ_RadixLibera(e);
  }
}

void CloserThread(BZ_RADIX* t, BZ_AGENDA* q) {
  CloserLoop(t, q);
  g_cache.closer_done.store(true);
}

// Whether the path the entry's file was opened under still names that
// file: one status call on the resolved path.
bool PathNamesFile(const BZ_ARQCACHE* e) {
  struct stat st {};
  return stat(e->resolvido, &st) == 0 && static_cast<uint64_t>(st.st_dev) == e->dispositivo &&
         static_cast<uint64_t>(st.st_ino) == e->inode;
}

// Takes and, when needed, (re)opens the entry for the path. With
// confirm, an open file is reused only while the path still names it.
int OpenEntry(BZ_ARQCACHE** out, const char* caminho, uint32_t flags, const VX_FILE_OPTIONS* opcoes,
              uint32_t ocioso_ms, bool confirm) {
  *out = nullptr;
  int rc = BZ_ArqCacheInicializa(0);
  if (rc != VX_SUCCESS) return rc;
  char key[BZ_ARQCACHE_CHAVE];
  rc = BuildKey(key, caminho, flags);
  if (rc != VX_SUCCESS) return rc;
  BZ_RADIX* t = g_cache.table;

  auto* e = static_cast<BZ_ARQCACHE*>(BZ_RadixObtem(t, key));
  if (e == nullptr) return VX_ENOMEM;
  e->ocioso_ms = ocioso_ms;
  if (IsOpen(e)) {
    if (e->alterado == 0 && (!confirm || PathNamesFile(e))) {
      *out = e;
      return VX_SUCCESS;
    }
    VX_FileClose(&e->arquivo);
  }
  std::snprintf(e->caminho, sizeof e->caminho, "%s", caminho);

  VX_FILE_OPTIONS opts{};
  if (opcoes != nullptr) {
    opts = *opcoes;
  } else {
    VX_FileOptionsDefault(&opts);
  }
  // One open file serves every thread in turn: no buffer may hold bytes
  // that another thread's positioned I/O would not see.
  opts.flags = (opts.flags & ~(VX_FOPT_STREAM | VX_FOPT_VXSTREAM | VX_FOPT_BUF_FILESIZE | VX_FOPT_BUF_SIZE)) |
               VX_FOPT_NOBUFFER;
  rc = VX_FileOpen(&e->arquivo, e->caminho, flags, &opts);
  if (rc != VX_SUCCESS) {
    std::memset(&e->arquivo, 0, sizeof e->arquivo);
    BZ_RadixRemove(t, key);
    BZ_RadixLibera(e);
    return rc;
  }
  e->identidade = IdentityOfFile(&e->arquivo);
  struct stat st {};
  if (fstat(e->arquivo.handle, &st) == 0) {
    e->dispositivo = static_cast<uint64_t>(st.st_dev);
    e->inode = static_cast<uint64_t>(st.st_ino);
  } else {
    e->dispositivo = e->inode = 0;
  }
  // An unresolvable path leaves the name empty, so that every confirmation
  // fails and the file is opened again: never a false "still the same".
  if (VX_PathResolve(e->caminho, e->resolvido, sizeof e->resolvido) != VX_SUCCESS) e->resolvido[0] = '\0';
  e->alterado = 0;
  *out = e;
  return VX_SUCCESS;
}

int FileOf(BZ_ARQCACHE* e, VX_FILE** f) {
  if (e == nullptr || !IsOpen(e)) return VX_EBADF;
  *f = &e->arquivo;
  return VX_SUCCESS;
}

int RangeLock(BZ_ARQCACHE* e, int64_t offset, int64_t length, short type) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  if (rc != VX_SUCCESS) return rc;
  if (offset < 0 || length < 0) return VX_EINVAL;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  // Open-file-description locks: two opens in this process exclude each
  // other, as the cache's private duplicates and other modules expect.
  if (fcntl(f->handle, F_OFD_SETLK, &fl) == 0) return VX_SUCCESS;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return VX_EACCES;
  return VX_SYSFAIL(kModulo, "BZ_ArqCacheTrava", "fcntl", err);
}

// Whether the path still names the open file, with the size and write time
// from the same status call (they describe the open file only when device
// and inode match). A replaced shared entry is marked for reopening.
int Confirm(BZ_ARQCACHE* e, int64_t* tamanho, int64_t* modificado) {
  struct stat st {};
  if (stat(e->resolvido, &st) == 0 && static_cast<uint64_t>(st.st_dev) == e->dispositivo &&
      static_cast<uint64_t>(st.st_ino) == e->inode) {
    if (tamanho != nullptr) *tamanho = static_cast<int64_t>(st.st_size);
    if (modificado != nullptr) *modificado = static_cast<int64_t>(st.st_mtim.tv_sec);
    return VX_SUCCESS;
  }
  if (e->privado == 0) e->alterado = 1;
  return VX_ESTALE;
}

// Gives a held entry back: unlocks byte 0 if this holder locked it,
// schedules the flush and renews the idle deadline.
int Release(BZ_ARQCACHE* e) {
  if (e->travado != 0) {
    e->travado = 0;
    RangeLock(e, 0, 1, F_UNLCK);
  }
  int64_t now = BZ_RelogioSegundos();
  ScheduleFlush(g_cache.queue, e, now);
  RenewDeadline(g_cache.table, g_cache.queue, e, now);
  return BZ_RadixLibera(e);
}

}  // namespace

int BZ_ArqCacheInicializa(uint32_t maximo) {
  if (g_cache.ready.load(std::memory_order_acquire)) return VX_SUCCESS;
  VX_FRAME(kModulo, "BZ_ArqCacheInicializa", kFonte);
  std::lock_guard<std::mutex> guard(g_cache.init);
  if (g_cache.ready.load()) return VX_SUCCESS;
  BZ_RADIX* t = nullptr;
  BZ_AGENDA* q = nullptr;
  int rc = BZ_RadixCria(&t, sizeof(BZ_ARQCACHE), CloseEntryFile);
  if (rc == VX_SUCCESS) rc = BZ_AgendaCria(&q);
  if (rc == VX_SUCCESS) {
    BZ_RADIX_CONFIG c{maximo != 0 ? maximo : kMaximoPadrao, 0, BZ_RADIX_LIBERA_OCIOSOS, 0, nullptr};
    rc = BZ_RadixConfigura(t, &c, sizeof c);
  }
  if (rc == VX_SUCCESS) {
    if (!g_cache.exit_hook) {
      // Registered once, before the first closer starts: a hook that cannot
      // be registered leaves no thread that would end the process badly.
      if (std::atexit(StopCloserAtExit) == 0) {
        g_cache.exit_hook = true;
      } else {
        rc = VX_ENOMEM;
      }
    }
  }
  if (rc == VX_SUCCESS) {
    g_cache.closer_done.store(false);
    try {
      g_cache.closer = std::thread(CloserThread, t, q);
    } catch (...) {
      rc = VX_EAGAIN;
    }
  }
  if (rc != VX_SUCCESS) {
    if (q != nullptr) BZ_AgendaDestroi(&q);
    if (t != nullptr) BZ_RadixDestroi(&t);
    return rc;
  }
  g_cache.table = t;
  g_cache.queue = q;
  g_cache.ready.store(true, std::memory_order_release);
  return VX_SUCCESS;
}

int BZ_ArqCacheFinaliza() {
  VX_FRAME(kModulo, "BZ_ArqCacheFinaliza", kFonte);
  std::lock_guard<std::mutex> guard(g_cache.init);
  if (!g_cache.ready.load()) return VX_SUCCESS;
  g_cache.ready.store(false);
  int rc = BZ_AgendaPara(g_cache.queue, 0);
  if (g_cache.closer.joinable()) g_cache.closer.join();
  int r2 = BZ_RadixDestroi(&g_cache.table);
  if (rc == VX_SUCCESS) rc = r2;
  r2 = BZ_AgendaDestroi(&g_cache.queue);
  if (rc == VX_SUCCESS) rc = r2;
  return rc;
}

int BZ_ArqCacheAbre(BZ_ARQCACHE** entrada, const char* caminho, uint32_t flags,
                    const VX_FILE_OPTIONS* opcoes, uint32_t ocioso_ms) {
  VX_FRAME(kModulo, "BZ_ArqCacheAbre", kFonte);
  if (entrada == nullptr || caminho == nullptr) return VX_EINVAL;
  return OpenEntry(entrada, caminho, flags, opcoes, ocioso_ms, true);
}

int BZ_ArqCacheAbreTravado(BZ_ARQCACHE** entrada, const char* caminho, uint32_t flags,
                           uint32_t ocioso_ms, uint32_t tentativas, uint32_t intervalo_ms,
                           int64_t* tamanho, int64_t* modificado) {
  VX_FRAME(kModulo, "BZ_ArqCacheAbreTravado", kFonte);
  if (entrada == nullptr || caminho == nullptr) return VX_EINVAL;
  *entrada = nullptr;
  int rc = VX_ESTALE;
  for (int i = 0; i < kReaberturas && rc == VX_ESTALE; ++i) {
    BZ_ARQCACHE* e = nullptr;
    rc = OpenEntry(&e, caminho, flags, nullptr, ocioso_ms, false);
    if (rc != VX_SUCCESS) return rc;
    rc = VX_EACCES;
    for (uint32_t t = 0; t < tentativas && rc == VX_EACCES; ++t) {
      if (t > 0) poll(nullptr, 0, static_cast<int>(intervalo_ms));
      rc = RangeLock(e, 0, 1, F_WRLCK);
    }
    if (rc == VX_SUCCESS) {
      e->travado = 1;
      rc = Confirm(e, tamanho, modificado);
    }
    if (rc == VX_SUCCESS) {
      *entrada = e;
      return rc;
    }
    Release(e);
  }
  return rc;
}

int BZ_ArqCacheAbrePrivado(BZ_ARQCACHE** registro, const char* caminho, uint32_t flags,
                           const VX_FILE_OPTIONS* opcoes, uint32_t ocioso_ms) {
  VX_FRAME(kModulo, "BZ_ArqCacheAbrePrivado", kFonte);
  if (registro == nullptr || caminho == nullptr) return VX_EINVAL;
  *registro = nullptr;
  BZ_ARQCACHE* e = nullptr;
  int rc = OpenEntry(&e, caminho, flags, opcoes, ocioso_ms, true);
  if (rc != VX_SUCCESS) return rc;
  auto* p = static_cast<BZ_ARQCACHE*>(VX_Malloc(sizeof(BZ_ARQCACHE)));
  if (p == nullptr) {
    rc = VX_ENOMEM;
  } else {
    std::memcpy(p->chave, e->chave, sizeof p->chave);
    std::memcpy(p->caminho, e->caminho, sizeof p->caminho);
    p->ocioso_ms = e->ocioso_ms;
    p->identidade = e->identidade;
    p->dispositivo = e->dispositivo;
    p->inode = e->inode;
    std::memcpy(p->resolvido, e->resolvido, sizeof p->resolvido);
    p->privado = 1;
    rc = VX_FileDuplicate(&e->arquivo, &p->arquivo);
    if (rc != VX_SUCCESS) {
      VX_Free(p);
      p = nullptr;
    }
  }
  if (rc == VX_SUCCESS) {
    int64_t now = BZ_RelogioSegundos();
    ScheduleCheck(g_cache.queue, e, now);
    RenewDeadline(g_cache.table, g_cache.queue, e, now);
    *registro = p;
  }
  BZ_RadixLibera(e);
  return rc;
}

int BZ_ArqCacheFecha(BZ_ARQCACHE** entrada) {
  VX_FRAME(kModulo, "BZ_ArqCacheFecha", kFonte);
  if (entrada == nullptr || *entrada == nullptr) return VX_EINVAL;
  BZ_ARQCACHE* e = *entrada;
  *entrada = nullptr;
  if (e->privado != 0) {
    int rc = IsOpen(e) ? VX_FileClose(&e->arquivo) : VX_SUCCESS;
    VX_Free(e);
    return rc;
  }
  return Release(e);
}

uint64_t BZ_ArqCacheIdentidade(const BZ_ARQCACHE* entrada) {
  return entrada != nullptr ? entrada->identidade : 0;
}

int BZ_ArqCacheLe(BZ_ARQCACHE* e, void* buf, size_t size, size_t* got) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileRead(f, buf, size, got);
}

int BZ_ArqCacheEscreve(BZ_ARQCACHE* e, const void* buf, size_t size) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileWrite(f, buf, size);
}

int BZ_ArqCacheLeEm(BZ_ARQCACHE* e, void* buf, size_t size, int64_t offset, size_t* got) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileReadAt(f, buf, size, offset, got);
}

int BZ_ArqCacheEscreveEm(BZ_ARQCACHE* e, const void* buf, size_t size, int64_t offset) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileWriteAt(f, buf, size, offset);
}

int BZ_ArqCachePosiciona(BZ_ARQCACHE* e, int64_t offset, int origin, int64_t* new_pos) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileSeek(f, offset, origin, new_pos);
}

int BZ_ArqCacheDefineTamanho(BZ_ARQCACHE* e, int64_t size) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileSetSize(f, size);
}

int BZ_ArqCacheDescarrega(BZ_ARQCACHE* e) {
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : VX_FileFlush(f, VX_FILE_FLUSH_SYNC);
}

int BZ_ArqCacheStatus(BZ_ARQCACHE* e, int64_t* tamanho, int64_t* modificado) {
  VX_FRAME(kModulo, "BZ_ArqCacheStatus", kFonte);
  VX_FILE* f;
  int rc = FileOf(e, &f);
  if (rc != VX_SUCCESS) return rc;
  struct stat st {};
  if (fstat(f->handle, &st) != 0) return VX_SYSFAIL(kModulo, "BZ_ArqCacheStatus", "fstat", errno);
  if (tamanho != nullptr) *tamanho = static_cast<int64_t>(st.st_size);
  if (modificado != nullptr) *modificado = static_cast<int64_t>(st.st_mtim.tv_sec);
  return VX_SUCCESS;
}

int BZ_ArqCacheConfere(BZ_ARQCACHE* e, int64_t* tamanho, int64_t* modificado) {
  VX_FRAME(kModulo, "BZ_ArqCacheConfere", kFonte);
  VX_FILE* f;
  int rc = FileOf(e, &f);
  return rc != VX_SUCCESS ? rc : Confirm(e, tamanho, modificado);
}

int BZ_ArqCacheTrava(BZ_ARQCACHE* e, int64_t offset, int64_t length, uint32_t flags) {
  VX_FRAME(kModulo, "BZ_ArqCacheTrava", kFonte);
  return RangeLock(e, offset, length, (flags & 1) != 0 ? F_RDLCK : F_WRLCK);
}

int BZ_ArqCacheDestrava(BZ_ARQCACHE* e, int64_t offset, int64_t length) {
  VX_FRAME(kModulo, "BZ_ArqCacheDestrava", kFonte);
  return RangeLock(e, offset, length, F_UNLCK);
}
