// Keyed table. One mutex per table serialises every operation; a walk
// callback may call back into its own table (the walking thread is noted and
// its nested calls run under the walk's lock). Threads waiting for room wait
// on the table's condition variable, and every wake-up for room wakes all of
// them, each of which checks its own condition again. A thread waiting for a
// held entry queues instead on the table's list of entry waiters, with a
// condition of its own: the release that leaves the entry free wakes the
// first thread queued for that entry and no other, so that a busy entry (the
// day's log file under every worker) costs one wake-up per release rather
// than one per waiting thread.
//
// Invariants a reader must keep in mind:
// - an entry with a reference count above 0 or with waiters is never
//   dropped, except by BZ_RadixDestroi;
// - the tree's keys point into the entries' user parts, so an entry is
//   unlinked from the tree before it is freed;
// - oldest_release is 0 or no later than the last-release time of every idle
//   entry, so a purge may be skipped when oldest_release + age is in the future.
// - an entry's waiters count every thread inside Take's wait for it; the
//   waiter list holds those of them not yet handed a turn. A release that
//   leaves the entry free with waiters hands a turn to the first listed
//   waiter of that entry, if any (a thread handed its turn but not yet
//   running needs none: it is awake already). A thread handed its turn
//   takes the entry if it is still free, else queues again at the end.
// - a release signals the thread it handed a turn after unlocking the
//   table, so that the thread does not wake only to wait for the lock. The
//   waiting place it signals is never freed (see Espera), so a late signal
//   at worst wakes a later user of that place, who looks at its turn again.
#include "biblzuvan/bz_radix.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "biblzuvan/bz_mensagem.h"
#include "bz_relogio.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"
#include "vxpr/vx_trace.h"

namespace {

constexpr const char* kModulo = "biblzuvan/radix";
constexpr const char* kFonte = "biblzuvan\\src\\bz_radix";

struct Entrada {
  int64_t last_release;   // seconds of the system clock
  uint32_t refs;
  uint32_t removed;
  uint32_t waiters;
  uint32_t owner;         // thread that took it when refs went from 0 to 1
  BZ_RADIX* table;
  // the user part follows
  char* user() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(Entrada) == 32, "entry header is 32 bytes");

Entrada* FromUser(void* user) { return reinterpret_cast<Entrada*>(user) - 1; }

// A thread's place in a table's list of entry waiters. Each thread takes a
// place the first time it waits and hands it back when it ends; places are
// never freed, only reused, since a release may signal one after the table
// is unlocked. entrada, proxima and vez are read and written only under the
// lock of the table waited on.
struct Espera {
  Entrada* entrada = nullptr;
  Espera* proxima = nullptr;
  bool vez = false;   // handed its turn: unlinked from the list
  std::condition_variable cv;
  Espera* livre = nullptr;   // next free place
};

struct Lugares {
  std::mutex mutex;
  Espera* livres = nullptr;
};

Lugares& LugaresLivres() {
  static Lugares* l = new Lugares;   // never destroyed: threads end after exit
  return *l;
}

// The calling thread's place, held until the thread ends.
struct MeuLugar {
  Espera* e = nullptr;
  ~MeuLugar() {
    if (e == nullptr) return;
    Lugares& l = LugaresLivres();
    std::lock_guard<std::mutex> g(l.mutex);
    e->livre = l.livres;
    l.livres = e;
  }
};

Espera* Lugar() {
  thread_local MeuLugar meu;
  if (meu.e == nullptr) {
    Lugares& l = LugaresLivres();
    {
      std::lock_guard<std::mutex> g(l.mutex);
      if (l.livres != nullptr) {
        meu.e = l.livres;
        l.livres = meu.e->livre;
      }
    }
    if (meu.e == nullptr) meu.e = new (std::nothrow) Espera;
  }
  return meu.e;
}

uint32_t CurrentThread() {
  thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

}  // namespace

struct BZ_RADIX {
  // std::string_view compares with memcmp: unsigned bytes, as the keys need.
  std::map<std::string_view, Entrada*> tree;
  // Exact lookups go through a hash index of the same entries: taking an
  // existing entry is the hot path of every cache built on the table, and
  // the ordered tree is only needed for walks.
  std::unordered_map<std::string_view, Entrada*> index;
  std::mutex mutex;
  std::condition_variable cond;
  // Thread running a walk callback, which holds the mutex; 0 when none.
  // Only the holder writes it, so a thread sees its own id here only when
  // it is that holder.
  std::atomic<uint32_t> walker{0};
  uint32_t entry_size = 0;
  uint32_t count = 0;
  uint32_t max = 0;
  uint32_t room_waiters = 0;
  uint32_t context = 0;
  uint32_t flags = 0;
  BZ_RadixLiberaFn release_fn = nullptr;
  BZ_RadixMantemFn keep_fn = nullptr;
  int64_t oldest_release = 0;
  Espera* espera_primeira = nullptr;   // entry waiters, oldest first
  Espera* espera_ultima = nullptr;
};

namespace {

// Locks the table unless the calling thread is inside a walk callback of
// this table, whose walk already holds the lock.
class Lock {
 public:
  explicit Lock(BZ_RADIX* t) : lock_(t->mutex, std::defer_lock) {
    if (t->walker.load(std::memory_order_relaxed) != CurrentThread()) lock_.lock();
  }
  bool nested() const { return !lock_.owns_lock(); }
  std::unique_lock<std::mutex>& get() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

bool Kept(BZ_RADIX* t, Entrada* e) { return t->keep_fn != nullptr && t->keep_fn(e->user()) != 0; }

bool Busy(const Entrada* e) { return e->refs != 0 || e->waiters != 0; }

// Waits until the calling thread may take the entry, then takes it. A call
// nested in a walk callback cannot wait (the walk holds the lock it would
// need to give up): it fails instead of deadlocking.
bool Take(BZ_RADIX* t, Lock& lock, Entrada* e) {
  uint32_t me = CurrentThread();
  while (e->refs != 0 && e->owner != me) {
    if (lock.nested()) return false;
    Espera* w = Lugar();
    if (w == nullptr) return false;   // no memory for a waiting place
    w->entrada = e;
    w->proxima = nullptr;
    w->vez = false;
    if (t->espera_ultima != nullptr) {
      t->espera_ultima->proxima = w;
    } else {
      t->espera_primeira = w;
    }
    t->espera_ultima = w;
    ++e->waiters;
    w->cv.wait(lock.get(), [w] { return w->vez; });
    --e->waiters;
  }
  if (e->refs++ == 0) e->owner = me;
  return true;
}

// Hands the entry, now free, to the first thread queued for it: returns
// its place, to be signalled once the table is unlocked (null: none queued).
Espera* PassaVez(BZ_RADIX* t, Entrada* e) {
  Espera* anterior = nullptr;
  for (Espera* w = t->espera_primeira; w != nullptr; anterior = w, w = w->proxima) {
    if (w->entrada != e) continue;
    (anterior != nullptr ? anterior->proxima : t->espera_primeira) = w->proxima;
    if (t->espera_ultima == w) t->espera_ultima = anterior;
    w->vez = true;
    return w;
  }
  return nullptr;
}

void Acorda(Espera* w) {
  if (w != nullptr) w->cv.notify_one();
}

void Drop(BZ_RADIX* t, Entrada* e) {
  std::string_view key(e->user());
  t->index.erase(key);
  t->tree.erase(key);
  --t->count;
  if (t->release_fn != nullptr) t->release_fn(e->user());
  if (t->room_waiters != 0) t->cond.notify_all();
  VX_Free(e);
}

// acordar receives the waiting place to signal after unlocking.
void DecreaseCounter(BZ_RADIX* t, Entrada* e, Espera** acordar) {
  if (e->refs == 0) {
    // Released more often than taken: the entry's state can no longer be
    // trusted by any holder, so the process stops here.
    BZ_TraceTexto(10, kModulo, "BZ_RadixDecreaseCounter", kFonte, __LINE__,
                  "Referencia liberada indevidamente [%.255s]", e->user());
    std::abort();
  }
  if (--e->refs != 0) return;
  if (e->waiters != 0) {
    *acordar = PassaVez(t, e);
  } else if (e->removed != 0 && !Kept(t, e)) {
    Drop(t, e);
  } else if (t->room_waiters != 0 && (t->flags & BZ_RADIX_LIBERA_OCIOSOS) != 0) {
    // A thread waiting for room can now drop this idle entry.
    t->cond.notify_all();
  }
}

// Drops the idle entries older than the age that the keep test does not
// keep; returns the earliest last-release time among the idle entries kept
// (0 when none).
int64_t Purge(BZ_RADIX* t, int64_t age, int64_t now) {
  int64_t oldest = 0;
  for (auto it = t->tree.begin(); it != t->tree.end();) {
    Entrada* e = it->second;
    ++it;
    if (Busy(e)) continue;
    if (e->last_release + age > now || Kept(t, e)) {
      if (oldest == 0 || e->last_release < oldest) oldest = e->last_release;
      continue;
    }
    Drop(t, e);  // `it` already points past e
  }
  return oldest;
}

Entrada* Find(BZ_RADIX* t, std::string_view key) {
  auto it = t->index.find(key);
  return it == t->index.end() ? nullptr : it->second;
}

}  // namespace

int BZ_RadixCria(BZ_RADIX** tabela, uint32_t tamanho_entrada, BZ_RadixLiberaFn libera) {
  VX_FRAME(kModulo, "BZ_RadixCria", kFonte);
  if (tabela == nullptr || tamanho_entrada == 0) return VX_EINVAL;
  *tabela = nullptr;
  BZ_RADIX* t = new (std::nothrow) BZ_RADIX;
  if (t == nullptr) return VX_ENOMEM;
  t->entry_size = tamanho_entrada;
  t->release_fn = libera;
  *tabela = t;
  return VX_SUCCESS;
}

int BZ_RadixConfigura(BZ_RADIX* tabela, const BZ_RADIX_CONFIG* config, uint32_t tamanho) {
  VX_FRAME(kModulo, "BZ_RadixConfigura", kFonte);
  if (tabela == nullptr || config == nullptr || tamanho != sizeof(BZ_RADIX_CONFIG)) return VX_EINVAL;
  Lock lock(tabela);
  tabela->max = config->maximo;
  tabela->context = config->contexto;
  tabela->flags = config->flags;
  tabela->keep_fn = config->mantem;
  // Waiters for room may fit under a new maximum.
  if (tabela->room_waiters != 0) tabela->cond.notify_all();
  return VX_SUCCESS;
}

void* BZ_RadixObtem(BZ_RADIX* tabela, const char* chave) {
  VX_FRAME(kModulo, "BZ_RadixObtem", kFonte);
  if (tabela == nullptr || chave == nullptr) return nullptr;
  BZ_RADIX* t = tabela;
  // Refuse a key that cannot fit before anything changes in the table.
  size_t len = strnlen(chave, t->entry_size);
  if (len + 1 > t->entry_size) return nullptr;

  Lock lock(t);
  const std::string_view key(chave, len);
  for (;;) {
    if (Entrada* e = Find(t, key)) return Take(t, lock, e) ? e->user() : nullptr;
    if (t->max == 0 || t->count < t->max) break;
    if ((t->flags & BZ_RADIX_LIBERA_OCIOSOS) != 0) {
      Purge(t, 0, BZ_RelogioSegundos());
      if (t->count < t->max) continue;
    }
    // Every entry is held or kept: wait for room only when asked to,
    // otherwise give up at once rather than repeat the pass.
    if ((t->flags & BZ_RADIX_ESPERA_ESPACO) == 0 || lock.nested()) return nullptr;
    ++t->room_waiters;
    t->cond.wait(lock.get());
    --t->room_waiters;
    // Another thread may have created the key meanwhile: look again.
  }

  void* block = VX_Malloc(sizeof(Entrada) + t->entry_size);
  if (block == nullptr) return nullptr;
  Entrada* e = static_cast<Entrada*>(block);
  std::memcpy(e->user(), chave, len);
  e->table = t;
  const std::string_view stored(e->user(), len);
  try {
    t->tree.emplace(stored, e);
  } catch (...) {
    VX_Free(e);
    return nullptr;
  }
  try {
    t->index.emplace(stored, e);
  } catch (...) {
    t->tree.erase(stored);
    VX_Free(e);
    return nullptr;
  }
  ++t->count;
  Take(t, lock, e);  // new: nobody else holds it
  return e->user();
}

void* BZ_RadixBusca(BZ_RADIX* tabela, const char* chave) {
  VX_FRAME(kModulo, "BZ_RadixBusca", kFonte);
  if (tabela == nullptr || chave == nullptr) return nullptr;
  Lock lock(tabela);
  Entrada* e = Find(tabela, chave);
  if (e == nullptr) return nullptr;
  return Take(tabela, lock, e) ? e->user() : nullptr;
}

int BZ_RadixLibera(void* usuario) {
  VX_FRAME(kModulo, "BZ_RadixLibera", kFonte);
  if (usuario == nullptr) return VX_EINVAL;
  Entrada* e = FromUser(usuario);
  BZ_RADIX* t = e->table;
  Espera* acordar = nullptr;
  {
    Lock lock(t);
    if (e->refs == 1) {
      int64_t now = BZ_RelogioSegundos();
      e->last_release = now;
      if (t->oldest_release == 0 || t->oldest_release > now) t->oldest_release = now;
    }
    DecreaseCounter(t, e, &acordar);
  }
  Acorda(acordar);
  return VX_SUCCESS;
}

int BZ_RadixRemove(BZ_RADIX* tabela, const char* chave) {
  VX_FRAME(kModulo, "BZ_RadixRemove", kFonte);
  if (tabela == nullptr || chave == nullptr) return VX_EINVAL;
  Lock lock(tabela);
  Entrada* e = Find(tabela, chave);
  if (e == nullptr) return VX_ENOENT;
  if (Busy(e) || Kept(tabela, e)) {
    e->removed = 1;  // dropped when its last holder lets it go
    return VX_SUCCESS;
  }
  Drop(tabela, e);
  return VX_SUCCESS;
}

int BZ_RadixLiberaOciosos(BZ_RADIX* tabela, int64_t idade_segundos) {
  VX_FRAME(kModulo, "BZ_RadixLiberaOciosos", kFonte);
  if (tabela == nullptr) return VX_EINVAL;
  Lock lock(tabela);
  int64_t now = BZ_RelogioSegundos();
  if (tabela->oldest_release + idade_segundos > now) return VX_SUCCESS;
  tabela->oldest_release = Purge(tabela, idade_segundos, now);
  return VX_SUCCESS;
}

int BZ_RadixPercorre(BZ_RADIX* tabela, const char* prefixo, BZ_RadixPercorreFn fn, int ascendente,
                     void* dados) {
  VX_FRAME(kModulo, "BZ_RadixPercorre", kFonte);
  if (tabela == nullptr || fn == nullptr) return VX_EINVAL;
  BZ_RADIX* t = tabela;
  std::string_view prefix = prefixo != nullptr ? std::string_view(prefixo) : std::string_view();
  auto matches = [&](std::string_view k) { return k.substr(0, prefix.size()) == prefix; };
  Lock lock(t);

  // The walk finds each next entry again from the previous key, because a
  // callback (or a thread running while we wait for a held entry) may change
  // the tree around the current entry.
  std::string last;
  bool first = true;
  for (;;) {
    Entrada* e = nullptr;
    if (ascendente) {
      auto it = first ? t->tree.lower_bound(prefix) : t->tree.upper_bound(last);
      if (it != t->tree.end() && matches(it->first)) e = it->second;
    } else {
      std::map<std::string_view, Entrada*>::iterator it;
      if (first) {
        // Past the last key with the prefix: the first key above every
        // extension of it, found by stepping over the matching range.
        if (prefix.empty()) {
          it = t->tree.end();
        } else {
          it = t->tree.lower_bound(prefix);
          while (it != t->tree.end() && matches(it->first)) ++it;
        }
      } else {
        it = t->tree.lower_bound(last);
      }
      if (it != t->tree.begin()) {
        --it;
        if (matches(it->first)) e = it->second;
      }
    }
    if (e == nullptr) return VX_SUCCESS;
    first = false;
    try {
      last.assign(e->user());
    } catch (...) {
      return VX_ENOMEM;
    }
    if (!Take(t, lock, e)) return VX_EDEADLK;
    uint32_t outer = t->walker.load(std::memory_order_relaxed);
    t->walker.store(CurrentThread(), std::memory_order_relaxed);
    int rc = fn(t, dados, t->context, e->user());
    t->walker.store(outer, std::memory_order_relaxed);
    Espera* acordar = nullptr;
    DecreaseCounter(t, e, &acordar);  // a walk does not count as a use
    Acorda(acordar);
    if (rc != 0) return rc;
  }
}

int BZ_RadixDestroi(BZ_RADIX** tabela) {
  VX_FRAME(kModulo, "BZ_RadixDestroi", kFonte);
  if (tabela == nullptr || *tabela == nullptr) return VX_EINVAL;
  BZ_RADIX* t = *tabela;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    while (!t->tree.empty()) Drop(t, t->tree.begin()->second);
  }
  delete t;
  *tabela = nullptr;
  return VX_SUCCESS;
}

uint32_t BZ_RadixQuantidade(BZ_RADIX* tabela) {
  if (tabela == nullptr) return 0;
  Lock lock(tabela);
  return tabela->count;
}
