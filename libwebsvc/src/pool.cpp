// Connection pool. Entries are scanned and changed only under the pool's
// mutex, which is never held across network input or output: connections
// are closed after the entry has been cleared and the mutex released.
// The management thread belongs to the pool: PoolDestroy stops and joins it
// before anything it reads is freed.
#include "libwebsvc/pool.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "libwebsvc/tcpip.h"
#include "libwebsvc/websvc_tls.h"
#include "libwebsvc/websvc_trace.h"
#include "vxpr/vx_clock.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_trace.h"

namespace {

// The destination key is copied into the entry with snprintf, so a longer key is truncated to 599
// characters.
constexpr size_t kDestinationMax = 600;
// The interval, in milliseconds, between scans of the manager thread for expired idle connections.
constexpr int kScanMs = 100;

// An entry is free when sock is negative, idle when sock is set and in_use is false, and handed
// out when in_use is true.
struct PoolEntry {
  int sock;                 // -1 when free
  TlsConn* tls;
  // Set when the connection is returned; expiry is measured from it.
  uint64_t idle_since;      // monotonic nanoseconds
  bool in_use;
  char destination[kDestinationMax];
};

// Closes through TLS when a TLS layer is present, otherwise through the plain socket call; never
// both.
void CloseConnection(int sock, TlsConn* tls) {
  if (tls != nullptr) {
    TLS_Close(tls);
  } else {
    TCP_Disconnect(sock);
  }
}

// Closes nothing. Whoever clears an entry must close its connection, or already own it.
void ClearEntry(PoolEntry& e) {
  e.sock = -1;
  e.tls = nullptr;
  e.in_use = false;
  e.idle_since = 0;
  e.destination[0] = '\0';
}

}  // namespace

// Built with placement new inside VX_Malloc memory, so it is torn down by an explicit destructor
// call followed by VX_Free.
struct ConnectionPool {
  int max_connections = 0;
  int lifetime = 0;         // seconds
  VX_MUTEX mutex;
  // Atomic, so the manager thread can test it between scans without taking the mutex.
  std::atomic<bool> stop{false};
  std::thread manager;
  PoolEntry* entries = nullptr;
};

namespace {

// Lifetime is in seconds and the clock difference in milliseconds, and the comparison is strict: a
// lifetime of 2 expires an entry only after more than 2000 ms idle, and a lifetime of 0 expires
// any entry idle for more than 0 ms.
bool Expired(const ConnectionPool* p, const PoolEntry& e, uint64_t now) {
  return VX_ClockDiffMs(now, e.idle_since) > static_cast<int64_t>(p->lifetime) * 1000;
}

// nanosleep writes the remaining time back into ts, so an interrupted sleep resumes with only what
// is left.
void SleepMs(int ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Each pass takes at most one expired entry under the lock, clears it, and closes it after
// unlocking; it repeats until none is left. stop is tested only between scans, so PoolDestroy may
// wait one scan interval plus any closes still in progress.
void ManagerLoop(ConnectionPool* p) {
  while (!p->stop.load()) {
    SleepMs(kScanMs);
    for (;;) {
      int sock = -1;
      TlsConn* tls = nullptr;
      VX_MutexLock(&p->mutex);
      uint64_t now = VX_ClockNow();
      for (int i = 0; i < p->max_connections; ++i) {
        PoolEntry& e = p->entries[i];
        if (e.sock >= 0 && !e.in_use && Expired(p, e, now)) {
          sock = e.sock;
          tls = e.tls;
          ClearEntry(e);
          break;
        }
      }
      VX_MutexUnlock(&p->mutex);
      if (sock < 0) break;
      CloseConnection(sock, tls);
      websvc::Trace(8, "WEBSVC", "Socket <%d> desconectado do Pool Http por inatividade.", sock);
    }
  }
}

}  // namespace

// Any pool already held in *pool is destroyed first, even when the arguments are then rejected.
// Returns 1 on success and 0 on failure, with *pool left null.
int PoolCreate(ConnectionPool** pool, int max_connections, int lifetime) {
  VX_FRAME("libwebsvc/pool", "PoolCreate", "libwebsvc\\src\\pool");
  if (pool == nullptr) return 0;
  PoolDestroy(pool);
  if (max_connections < 1 || lifetime < 0) return 0;
  void* mem = VX_Malloc(sizeof(ConnectionPool));
  if (mem == nullptr) {
    websvc::Trace(0, "WEBSVC", "Erro ao alocar memoria para Pool Http");
    return 0;
  }
  auto* p = new (mem) ConnectionPool;
  p->max_connections = max_connections;
  p->lifetime = lifetime;
  // Recursive, so a thread that already holds the mutex can lock it again without deadlock.
  if (VX_MutexInit(&p->mutex, VX_MUTEX_RECURSIVE) != 0) {
    websvc::Trace(0, "WEBSVC", "Erro ao criar Mutex para Pool Http");
    // Torn down by hand because PoolDestroy would destroy a mutex that was never created.
    p->~ConnectionPool();
    VX_Free(mem);
    return 0;
  }
  // calloc zeroes sock to 0, a valid descriptor number, so every entry must be cleared to -1
  // before the manager thread can scan it.
  p->entries = static_cast<PoolEntry*>(VX_Calloc(static_cast<size_t>(max_connections), sizeof(PoolEntry)));
  if (p->entries == nullptr) {
    websvc::Trace(0, "WEBSVC", "Erro ao alocar memoria para Conexoes do Pool Http");
    *pool = p;
    PoolDestroy(pool);
    return 0;
  }
  for (int i = 0; i < max_connections; ++i) ClearEntry(p->entries[i]);
  try {
    // The thread starts last, after every field it reads has been set.
    p->manager = std::thread(ManagerLoop, p);
  } catch (...) {
    websvc::Trace(0, "WEBSVC", "Erro ao criar thread de gerenciamento do Pool Http");
    *pool = p;
    PoolDestroy(pool);
    return 0;
  }
  websvc::Trace(7, "WEBSVC", "Pool de conexoes criado com sucesso. MaxCnxs=<%d> TempoDeVida=<%d>",
                max_connections, lifetime);
  *pool = p;
  return 1;
}

void PoolDestroy(ConnectionPool** pool) {
  if (pool == nullptr || *pool == nullptr) return;
  ConnectionPool* p = *pool;
  *pool = nullptr;
  VX_MutexLock(&p->mutex);
  // Set under the mutex, so a PoolReturn that holds the lock sees either the old value or the new
  // one, and from then on refuses to keep connections.
  p->stop.store(true);
  VX_MutexUnlock(&p->mutex);
  // The manager is joined before entries and the mutex are freed, because it reads both.
  if (p->manager.joinable()) p->manager.join();
  // Idle connections die with the pool; those handed out belong to the
  // requests that hold them.
  for (int i = 0; p->entries != nullptr && i < p->max_connections; ++i) {
    PoolEntry& e = p->entries[i];
    if (e.sock >= 0 && !e.in_use) CloseConnection(e.sock, e.tls);
    ClearEntry(e);
  }
  int rc = VX_MutexDestroy(&p->mutex);
  if (rc != 0) websvc::Trace(0, "WEBSVC", "Erro %d ao destruir mutex para Pool Http.", rc);
  VX_Free(p->entries);
  p->~ConnectionPool();
  VX_Free(p);
}

// Hands out an idle, unexpired connection whose destination matches exactly and marks it in_use.
// Expired entries are skipped and left for the manager to close. Returns false when nothing fits.
bool PoolTake(ConnectionPool* p, const char* destination, int* sock, TlsConn** tls) {
  if (p == nullptr) return false;
  for (;;) {
    int dead_sock = -1;
    TlsConn* dead_tls = nullptr;
    bool found = false;
    VX_MutexLock(&p->mutex);
    uint64_t now = VX_ClockNow();
    for (int i = 0; i < p->max_connections; ++i) {
      PoolEntry& e = p->entries[i];
      if (e.sock < 0 || e.in_use || Expired(p, e, now)) continue;
      if (std::strcmp(e.destination, destination) != 0) continue;
      // A peer that closed the idle connection (or wrote to it unasked)
      // makes it useless: drop it rather than post a request into it.
      if (websvc::IdleConnectionDead(e.sock)) {
        dead_sock = e.sock;
        dead_tls = e.tls;
        ClearEntry(e);
        break;
      }
      e.in_use = true;
      *sock = e.sock;
      *tls = e.tls;
      found = true;
      break;
    }
    VX_MutexUnlock(&p->mutex);
    if (found) return true;
    // A dead entry has already been cleared under the lock; it is closed outside the lock and the
    // search starts over.
    if (dead_sock < 0) return false;
    CloseConnection(dead_sock, dead_tls);
  }
}

// Without a pool the connection is simply closed.
void PoolReturn(ConnectionPool* p, const char* destination, int sock, TlsConn* tls) {
  if (p == nullptr) {
    CloseConnection(sock, tls);
    return;
  }
  bool kept = false;
  VX_MutexLock(&p->mutex);
  PoolEntry* slot = nullptr;
  // An entry that already holds this socket is reused first; otherwise the first free one is
  // taken.
  for (int i = 0; i < p->max_connections && slot == nullptr; ++i) {
    if (p->entries[i].sock == sock) slot = &p->entries[i];
  }
  for (int i = 0; i < p->max_connections && slot == nullptr; ++i) {
    if (p->entries[i].sock < 0) slot = &p->entries[i];
  }
  // When every entry is occupied, or the pool is stopping, the connection is closed instead of
  // kept.
  if (slot != nullptr && !p->stop.load()) {
    slot->sock = sock;
    slot->tls = tls;
    slot->in_use = false;
    slot->idle_since = VX_ClockNow();
    std::snprintf(slot->destination, sizeof slot->destination, "%s", destination);
    kept = true;
  }
  VX_MutexUnlock(&p->mutex);
  if (!kept) CloseConnection(sock, tls);
}

// Only forgets the socket; closing it stays with the caller.
void PoolRemove(ConnectionPool* p, int sock) {
  if (p == nullptr || sock < 0) return;
  VX_MutexLock(&p->mutex);
  for (int i = 0; i < p->max_connections; ++i) {
    if (p->entries[i].sock == sock) ClearEntry(p->entries[i]);
  }
  VX_MutexUnlock(&p->mutex);
}

// Counts entries that hold a connection and are not handed out, expired ones included.
int PoolIdleCount(ConnectionPool* p) {
  if (p == nullptr) return 0;
  int n = 0;
  VX_MutexLock(&p->mutex);
  for (int i = 0; i < p->max_connections; ++i) {
    if (p->entries[i].sock >= 0 && !p->entries[i].in_use) ++n;
  }
  VX_MutexUnlock(&p->mutex);
  return n;
}
