// The cached INI implementation: one process-wide cache of parsed files.
//
// Invariants a reader must keep:
//  - All tree, entry and tier state is changed under the cache mutex only.
//  - File I/O (status reads, loads, rewrites) runs with the mutex released.
//    The entry being loaded or written back is in the loading state; no
//    thread touches its tree until the loader has put it back to loaded and
//    broadcast the condition, so the loader may read the old tree unlocked.
//  - An entry with a reference (in use by an operation) is in no tier and is
//    never freed; entries in tiers have no reference.
//  - Every load and every write-back is one merge of the file on disk with
//    the entry's current tree; only a dirty entry produces output.
//  - change_seq counts changes made to the tree; durable_seq is the last of
//    them known to be in the file. An immediate write succeeds only once its
//    change is durable, so a write-back that fails (and throws the pending
//    changes away) fails every write whose change it carried.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vxpr/vx_clock.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_sync.h"
#include "vxpr/vx_thread.h"
#include "vxpr/vx_trace.h"
#include "vx_inifile_impl.h"

namespace vxini {

namespace {

constexpr const char kModule[] = "vxpr/inifile";
constexpr const char kSource[] = "vxpr\\src\\vx_inifile_radixtree";
#define INI_FRAME(name) VX_FRAME(kModule, name, kSource)

constexpr uint8_t kReadsMax = 10;
constexpr int64_t kHotAgeMs = 5000;
constexpr size_t kTierLimit[4] = {SIZE_MAX, 2, 4, 8};

enum : int { kNotLoaded = 0, kLoading = 1, kLoaded = 2 };

const char* Nz(const char* s) { return s != nullptr ? s : ""; }

// Lower-cased name for lookups: short names stay on the stack.
class LowerName {
 public:
  explicit LowerName(std::string_view name) {
    if (name.size() <= sizeof small_) {
      for (size_t i = 0; i < name.size(); ++i) small_[i] = IniLower(name[i]);
      view_ = {small_, name.size()};
    } else {
      IniLowerInto(big_, name);
      view_ = big_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  char small_[24];
  std::string big_;
  std::string_view view_;
};

struct Key {
  std::string name;   // as written
  std::string value;
  uint8_t reads = 0;  // values returned, stopped at kReadsMax
  bool modified = false;
  bool deleted = false;
};

struct Section {
  std::string name;
  std::map<std::string, Key, std::less<>> keys;  // by lower-cased name
  bool modified = false;
  bool deleted = false;
  bool on_disk = false;   // its header is in the file (as last loaded or written)
};

// A section is listed while it has a key, or while its header stands in the
// file: one made in the cache whose keys were all removed again would never
// reach the file, so it is not listed either.
bool Listed(const Section& s) {
  if (s.deleted || s.name.empty()) return false;
  if (s.on_disk) return true;
  for (const auto& [k, key] : s.keys)
    if (!key.deleted) return true;
  return false;
}

using Tree = std::map<std::string, Section, std::less<>>;

struct Entry {
  std::string name;        // the file name as first given
  std::string lower;       // the files table's key
  char resolved[VX_PATH_MAX] = {};
  std::unique_ptr<Tree> tree;
  bool dirty = false;
  bool stale = false;      // options changed: reload before the next use
  IniStat snap{};
  bool snap_valid = false;
  int state = kNotLoaded;
  int refs = 0;
  int reuse = 0;           // highest read counter of a key read
  uint64_t returned = 0;   // values returned since the load
  uint64_t read_time = 0;  // monotonic time of the last read of a key read before
  uint64_t change_seq = 0;
  uint64_t durable_seq = 0;
  uint64_t discarded_seq = 0;  // changes up to this one were thrown away
  int last_error = 0;      // why they were
  bool drop = false;       // free when the last reference goes
  int tier = -1;
  Entry* prev = nullptr;
  Entry* next = nullptr;
};

struct Tier {
  Entry* head = nullptr;
  Entry* tail = nullptr;
  size_t count = 0;
};

struct OptionEntry {
  int deferred = 0;        // 0 default, else VX_INIOPT_OFF / ON
  int check = 0;
  bool index_off = false;
  IniCodecStored codec{};
};

struct Opts {
  bool deferred = false;
  bool check = true;
  bool index = true;
  IniCodecStored codec{};
};

struct Cache {
  VX_MUTEX mu;             // static kind: recursive, set up on first lock
  VX_COND cv;              // load finished
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> files;
  std::map<std::pair<std::string, bool>, OptionEntry> options;  // (lower name, prefix)
  Tier tiers[4];
  uint64_t newest_read = 0;
};

std::atomic<Cache*> g_cache{nullptr};
VX_ONCE g_once = 0;

void SetUp() { g_cache.store(new Cache, std::memory_order_release); }

Cache* TheCache() {
  Cache* c = g_cache.load(std::memory_order_acquire);
  if (c == nullptr) {
    VX_Once(SetUp, &g_once);
    c = g_cache.load(std::memory_order_acquire);
  }
  return c;
}

class Locked {
 public:
  explicit Locked(Cache* c) : c_(c) { VX_MutexLock(&c_->mu); }
  ~Locked() { VX_MutexUnlock(&c_->mu); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Cache* c_;
};

// ---- tiers ----

void TierUnlink(Cache* c, Entry* e) {
  if (e->tier < 0) return;
  Tier& t = c->tiers[e->tier];
  (e->prev != nullptr ? e->prev->next : t.head) = e->next;
  (e->next != nullptr ? e->next->prev : t.tail) = e->prev;
  e->prev = e->next = nullptr;
  --t.count;
  e->tier = -1;
}

void TierPushFront(Cache* c, Entry* e, int tier) {
  Tier& t = c->tiers[tier];
  e->prev = nullptr;
  e->next = t.head;
  (t.head != nullptr ? t.head->prev : t.tail) = e;
  t.head = e;
  ++t.count;
  e->tier = tier;
}

void Forget(Cache* c, Entry* e) {
  TierUnlink(c, e);
  auto it = c->files.find(e->lower);
  if (it != c->files.end()) c->files.erase(it);  // frees e
}

void Trim(Cache* c) {
  for (int i = 0; i < 3; ++i) {
    Entry* last = c->tiers[3].tail;
    if (last == nullptr || VX_ClockDiffMs(c->newest_read, last->read_time) <= kHotAgeMs) break;
    TierUnlink(c, last);
    TierPushFront(c, last, 2);
  }
  while (c->tiers[3].count > kTierLimit[3]) {
    Entry* e = c->tiers[3].tail;
    TierUnlink(c, e);
    TierPushFront(c, e, 2);
  }
  while (c->tiers[2].count > kTierLimit[2]) {
    Entry* e = c->tiers[2].tail;
    TierUnlink(c, e);
    TierPushFront(c, e, 1);
  }
  while (c->tiers[1].count > kTierLimit[1]) Forget(c, c->tiers[1].tail);
}

Entry* Acquire(Cache* c, const char* file) {
  LowerName key(file);
  auto it = c->files.find(key.view());
  Entry* e;
  if (it == c->files.end()) {
    auto fresh = std::make_unique<Entry>();
    fresh->name = file;
    fresh->lower = key.view();
    e = fresh.get();
    c->files.emplace(fresh->lower, std::move(fresh));
  } else {
    e = it->second.get();
    TierUnlink(c, e);
  }
  ++e->refs;
  return e;
}

void Release(Cache* c, Entry* e) {
  if (--e->refs > 0) return;
  if (e->drop && !e->dirty && e->state != kLoading) {
    Forget(c, e);
    return;
  }
  e->drop = false;
  int tier;
  if (e->dirty)
    tier = 0;
  else if (e->reuse == 1)
    tier = e->returned == 0 ? 1 : 2;
  else
    tier = e->read_time != 0 ? 3 : 1;
  TierPushFront(c, e, tier);
  Trim(c);
}

// Holds a reference for the length of an operation (the lock is held).
class Use {
 public:
  Use(Cache* c, const char* file) : c_(c), e_(Acquire(c, file)) {}
  ~Use() { Release(c_, e_); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Entry* operator->() const { return e_; }
  Entry* get() const { return e_; }

 private:
  Cache* c_;
  Entry* e_;
};

// ---- options ----

bool NameMatches(std::string_view lower_file, const std::string& name, bool prefix) {
  return prefix ? lower_file.substr(0, name.size()) == name : lower_file == name;
}

// The longest matching entry decides; an exact entry beats a prefix entry
// of the same name.
Opts LookupOptions(Cache* c, std::string_view lower_file) {
  Opts o;
  const OptionEntry* best = nullptr;
  size_t best_len = 0;
  bool best_exact = false;
  for (const auto& [k, v] : c->options) {
    if (!NameMatches(lower_file, k.first, k.second)) continue;
    bool exact = !k.second;
    if (best == nullptr || k.first.size() > best_len || (k.first.size() == best_len && exact && !best_exact)) {
      best = &v;
      best_len = k.first.size();
      best_exact = exact;
    }
  }
  if (best != nullptr) {
    o.deferred = best->deferred == VX_INIOPT_ON;
    o.check = best->check != VX_INIOPT_OFF;
    o.index = !best->index_off;
    o.codec = best->codec;
  }
  return o;
}

// ---- merge ----

// One walk over the file on disk with the entry's current tree: builds the
// new tree and, for a dirty entry, the new file.
struct Merger {
  const Tree* old;
  Tree* fresh;
  IniRewrite* out;         // null: load only
  IniLayout layout;
  std::string line;
  Section* cur = nullptr;  // current section in the new tree; null while dropping
  const Section* cur_old = nullptr;
  std::string lower;
  int error = 0;

  void emit() {
    if (out != nullptr && error == 0) error = out->write(line);
    line.clear();
  }
  void copy(const IniLineEvent* ev) {
    if (out == nullptr) return;
    line.append(ev->raw, ev->raw_len);
    if (!ev->partial) line.append(ev->eol, ev->eol_len);
    emit();
  }
  const Section* old_section(std::string_view lower_name) const {
    if (old == nullptr) return nullptr;
    auto it = old->find(lower_name);
    return it == old->end() ? nullptr : &it->second;
  }
  // Keys added to the current section: written just before the next header
  // (after the section's trailing comments), in ascending key order.
  void new_keys(Section* s, const Section* so, std::string_view eol) {
    if (s == nullptr || so == nullptr || !so->modified) return;
    for (const auto& [k, key] : so->keys) {
      if (!key.modified || key.deleted || s->keys.count(k) != 0) continue;
      s->keys.emplace(k, Key{key.name, key.value});
      if (out != nullptr) {
        layout.key_line(line, key.name, key.value, eol);
        emit();
      }
    }
  }
  void enter(std::string_view name, const Section* so) {
    IniLowerInto(lower, name);
    Section& s = (*fresh)[lower];
    s.name = name;
    s.on_disk = !name.empty();
    cur = &s;
    cur_old = so;
  }
};

int MergeLine(const IniLineEvent* ev, void* ctx) {
  auto* m = static_cast<Merger*>(ctx);
  std::string_view eol(ev->eol, ev->eol_len);
  switch (ev->kind) {
    case INI_LINE_SECTION: {
      m->new_keys(m->cur, m->cur_old, eol);
      m->layout.learn(*ev);
      std::string_view name(ev->section, ev->section_len);
      IniLowerInto(m->lower, name);
      const Section* so = m->old_section(m->lower);
      if ((so != nullptr && so->deleted) || m->fresh->count(m->lower) != 0) {
        // A removed section, or a repeated header: the header and its key
        // lines go; comments under it stay.
        m->cur = nullptr;
        m->cur_old = nullptr;
        break;
      }
      m->enter(name, so);
      m->copy(ev);
      break;
    }
    case INI_LINE_KEY: {
      m->layout.learn(*ev);
      if (m->cur == nullptr) break;
      std::string_view name(ev->key, ev->key_len);
      IniLowerInto(m->lower, name);
      if (m->cur->keys.count(m->lower) != 0) break;  // duplicate: the first line wins
      const Key* ko = nullptr;
      if (m->cur_old != nullptr) {
        auto it = m->cur_old->keys.find(m->lower);
        if (it != m->cur_old->keys.end()) ko = &it->second;
      }
      if (ko != nullptr && ko->deleted) break;
      if (ko != nullptr && ko->modified) {
        m->cur->keys.emplace(m->lower, Key{ko->name, ko->value});
        if (m->out != nullptr) {
          m->layout.key_line(m->line, ko->name, ko->value, eol);
          m->emit();
        }
        break;
      }
      m->cur->keys.emplace(m->lower, Key{std::string(name), std::string(IniUnquote({ev->value, ev->value_len}))});
      m->copy(ev);
      break;
    }
    case INI_LINE_EOF:
      m->new_keys(m->cur, m->cur_old, eol);
      if (m->old != nullptr) {
        for (const auto& [k, so] : *m->old) {
          if (!so.modified || so.deleted || m->fresh->count(k) != 0) continue;
          bool any = false;
          for (const auto& [kk, key] : so.keys) any = any || (key.modified && !key.deleted);
          if (!any) continue;  // nothing to write: no empty header
          m->enter(so.name, &so);
          if (!so.name.empty() && m->out != nullptr) {
            m->layout.header(m->line, so.name, eol);
            m->emit();
          }
          m->new_keys(m->cur, &so, eol);
        }
      }
      break;
    default:
      m->copy(ev);
      break;
  }
  return m->error;
}

struct LoadResult {
  std::unique_ptr<Tree> tree;
  IniStat snap{};
  char resolved[VX_PATH_MAX] = {};
};

// Outside the lock. old may be null (never loaded).
int Merge(const std::string& file, const Tree* old, bool dirty, const Opts& o, LoadResult* r) {
  int rc = IniResolve(file.c_str(), r->resolved);
  if (rc != VX_SUCCESS) return rc;
  try {
    r->tree = std::make_unique<Tree>();
    IniRewrite rewrite;
    if (dirty) {
      rc = rewrite.begin(r->resolved, file.c_str(), &o.codec);
      if (rc != VX_SUCCESS) return rc;
    }
    Merger m{old, r->tree.get(), dirty ? &rewrite : nullptr, {}, {}, nullptr, nullptr, {}, 0};
    // Before the first header the current section is the one with the
    // empty name, so its new keys go ahead of the first header.
    const Section* so = m.old_section("");
    if (so != nullptr && so->deleted) {
      m.cur = nullptr;
    } else {
      m.enter("", so);
    }
    IniParser parser(INI_WANT_ALL | INI_KEEP_QUOTES, MergeLine, &m);
    rc = IniReadFile(r->resolved, file.c_str(), &o.codec, parser, &r->snap);
    if (rc == VX_ENOENT) {
      r->snap = IniStat{};
      rc = parser.finish();
    }
    if (rc == VX_SUCCESS) rc = m.error;
    if (rc == VX_SUCCESS && dirty) rc = rewrite.commit(&r->snap);
    return rc;
  } catch (...) {
    return VX_ENOMEM;
  }
}

// Loads (or, for a dirty entry, writes back) with the lock held on entry
// and exit, released for the I/O. The caller has seen state != kLoading.
int LoadLocked(Cache* c, Entry* e, const Opts& o) {
  e->state = kLoading;
  bool dirty = e->dirty;
  uint64_t seq = e->change_seq;
  LoadResult r;
  VX_MutexUnlock(&c->mu);
  int rc = Merge(e->name, e->tree.get(), dirty, o, &r);
  VX_MutexLock(&c->mu);
  if (rc == VX_SUCCESS) {
    e->tree = std::move(r.tree);
    memcpy(e->resolved, r.resolved, sizeof e->resolved);
    e->snap = r.snap;
    e->snap_valid = true;
    e->stale = false;
    e->reuse = 0;
    e->returned = 0;
    e->state = kLoaded;
    if (dirty) {
      e->dirty = false;
      e->durable_seq = seq;
    }
  } else if (dirty && o.deferred) {
    // Deferred changes stay pending for a later flush.
    e->state = kLoaded;
  } else {
    if (dirty) {
      e->last_error = rc;
      e->discarded_seq = seq;
    }
    e->tree.reset();
    e->dirty = false;
    e->snap_valid = false;
    e->state = kNotLoaded;
  }
  VX_CondBroadcast(&c->cv);
  return rc;
}

// Makes the entry usable: waits for a load in progress, checks the file
// against the snapshot and reloads when needed. Returns with the lock held
// and, on success, the entry loaded.
int Prepare(Cache* c, Entry* e, const Opts& o) {
  for (;;) {
    if (e->state == kLoading) {
      VX_CondWait(&c->cv, &c->mu, -1);
      continue;
    }
    if (e->state == kLoaded && !e->stale) {
      if (!o.check || !e->snap_valid) return VX_SUCCESS;
      bool exists = e->snap.exists;
      char path[VX_PATH_MAX];
      memcpy(path, e->resolved, sizeof path);
      std::string name = exists ? std::string() : e->name;
      IniStat st{};
      VX_MutexUnlock(&c->mu);
      int rc;
      if (exists) {
        rc = IniStatPath(path, &st);
      } else {
        // The file was missing: it may have appeared under another case.
        rc = IniResolve(name.c_str(), path);
        if (rc == VX_SUCCESS) rc = IniStatPath(path, &st);
      }
      VX_MutexLock(&c->mu);
      if (e->state != kLoaded) continue;  // someone else reloads or dropped it: look again
      if ((rc == VX_SUCCESS || rc == VX_ENOENT) && IniStatSame(e->snap, st, o.index)) return VX_SUCCESS;
    }
    return LoadLocked(c, e, o);
  }
}

// Brings the entry's changes up to target into the file.
int Commit(Cache* c, Entry* e, const Opts& o, uint64_t target) {
  for (;;) {
    if (e->durable_seq >= target) return VX_SUCCESS;
    if (target <= e->discarded_seq) return e->last_error;
    if (e->state == kLoading) {
      VX_CondWait(&c->cv, &c->mu, -1);
      continue;
    }
    if (!e->dirty) return e->last_error != 0 ? e->last_error : VX_EIO;
    int rc = LoadLocked(c, e, o);
    if (rc != VX_SUCCESS) return rc;
  }
}

// ---- reads ----

void CountRead(Cache* c, Entry* e, Key& k) {
  if (k.reads < kReadsMax) ++k.reads;
  if (k.reads > e->reuse) e->reuse = k.reads;
  ++e->returned;
  if (e->reuse != 1) {
    uint64_t now = VX_ClockNow();
    e->read_time = now;
    c->newest_read = now;
  }
}

Section* FindSection(Entry* e, std::string_view name) {
  LowerName ln(name);
  auto it = e->tree->find(ln.view());
  if (it == e->tree->end() || it->second.deleted) return nullptr;
  return &it->second;
}

// Runs fn(cache, entry) on a usable entry, under the lock.
template <typename Fn>
int WithEntry(const char* file, Fn fn) {
  Cache* c = TheCache();
  try {
    Locked lock(c);
    Use e(c, file);
    Opts o = LookupOptions(c, e->lower);
    int rc = Prepare(c, e.get(), o);
    if (rc != VX_SUCCESS) return rc;
    return fn(c, e.get(), o);
  } catch (...) {
    return VX_ENOMEM;
  }
}

int GetValue(const char* file, const char* section, const char* key, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetValue");
  return WithEntry(Nz(file), [&](Cache* c, Entry* e, const Opts&) {
    Section* s = FindSection(e, Nz(section));
    if (s == nullptr) return int(VX_ENOENT);
    LowerName ln(Nz(key));
    auto it = s->keys.find(ln.view());
    if (it == s->keys.end() || it->second.deleted) return int(VX_ENOENT);
    out->append(it->second.value);
    CountRead(c, e, it->second);
    return out->cut ? int(VX_ERANGE) : int(VX_SUCCESS);
  });
}

int GetSections(const char* file, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetSections");
  return WithEntry(Nz(file), [&](Cache*, Entry* e, const Opts&) {
    for (const auto& [k, s] : *e->tree) {
      if (!Listed(s)) continue;
      out->append(s.name);
      out->nul();
      if (out->cut) return int(VX_ENOBUFS);
    }
    return int(VX_SUCCESS);
  });
}

int ListKeys(const char* file, const char* section, IniOut* out, bool values) {
  return WithEntry(Nz(file), [&](Cache* c, Entry* e, const Opts&) {
    Section* s = FindSection(e, Nz(section));
    if (s == nullptr) return int(VX_SUCCESS);
    for (auto& [k, key] : s->keys) {
      if (key.deleted) continue;
      out->append(key.name);
      if (values) {
        out->append("=", 1);
        out->append(key.value);
        CountRead(c, e, key);
      }
      out->nul();
      if (out->cut) return int(VX_ENOBUFS);
    }
    return int(VX_SUCCESS);
  });
}

int GetKeys(const char* file, const char* section, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetKeys");
  return ListKeys(file, section, out, false);
}

int GetKeyValues(const char* file, const char* section, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetKeyValues");
  return ListKeys(file, section, out, true);
}

// ---- writes ----

// Applies one change to the tree; true when something changed.
bool Apply(Entry* e, std::string_view section, const char* key, const char* value) {
  LowerName ls(section);
  Tree& t = *e->tree;
  auto sit = t.find(ls.view());
  bool created = false;
  if (sit == t.end()) {
    sit = t.emplace(std::string(ls.view()), Section{std::string(section), {}}).first;
    created = true;
  }
  Section& s = sit->second;
  bool changed = false;
  if (key == nullptr) {
    if (!created && !s.deleted) {
      for (auto& [k, kv] : s.keys) {
        if (!kv.deleted) s.modified = true;
        kv.deleted = true;
      }
      s.deleted = true;
      changed = true;
    }
  } else {
    LowerName lk(key);
    auto kit = s.keys.find(lk.view());
    Key* k = nullptr;
    if (value == nullptr) {
      if (kit != s.keys.end() && !kit->second.deleted) {
        k = &kit->second;
        k->deleted = true;
        changed = true;
      }
    } else if (kit == s.keys.end()) {
      k = &s.keys.emplace(std::string(lk.view()), Key{key, value}).first->second;
      changed = true;
    } else {
      k = &kit->second;
      if (k->deleted || k->value != value) {
        k->value = value;
        k->name = key;
        k->deleted = false;
        changed = true;
      }
    }
    if (value != nullptr && s.deleted) {
      s.deleted = false;
      changed = true;
    }
    if (changed && k != nullptr) k->modified = true;
  }
  if (changed) {
    s.modified = true;
    e->dirty = true;
    ++e->change_seq;
  } else if (created) {
    t.erase(sit);  // a removal from a section that never was leaves nothing behind
  }
  return changed;
}

int Write(const char* file, const char* section, const char* key, const char* value) {
  INI_FRAME("VX_InifileCacheWrite");
  int rc = IniCheckWrite(section, key, value);
  if (rc != VX_SUCCESS) return rc;
  return WithEntry(Nz(file), [&](Cache* c, Entry* e, const Opts& o) {
    bool changed = Apply(e, Nz(section), key, value);
    if (o.deferred || (!changed && !e->dirty)) return int(VX_SUCCESS);
    return Commit(c, e, o, e->change_seq);
  });
}

// ---- flush, clear, options ----

int Flush(const char* file, int mode) {
  INI_FRAME("VX_InifileCacheFlush_internal");
  if (mode == 0) mode = INI_FLUSH_WRITE;
  int action = mode & 3;
  if ((mode & ~7) != 0 || action == 3) return VX_EINVAL;
  Cache* c = TheCache();
  try {
    Locked lock(c);
    LowerName ln(Nz(file));
    if (c->files.find(ln.view()) == c->files.end()) return int(VX_SUCCESS);
    Use e(c, Nz(file));
    Opts o = LookupOptions(c, e->lower);
    int rc = VX_SUCCESS;
    while (e->state == kLoading) VX_CondWait(&c->cv, &c->mu, -1);
    if (action == INI_FLUSH_DISCARD) {
      if (!o.deferred) return int(VX_EINVAL);
      e->tree.reset();
      e->dirty = false;
      e->discarded_seq = e->change_seq;
      e->last_error = VX_EIO;
      e->snap_valid = false;
      e->state = kNotLoaded;
    } else if (e->dirty) {
      rc = Commit(c, e.get(), o, e->change_seq);
    }
    if (mode & INI_FLUSH_DROP) e->drop = true;
    return rc;
  } catch (...) {
    return VX_ENOMEM;
  }
}

int Clear() {
  INI_FRAME("VX_InifileCacheClear_internal");
  Cache* c = TheCache();
  try {
    Locked lock(c);
    std::vector<Entry*> all;
    for (auto& [k, e] : c->files) all.push_back(e.get());
    for (Entry* e : all) {
      TierUnlink(c, e);
      ++e->refs;
    }
    int first = VX_SUCCESS;
    for (Entry* e : all) {
      Opts o = LookupOptions(c, e->lower);
      while (e->state == kLoading) VX_CondWait(&c->cv, &c->mu, -1);
      if (e->dirty) {
        int rc = Commit(c, e, o, e->change_seq);
        if (first == VX_SUCCESS) first = rc;
      }
    }
    for (Entry* e : all) {
      e->drop = true;
      Release(c, e);
    }
    return first;
  } catch (...) {
    return VX_ENOMEM;
  }
}

// Entries whose files an option entry covers reload before their next use
// (a codec changes how the file reads).
void MarkStale(Cache* c, const std::string& name, bool prefix) {
  for (auto& [k, e] : c->files)
    if (NameMatches(k, name, prefix) && !e->dirty) e->stale = true;
}

void EraseIfDefault(Cache* c, std::map<std::pair<std::string, bool>, OptionEntry>::iterator it) {
  const OptionEntry& v = it->second;
  if (v.deferred == 0 && v.check == 0 && !v.index_off) c->options.erase(it);
}

int Configure(const char* file, int option, int value) {
  INI_FRAME("VX_InifileCacheConfigure");
  bool prefix = (uint32_t(option) & VX_INIOPT_PREFIX) != 0;
  int base = int(uint32_t(option) & ~VX_INIOPT_PREFIX);
  bool ok = value == VX_INIOPT_OFF || value == VX_INIOPT_ON || value == VX_INIOPT_DEFAULT;
  if (base == VX_INIOPT_CHANGECHECK && (value == VX_INIOPT_INDEX_ON || value == VX_INIOPT_INDEX_OFF)) ok = true;
  if ((base != VX_INIOPT_DEFERRED && base != VX_INIOPT_CHANGECHECK) || !ok) return VX_EINVAL;
  Cache* c = TheCache();
  try {
    Locked lock(c);
    std::string name;
    IniLowerInto(name, Nz(file));
    if (name.empty()) prefix = true;   // the empty name is the prefix of every file
    auto it = c->options.try_emplace({name, prefix}).first;
    OptionEntry& v = it->second;
    int stored = value == VX_INIOPT_DEFAULT ? 0 : value;
    if (base == VX_INIOPT_DEFERRED) {
      v.deferred = stored;
    } else if (value == VX_INIOPT_INDEX_ON || value == VX_INIOPT_INDEX_OFF) {
      v.index_off = value == VX_INIOPT_INDEX_OFF;
    } else {
      v.check = stored;
    }
    if (value == VX_INIOPT_DEFAULT) EraseIfDefault(c, it);
    return int(VX_SUCCESS);
  } catch (...) {
    return VX_ENOMEM;
  }
}

int GetOption(const char* file, int option) {
  INI_FRAME("VX_InifileCacheGetOption");
  int base = int(uint32_t(option) & ~VX_INIOPT_PREFIX);
  if (base != VX_INIOPT_DEFERRED && base != VX_INIOPT_CHANGECHECK) return VX_EINVAL;
  Cache* c = TheCache();
  Locked lock(c);
  std::string name;
  IniLowerInto(name, Nz(file));
  Opts o = LookupOptions(c, name);
  bool on = base == VX_INIOPT_DEFERRED ? o.deferred : o.check;
  return on ? VX_INIOPT_ON : VX_INIOPT_OFF;
}

int ConfigureCodec(const char* file, uint32_t flags, const IniCodec* codec) {
  INI_FRAME("VX_InifileCacheConfigureCodec");
  if (flags != 0 && flags != VX_INIOPT_PREFIX) return VX_EINVAL;
  bool prefix = flags == VX_INIOPT_PREFIX;
  Cache* c = TheCache();
  try {
    Locked lock(c);
    std::string name;
    IniLowerInto(name, Nz(file));
    if (name.empty()) prefix = true;   // the empty name is the prefix of every file
    if (codec == nullptr) {
      auto it = c->options.find({name, prefix});
      if (it != c->options.end()) {
        it->second.codec = IniCodecStored{};
        EraseIfDefault(c, it);
      }
    } else {
      OptionEntry& v = c->options[{name, prefix}];
      v.codec.version = 1;
      v.codec.codec = *codec;
    }
    MarkStale(c, name, prefix);
    return int(VX_SUCCESS);
  } catch (...) {
    return VX_ENOMEM;
  }
}

int GetCodec(const char* file, IniCodecStored* out) {
  INI_FRAME("VX_InifileCacheGetCodec");
  Cache* c = TheCache();
  Locked lock(c);
  std::string name;
  IniLowerInto(name, Nz(file));
  Opts o = LookupOptions(c, name);
  if (!IniCodecActive(&o.codec)) return VX_ENOENT;
  if (out != nullptr) *out = o.codec;
  return VX_SUCCESS;
}

const IniOps kCached = {GetSections, GetKeys,   GetKeyValues, GetValue,       Write,    Clear,
                        Flush,       Configure, GetOption,    ConfigureCodec, GetCodec, 2};

}  // namespace

const IniOps* IniOpsCached() { return &kCached; }

void IniCacheCounts(size_t tiers[4], size_t* entries) {
  Cache* c = TheCache();
  Locked lock(c);
  for (int i = 0; i < 4; ++i) tiers[i] = c->tiers[i].count;
  *entries = c->files.size();
}

}  // namespace vxini
