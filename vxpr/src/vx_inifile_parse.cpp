// INI line parser and writer layout.
//
// The parser is a push parser: the caller feeds the file's bytes in whatever
// chunks it reads, and every complete line goes to the consumer as one
// IniLineEvent. A line ended by CR is held until the next byte shows whether
// an LF follows, so that the file's line ending is known before the first
// line is delivered.
#include "vx_inifile_parse.h"

#include <cstring>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_memory.h"

namespace vxini {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

IniParser::IniParser(uint32_t want, IniConsumer consumer, void* ctx)
    : want_(want), consumer_(consumer), ctx_(ctx) {}

IniParser::~IniParser() {
  if (buf_ != nullptr) VX_Free(buf_);
}

int IniParser::deliver(IniLineEvent& ev) {
  if ((want_ & (1u << ev.kind)) == 0) return 0;
  ev.section = section_.data();
  ev.section_len = section_.size();
  ev.line = line_;
  ev.eol = eol_;
  ev.eol_len = eol_len_;
  int rc = consumer_(&ev, ctx_);
  if (rc != 0) stopped_ = rc;
  return rc;
}

// Adds bytes to the current line. Once the line outgrows the largest buffer
// it is an invalid line, and its bytes leave in full-buffer pieces.
int IniParser::append(const char* p, size_t n) {
  while (n > 0) {
    if (len_ + n <= cap_) {
      memcpy(buf_ + len_, p, n);
      len_ += n;
      return 0;
    }
    if (cap_ < INI_LINE_MAX) {
      size_t ncap = cap_ == 0 ? INI_LINE_START : cap_ + INI_LINE_STEP;
      char* nb = static_cast<char*>(VX_Malloc(ncap));
      if (nb == nullptr) return stopped_ = VX_ENOMEM;
      if (buf_ != nullptr) {
        memcpy(nb, buf_, len_);
        VX_Free(buf_);
      }
      buf_ = nb;
      cap_ = ncap;
      continue;
    }
    size_t take = cap_ - len_;
    memcpy(buf_ + len_, p, take);
    len_ = cap_;
    p += take;
    n -= take;
    overflow_ = true;
    IniLineEvent ev{};
    ev.kind = INI_LINE_INVALID;
    ev.raw = buf_;
    ev.raw_len = len_;
    ev.partial = true;
    int rc = deliver(ev);
    len_ = 0;
    if (rc != 0) return rc;
  }
  return 0;
}

int IniParser::end_line() {
  ++line_;
  IniLineEvent ev{};
  ev.raw = buf_ != nullptr ? buf_ : "";
  ev.raw_len = len_;
  const char* raw = ev.raw;
  size_t n = len_;
  if (overflow_) {
    ev.kind = INI_LINE_INVALID;
  } else {
    size_t i = 0;
    while (i < n && (IsBlank(raw[i]) || raw[i] == '\x1A')) ++i;
    if (i == n || raw[i] == ';') {
      ev.kind = INI_LINE_BLANK;
    } else if (raw[i] == '[') {
      const void* close = memrchr(raw + i + 1, ']', n - i - 1);
      size_t j = close != nullptr ? size_t(static_cast<const char*>(close) - raw) : 0;
      if (close == nullptr || j == i + 1) {
        ev.kind = INI_LINE_INVALID;
      } else {
        ev.kind = INI_LINE_SECTION;
        ev.name_off = i + 1;
        section_.assign(raw + i + 1, j - i - 1);
      }
    } else {
      const void* eq = memchr(raw + i, '=', n - i);
      if (eq == nullptr) {
        ev.kind = INI_LINE_INVALID;
      } else {
        size_t e = size_t(static_cast<const char*>(eq) - raw);
        size_t kend = e;
        while (kend > i && IsBlank(raw[kend - 1])) --kend;
        size_t vs = e + 1;
        while (vs < n && IsBlank(raw[vs])) ++vs;
        size_t ve = n;
        while (ve > vs && IsBlank(raw[ve - 1])) --ve;
        ev.kind = INI_LINE_KEY;
        ev.key = raw + i;
        ev.key_len = kend - i;
        ev.key_off = i;
        ev.value_off = vs;
        ev.value_raw_len = ve - vs;
        std::string_view v(raw + vs, ve - vs);
        if ((want_ & INI_KEEP_QUOTES) == 0) v = IniUnquote(v);
        ev.value = v.data();
        ev.value_len = v.size();
      }
    }
  }
  overflow_ = false;
  int rc = deliver(ev);
  len_ = 0;
  return rc;
}

int IniParser::feed(const char* data, size_t n) {
  if (stopped_ != 0) return stopped_;
  const char* p = data;
  const char* end = data + n;
  while (p < end) {
    if (pending_cr_) {
      pending_cr_ = false;
      bool crlf = *p == '\n';
      if (!eol_known_) {
        eol_known_ = true;
        eol_len_ = crlf ? 2 : 1;
      }
      if (crlf) ++p;
      int rc = end_line();
      if (rc != 0) return rc;
      continue;
    }
    const char* q = p;
    while (q < end && *q != '\n' && *q != '\r') ++q;
    int rc = append(p, size_t(q - p));
    if (rc != 0) return rc;
    if (q == end) break;
    if (*q == '\r') {
      pending_cr_ = true;
    } else {
      if (!eol_known_) {
        eol_known_ = true;
        eol_[0] = '\n';
        eol_len_ = 1;
      }
      rc = end_line();
      if (rc != 0) return rc;
    }
    p = q + 1;
  }
  return 0;
}

int IniParser::finish() {
  if (stopped_ != 0) return stopped_ == VX_FINISHED ? 0 : stopped_;
  int rc = 0;
  if (pending_cr_) {
    pending_cr_ = false;
    if (!eol_known_) {
      eol_known_ = true;
      eol_len_ = 1;
    }
    rc = end_line();
  } else if (len_ > 0 || overflow_) {
    rc = end_line();
  }
  if (rc == 0) {
    IniLineEvent ev{};
    ev.kind = INI_LINE_EOF;
    ev.raw = "";
    ++line_;
    rc = deliver(ev);
  }
  return rc == VX_FINISHED ? 0 : rc;
}

std::string_view IniUnquote(std::string_view v) {
  if (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back()) return v.substr(1, v.size() - 2);
  return v;
}

void IniLayout::learn(const IniLineEvent& ev) {
  if (ev.kind == INI_LINE_SECTION) {
    prefix.assign(ev.raw, ev.name_off);
    size_t e = ev.name_off + ev.section_len;
    suffix.assign(ev.raw + e, ev.raw_len - e);
  } else if (ev.kind == INI_LINE_KEY) {
    indent.assign(ev.raw, ev.key_off);
    size_t ke = ev.key_off + ev.key_len;
    separator.assign(ev.raw + ke, ev.value_off - ke);
    size_t ve = ev.value_off + ev.value_raw_len;
    trailer.assign(ev.raw + ve, ev.raw_len - ve);
    const char* v = ev.raw + ev.value_off;
    if (ev.value_raw_len >= 2 && IsQuote(v[0]) && v[0] == v[ev.value_raw_len - 1]) quote = v[0];
  }
}

void IniLayout::header(std::string& out, std::string_view name, std::string_view eol) const {
  out.append(prefix).append(name).append(suffix).append(eol);
}

// A value is quoted when the reader would otherwise change it: blanks at
// either end would be trimmed, and a value already enclosed in one pair of
// quotes would lose them. A single blank is quoted too (the pair protects
// it), which keeps every writable value readable as written.
void IniLayout::key_line(std::string& out, std::string_view key, std::string_view value,
                         std::string_view eol) const {
  out.append(indent).append(key).append(separator);
  bool q = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  if (value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back()) q = true;
  if (q) out.push_back(quote);
  out.append(value);
  if (q) out.push_back(quote);
  out.append(trailer).append(eol);
}

void IniLowerInto(std::string& out, std::string_view name) {
  out.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) out[i] = IniLower(name[i]);
}

bool IniNameEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (IniLower(a[i]) != IniLower(b[i])) return false;
  return true;
}

namespace {
bool HasLineBreak(const char* s) { return s != nullptr && strpbrk(s, "\r\n") != nullptr; }
}  // namespace

// A written line must read back as the same section, key and value: a line
// break would start a new line, and a key the parser would split, trim or
// take for a comment or header would come back as another key.
int IniCheckWrite(const char* section, const char* key, const char* value) {
  if (section == nullptr || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return VX_EINVAL;
  if (key != nullptr) {
    size_t n = strlen(key);
    if (strchr(key, '=') != nullptr) return VX_EINVAL;
    if (n > 0) {
      char f = key[0], l = key[n - 1];
      if (f == ' ' || f == '\t' || f == '\x1A' || f == ';' || f == '[' || l == ' ' || l == '\t') return VX_EINVAL;
    }
  }
  return VX_SUCCESS;
}

}  // namespace vxini
