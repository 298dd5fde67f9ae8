// The direct INI implementation: every call parses the file from the top.
// It holds no shared state, so it needs no lock; a write produces the new
// file in one pass over the old one.
#include <set>
#include <string>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_trace.h"
#include "vx_inifile_impl.h"

namespace vxini {

namespace {

constexpr const char kModule[] = "vxpr/inifile";
constexpr const char kSource[] = "vxpr\\src\\vx_inifile_nocache";
#define INI_FRAME(name) VX_FRAME(kModule, name, kSource)

const char* Nz(const char* s) { return s != nullptr ? s : ""; }

// Parses the file with the consumer; a missing file parses as an empty one.
int ParseFile(const char* file, uint32_t want, IniConsumer consumer, void* ctx) {
  char resolved[VX_PATH_MAX];
  int rc = IniResolve(file, resolved);
  if (rc != VX_SUCCESS) return rc;
  IniParser parser(want, consumer, ctx);
  IniStat st{};
  rc = IniReadFile(resolved, file, nullptr, parser, &st);
  if (rc == VX_ENOENT) rc = parser.finish();
  return rc;
}

struct Finder {
  std::string_view section, key;
  IniOut* out;
  bool found = false;
};

int FindValue(const IniLineEvent* ev, void* ctx) {
  auto* f = static_cast<Finder*>(ctx);
  if (ev->kind != INI_LINE_KEY) return 0;
  if (!IniNameEq({ev->section, ev->section_len}, f->section) || !IniNameEq({ev->key, ev->key_len}, f->key))
    return 0;
  f->out->append(ev->value, ev->value_len);
  f->found = true;
  return VX_FINISHED;
}

// Lists in file order; a name met again (under a repeated header, or as a
// duplicate key line) is listed once.
struct Lister {
  int what;  // 0 sections, 1 keys, 2 key=value
  std::string_view section;
  IniOut* out;
  std::set<std::string> seen;
  std::string lower;
};

int ListNames(const IniLineEvent* ev, void* ctx) {
  auto* l = static_cast<Lister*>(ctx);
  std::string_view name;
  if (l->what == 0) {
    if (ev->kind != INI_LINE_SECTION) return 0;
    name = {ev->section, ev->section_len};
  } else {
    if (ev->kind != INI_LINE_KEY || !IniNameEq({ev->section, ev->section_len}, l->section)) return 0;
    name = {ev->key, ev->key_len};
  }
  IniLowerInto(l->lower, name);
  if (!l->seen.insert(l->lower).second) return 0;
  l->out->append(name);
  if (l->what == 2) {
    l->out->append("=", 1);
    l->out->append(ev->value, ev->value_len);
  }
  l->out->nul();
  return l->out->cut ? VX_ENOBUFS : 0;
}

int List(const char* file, int what, const char* section, IniOut* out) {
  Lister l{what, Nz(section), out, {}, {}};
  try {
    int rc = ParseFile(file, INI_WANT_READER, ListNames, &l);
    if (rc != VX_SUCCESS) return rc;
  } catch (...) {
    return VX_ENOMEM;
  }
  return out->cut ? VX_ENOBUFS : VX_SUCCESS;
}

int GetSections(const char* file, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetSections");
  return List(file, 0, nullptr, out);
}

int GetKeys(const char* file, const char* section, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetKeys");
  return List(file, 1, section, out);
}

int GetKeyValues(const char* file, const char* section, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetKeyValues");
  return List(file, 2, section, out);
}

int GetValue(const char* file, const char* section, const char* key, IniOut* out) {
  INI_FRAME("VX_InifileCacheGetValue");
  Finder f{Nz(section), Nz(key), out};
  int rc;
  try {
    rc = ParseFile(file, INI_WANT_READER, FindValue, &f);
  } catch (...) {
    return VX_ENOMEM;
  }
  if (rc != VX_SUCCESS) return rc;
  if (!f.found) return VX_ENOENT;
  return out->cut ? VX_ERANGE : VX_SUCCESS;
}

// One pass of a write: every line is copied except those the change
// replaces or removes; the new key goes where its section ends.
struct Writer {
  std::string_view section, key, value;
  bool remove_section, remove_key;
  IniRewrite* out;
  IniLayout layout;
  std::string line;
  bool in_target = false;
  bool seen = false;
  bool written = false;
  bool changed = false;

  int emit() {
    int rc = out->write(line);
    line.clear();
    return rc;
  }
  int copy(const IniLineEvent* ev) {
    line.append(ev->raw, ev->raw_len);
    if (!ev->partial) line.append(ev->eol, ev->eol_len);
    return emit();
  }
  int put_key(const IniLineEvent* ev) {
    layout.key_line(line, key, value, {ev->eol, ev->eol_len});
    written = changed = true;
    return emit();
  }
  bool adding() const { return !remove_section && !remove_key; }
};

int WriteLine(const IniLineEvent* ev, void* ctx) {
  auto* w = static_cast<Writer*>(ctx);
  switch (ev->kind) {
    case INI_LINE_SECTION: {
      if (w->in_target && !w->written && w->adding()) {
        int rc = w->put_key(ev);
        if (rc != 0) return rc;
      }
      w->layout.learn(*ev);
      w->in_target = IniNameEq({ev->section, ev->section_len}, w->section);
      if (w->in_target) {
        w->seen = true;
        if (w->remove_section) {
          w->changed = true;
          return 0;
        }
      }
      // A repeated header of the target section is kept even once the key
      // is written: dropping it would move the keys under it into whatever
      // section precedes it.
      return w->copy(ev);
    }
    case INI_LINE_KEY:
      w->layout.learn(*ev);
      if (w->in_target) {
        if (w->remove_section) {
          w->changed = true;
          return 0;
        }
        if (IniNameEq({ev->key, ev->key_len}, w->key)) {
          if (w->remove_key || w->written) {
            w->changed = true;
            return 0;
          }
          return w->put_key(ev);
        }
      }
      return w->copy(ev);
    case INI_LINE_EOF:
      if (!w->written && w->adding()) {
        if (!w->in_target && !w->seen && !w->section.empty()) w->layout.header(w->line, w->section, {ev->eol, ev->eol_len});
        return w->put_key(ev);
      }
      return 0;
    default:
      return w->copy(ev);
  }
}

int Write(const char* file, const char* section, const char* key, const char* value) {
  INI_FRAME("VX_InifileCacheWrite");
  int rc = IniCheckWrite(section, key, value);
  if (rc != VX_SUCCESS) return rc;
  char resolved[VX_PATH_MAX];
  rc = IniResolve(file, resolved);
  if (rc != VX_SUCCESS) return rc;
  try {
    IniRewrite out;
    rc = out.begin(resolved, file, nullptr);
    if (rc != VX_SUCCESS) return rc;
    Writer w{Nz(section), Nz(key), Nz(value), key == nullptr, key != nullptr && value == nullptr, &out, {}, {}};
    // Before the first header the current section is the one with the empty
    // name, so parameter keys are inserted ahead of the first header.
    w.in_target = w.seen = w.section.empty();
    IniParser parser(INI_WANT_ALL | INI_KEEP_QUOTES, WriteLine, &w);
    IniStat st{};
    rc = IniReadFile(resolved, file, nullptr, parser, &st);
    if (rc == VX_ENOENT) {
      // Nothing to remove from a missing file; a write creates it.
      if (!w.adding()) return VX_SUCCESS;
      rc = parser.finish();
    }
    if (rc != VX_SUCCESS) return rc;
    if (!w.changed) return VX_SUCCESS;  // the destructor deletes the temporary file
    return out.commit(nullptr);
  } catch (...) {
    return VX_ENOMEM;
  }
}

int Clear() {
  INI_FRAME("VX_InifileCacheClear_internal");
  return VX_SUCCESS;
}

int Flush(const char*, int) {
  INI_FRAME("VX_InifileCacheFlush_internal");
  return VX_SUCCESS;
}

// Only the settings that are this implementation's own behaviour are
// accepted: immediate writing, and no per-file options at all.
int Configure(const char* file, int option, int value) {
  INI_FRAME("VX_InifileCacheConfigure");
  if (*Nz(file) != '\0') return VX_EINVAL;
  if (option == VX_INIOPT_DEFERRED && (value == VX_INIOPT_OFF || value == VX_INIOPT_DEFAULT)) return VX_SUCCESS;
  if (option == VX_INIOPT_CHANGECHECK && value == VX_INIOPT_DEFAULT) return VX_SUCCESS;
  return VX_EINVAL;
}

int GetOption(const char*, int option) {
  INI_FRAME("VX_InifileCacheGetOption");
  return option == VX_INIOPT_DEFERRED ? int(VX_INIOPT_OFF) : int(VX_EINVAL);
}

int ConfigureCodec(const char*, uint32_t, const IniCodec*) {
  INI_FRAME("VX_InifileCacheConfigureCodec");
  return VX_EINVAL;
}

int GetCodec(const char*, IniCodecStored*) {
  INI_FRAME("VX_InifileCacheGetCodec");
  return VX_ENOENT;
}

const IniOps kDirect = {GetSections, GetKeys,   GetKeyValues, GetValue,       Write,    Clear,
                        Flush,       Configure, GetOption,    ConfigureCodec, GetCodec, 1};

}  // namespace

const IniOps* IniOpsDirect() { return &kDirect; }

}  // namespace vxini
