// The INI line parser and the writer's layout.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxpr/vx_errno.h"
#include "vx_inifile_parse.h"

using namespace vxini;

namespace {

// An owned copy of one parse event, so that it can be checked after parsing ends.
struct Line {
  int kind;
  std::string section, key, value, raw;
  bool partial;
  uint64_t line;
};

struct Collected {
  std::vector<Line> lines;
  std::string eol;
};

// Key and value may be null and are stored as empty strings. The line ending is overwritten on
// each event, so the last one reported is kept.
int Collect(const IniLineEvent* ev, void* ctx) {
  auto* c = static_cast<Collected*>(ctx);
  c->lines.push_back({ev->kind, std::string(ev->section, ev->section_len),
                      ev->key ? std::string(ev->key, ev->key_len) : "",
                      ev->value ? std::string(ev->value, ev->value_len) : "", std::string(ev->raw, ev->raw_len),
                      ev->partial, ev->line});
  c->eol.assign(ev->eol, ev->eol_len);
  return 0;
}

// Feeds the text in chunks of `chunk` bytes (SIZE_MAX means one feed) and then calls finish; every
// call must return 0.
Collected Parse(const std::string& text, uint32_t want = INI_WANT_ALL, size_t chunk = SIZE_MAX) {
  Collected c;
  IniParser p(want, Collect, &c);
  for (size_t i = 0; i < text.size(); i += chunk) {
    size_t n = std::min(chunk, text.size() - i);
    EXPECT_EQ(p.feed(text.data() + i, n), 0);
  }
  EXPECT_EQ(p.finish(), 0);
  return c;
}

struct LineCase {
  const char* text;
  int kind;
  const char* section;  // after the line
  const char* key;
  const char* value;
};

TEST(IniParse, LineKinds) {
  const LineCase cases[] = {
      {"key = x", INI_LINE_KEY, "", "key", "x"},
      {"k=\"  x  \"", INI_LINE_KEY, "", "k", "  x  "},
      {"k=\"", INI_LINE_KEY, "", "k", "\""},
      {"k=''", INI_LINE_KEY, "", "k", ""},
      {"k='a\"", INI_LINE_KEY, "", "k", "'a\""},
      {"a=1 ; x", INI_LINE_KEY, "", "a", "1 ; x"},
      {"#x=1", INI_LINE_KEY, "", "#x", "1"},
      {" \t\x1A k \t= \t v w \t", INI_LINE_KEY, "", "k", "v w"},
      {"k=", INI_LINE_KEY, "", "k", ""},
      {"k=a=b", INI_LINE_KEY, "", "k", "a=b"},
      {"[a]b]", INI_LINE_SECTION, "a]b", "", ""},
      {"  [ S ] tail", INI_LINE_SECTION, " S ", "", ""},
      {"\x1A[s]", INI_LINE_SECTION, "s", "", ""},
      {"[]", INI_LINE_INVALID, "", "", ""},
      {"[abc", INI_LINE_INVALID, "", "", ""},
      {"no equals", INI_LINE_INVALID, "", "", ""},
      {"; comment=1", INI_LINE_BLANK, "", "", ""},
      {"   ", INI_LINE_BLANK, "", "", ""},
      {"", INI_LINE_BLANK, "", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    // The added "\n" makes exactly two events: the line itself, whose raw text excludes the
    // ending, then EOF.
    Collected c = Parse(std::string(tc.text) + "\n");
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].kind, tc.kind);
    EXPECT_EQ(c.lines[0].section, tc.section);
    EXPECT_EQ(c.lines[0].key, tc.key);
    EXPECT_EQ(c.lines[0].value, tc.value);
    EXPECT_EQ(c.lines[0].raw, tc.text);
    EXPECT_EQ(c.lines[1].kind, INI_LINE_EOF);
  }
}

TEST(IniParse, KeepQuotesForWriters) {
  // With INI_KEEP_QUOTES the quotes stay in the value, while the spaces outside them are still
  // trimmed.
  Collected c = Parse("k = \"x\" \n", INI_WANT_ALL | INI_KEEP_QUOTES);
  EXPECT_EQ(c.lines[0].value, "\"x\"");
}

TEST(IniParse, KeysBelongToTheLastHeaderAndReadersSeeOnlyTheirKinds) {
  Collected c = Parse("a=1\n[s]\n;c\nbad\nb=2", INI_WANT_READER);
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0].section, "");
  EXPECT_EQ(c.lines[1].kind, INI_LINE_SECTION);
  EXPECT_EQ(c.lines[2].section, "s");
  EXPECT_EQ(c.lines[2].key, "b");
  EXPECT_EQ(c.lines[2].line, 5u);
  EXPECT_EQ(c.lines[3].kind, INI_LINE_EOF);
}

// Line endings: the first one met is the file's; any mix splits lines; a
// chunk boundary between CR and LF changes nothing.
TEST(IniParse, LineEndingsAndChunking) {
  struct {
    const char* text;
    const char* eol;
    size_t lines;
  } cases[] = {
      {"a=1\r\nb=2\nc=3\rd=4", "\r\n", 4}, {"a=1\nb=2\r\n", "\n", 2}, {"a=1\rb=2\r\n", "\r", 2},
      {"a=1", "\r\n", 1},                  {"a=1\r", "\r", 1},         {"\r\n\r\n", "\r\n", 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    Collected whole = Parse(tc.text);
    EXPECT_EQ(whole.eol, tc.eol);
    // The added 1 is the EOF event.
    EXPECT_EQ(whole.lines.size(), tc.lines + 1);
    // Chunks of 1 to 3 bytes split CR from LF, and the results must match a single feed.
    for (size_t chunk : {size_t(1), size_t(2), size_t(3)}) {
      Collected part = Parse(tc.text, INI_WANT_ALL, chunk);
      ASSERT_EQ(part.lines.size(), whole.lines.size());
      for (size_t i = 0; i < part.lines.size(); ++i) EXPECT_EQ(part.lines[i].raw, whole.lines[i].raw);
      EXPECT_EQ(part.eol, whole.eol);
    }
  }
}

// A line that fits the largest buffer is parsed; one byte more makes it an
// invalid line whose pieces, joined, are the line byte for byte.
TEST(IniParse, LongLines) {
  // Exactly INI_LINE_MAX bytes: the longest line that still parses as a key.
  std::string fits = "k=" + std::string(INI_LINE_MAX - 2, 'v');
  Collected c = Parse(fits + "\nnext=1\n");
  ASSERT_EQ(c.lines[0].kind, INI_LINE_KEY);
  EXPECT_EQ(c.lines[0].value.size(), INI_LINE_MAX - 2);

  std::string big = "k=" + std::string(3 * INI_LINE_MAX + 17, 'v');
  for (size_t chunk : {size_t(4096), size_t(SIZE_MAX)}) {
    c = Parse(big + "\r\nnext=1\r\n", INI_WANT_ALL, chunk);
    std::string joined;
    size_t i = 0;
    for (; c.lines[i].partial; ++i) {
      EXPECT_EQ(c.lines[i].kind, INI_LINE_INVALID);
      joined += c.lines[i].raw;
    }
    EXPECT_EQ(c.lines[i].kind, INI_LINE_INVALID);
    joined += c.lines[i].raw;
    EXPECT_EQ(joined, big);
    EXPECT_EQ(c.lines[i + 1].key, "next");
    EXPECT_EQ(c.lines[i + 1].line, 2u);
  }
}

// Stops with VX_FINISHED on the second event if it is a key, or fails it otherwise; n shows that
// no event follows the stop.
int StopAtSecond(const IniLineEvent* ev, void* ctx) {
  int* n = static_cast<int*>(ctx);
  return ++*n == 2 ? (ev->kind == INI_LINE_KEY ? VX_FINISHED : VX_EIO) : 0;
}

int FailAtFirst(const IniLineEvent*, void*) { return VX_EIO; }

TEST(IniParse, ConsumerStops) {
  int n = 0;
  IniParser p(INI_WANT_ALL, StopAtSecond, &n);
  EXPECT_EQ(p.feed("a=1\nb=2\nc=3\n", 12), VX_FINISHED);
  // Finishing after a VX_FINISHED stop reports no error.
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(n, 2);

  IniParser q(INI_WANT_ALL, FailAtFirst, nullptr);
  EXPECT_EQ(q.feed("a=1\n", 4), VX_EIO);
  // A consumer's error is kept and returned again by finish.
  EXPECT_EQ(q.finish(), VX_EIO);
}

struct LayoutCtx {
  IniLayout layout;
};

int Learn(const IniLineEvent* ev, void* ctx) {
  static_cast<LayoutCtx*>(ctx)->layout.learn(*ev);
  return 0;
}

TEST(IniLayout, DefaultsAndLearnt) {
  IniLayout d;
  std::string out;
  // The default layout writes the header without indent and the key with a two-space indent and no
  // spaces around '='.
  d.header(out, "SEC", "\r\n");
  d.key_line(out, "key", "value", "\r\n");
  EXPECT_EQ(out, "[SEC]\r\n  key=value\r\n");

  LayoutCtx c;
  IniParser p(INI_WANT_ALL | INI_KEEP_QUOTES, Learn, &c);
  // The learnt layout copies the header's tab and its "  ;h" tail, and the key line's indent,
  // spacing and trailing " \t".
  std::string text = "\t[x]  ;h\n k =  'q' \t\n";
  p.feed(text.data(), text.size());
  p.finish();
  out.clear();
  c.layout.header(out, "n", "\n");
  // Values with outer spaces or outer quotes are wrapped in the learnt single quotes, so reading
  // them back returns them unchanged; a plain value stays bare.
  c.layout.key_line(out, "z", "  padded", "\n");
  c.layout.key_line(out, "y", "plain", "\n");
  c.layout.key_line(out, "w", "'quoted'", "\n");
  c.layout.key_line(out, "v", " ", "\n");
  EXPECT_EQ(out,
            "\t[n]  ;h\n"
            " z =  '  padded' \t\n"
            " y =  plain \t\n"
            " w =  ''quoted'' \t\n"
            " v =  ' ' \t\n");
}

}  // namespace
