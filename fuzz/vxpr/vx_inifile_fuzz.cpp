// Arbitrary bytes as an INI file, read and rewritten by both
// implementations. Reading never crashes; writing one key and reading the
// file back gives the written value and leaves every other key's value as
// each implementation read it before.
//
// Input: the first byte picks the value's length, the next bytes are the
// value (line breaks and NULs replaced), the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "vxpr/vx_inifile.h"
#include "vx_inifile_impl.h"
#include "vx_inifile_parse.h"

using namespace vxini;

namespace {

std::string g_file;

using Model = std::map<std::pair<std::string, std::string>, std::string>;

// What each implementation reads: the direct one takes the first key line
// of the name under any header of the section's name; the cache keeps only
// the first occurrence of each section.
struct Modeller {
  bool cached;
  Model model;
  std::map<std::string, int> occurrence;  // per lower-cased section: headers seen
  std::string cur;
  bool skip = false;
};

std::string Lower(std::string_view s) {
  std::string out;
  IniLowerInto(out, s);
  return out;
}

int Model1(const IniLineEvent* ev, void* ctx) {
  auto* m = static_cast<Modeller*>(ctx);
  if (ev->kind == INI_LINE_SECTION) {
    m->cur = Lower({ev->section, ev->section_len});
    m->skip = m->cached && m->occurrence[m->cur]++ > 0;
  } else if (ev->kind == INI_LINE_KEY && !m->skip) {
    std::string sec(ev->section, ev->section_len), key(ev->key, ev->key_len);
    // Names with a NUL cannot be asked for through the C interface.
    if (sec.find('\0') != std::string::npos || key.find('\0') != std::string::npos) return 0;
    m->model.emplace(std::make_pair(Lower(sec), Lower(key)), std::string(ev->value, ev->value_len));
  }
  return 0;
}

Model Build(const std::string& text, bool cached) {
  Modeller m{cached, {}, {}, {}};
  m.occurrence[""] = 1;  // the empty section is open from the start
  IniParser p(INI_WANT_READER, Model1, &m);
  p.feed(text.data(), text.size());
  p.finish();
  return m.model;
}

std::string Read(const std::string& sec, const std::string& key) {
  static char buf[32768];
  uint32_t n = VX_InifileGetString(sec.c_str(), key.c_str(), "\x01missing", buf, sizeof buf, g_file.c_str());
  return std::string(buf, n);
}


void Check(const std::string& text, const std::string& value, int implementation) {
  VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, implementation);
  bool cached = implementation == 2;
  FILE* f = fopen(g_file.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  IniOpsCurrent()->flush(g_file.c_str(), 1 | 4);  // forget what the cache held

  Model before = Build(text, cached);
  for (const auto& [k, v] : before)
    if (Read(k.first, k.second) != v) abort();
  char list[4096];
  VX_InifileGetString(nullptr, nullptr, "", list, sizeof list, g_file.c_str());

  if (!VX_InifileWriteString("fz", "fk", value.c_str(), g_file.c_str())) abort();
  if (Read("fz", "fk") != value) abort();
  for (const auto& [k, v] : before) {
    if (k == std::make_pair(std::string("fz"), std::string("fk"))) continue;
    if (Read(k.first, k.second) != v) abort();
  }
  IniOpsCurrent()->flush(g_file.c_str(), 1 | 4);
  VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_file.empty()) {
    char dir[] = "/tmp/vx_inifuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    g_file = std::string(dir) + "/fuzz.ini";
  }
  if (size == 0) return 0;
  size_t vlen = data[0] % 64;
  if (vlen > size - 1) vlen = size - 1;
  std::string value(reinterpret_cast<const char*>(data + 1), vlen);
  for (char& c : value)
    if (c == '\r' || c == '\n' || c == '\0') c = '_';
  std::string text(reinterpret_cast<const char*>(data + 1 + vlen), size - 1 - vlen);
  Check(text, value, 1);
  Check(text, value, 2);
  return 0;
}
