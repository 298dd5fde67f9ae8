// The public INI operations, run against both implementations: they must
// give the same answers and leave the same bytes on disk.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vx_inifile_impl.h"
#include "vx_inifile_test_util.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_inifile.h"

using namespace initest;

namespace {

class IniApi : public ::testing::TestWithParam<int> {
 protected:
  // Selects the implementation under test (1 or 2) for the whole process through the empty path;
  // the assert stops a test that would otherwise run against whichever implementation was active
  // before.
  void SetUp() override { ASSERT_EQ(VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, GetParam()), 0); }
  // The choice outlives the test, so it is always put back to implementation 2, whatever the
  // parameter was.
  void TearDown() override { VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 2); }

  // Reads one value with "DEF" as the default unless another is given. The check confirms that the
  // returned count is the string length, without the terminating NUL.
  std::string Get(const char* sec, const char* key, const std::string& f, const char* def = "DEF") {
    char buf[256];
    uint32_t n = VX_InifileGetString(sec, key, def, buf, sizeof buf, f.c_str());
    EXPECT_EQ(n, strlen(buf));
    return std::string(buf, n);
  }
  // Rewrites through the service and returns the file's new bytes.
  std::string AfterWrite(const std::string& before, const char* sec, const char* key, const char* value) {
    // Every call reuses "w.ini", so each case starts from its own `before` bytes, not from the
    // previous case's result.
    std::string f = dir_.Em("w.ini");
    WriteFile(f, before);
    // The write calls return nonzero on success and 0 on refusal.
    EXPECT_NE(VX_InifileWriteString(sec, key, value, f.c_str()), 0);
    return ReadFile(f);
  }
  // True for implementation 2; the tests use it only where the two implementations are expected to
  // differ.
  bool cached() const { return GetParam() == 2; }

  testsupport::DirTemp dir_{"vx_inifile"};
};

TEST_P(IniApi, ImplementationNumber) { EXPECT_EQ(vxini::IniOpsCurrent()->number, GetParam()); }

TEST_P(IniApi, ReadValues) {
  std::string f = dir_.Em("r.ini");
  // CRLF text holding a key before any header, padded and quoted values, a lone quote, empty
  // single quotes, a '#' key, a ';' inside a value, a header containing ']', two invalid headers,
  // and [sec] repeated.
  WriteFile(f,
            "top=1\r\n[sec]\r\n  a = x\r\nq=\"  x  \"\r\nlone=\"\r\nempty=''\r\n#x=1\r\nc=1 ; x\r\n"
            "[a]b]\r\nk=v\r\n[]\r\n[abc\r\n[sec]\r\na=second\r\n");
  // Section and key names match without regard to case, and the spaces around the key and the
  // value are dropped.
  EXPECT_EQ(Get("SEC", "A", f), "x");
  EXPECT_EQ(Get("sec", "q", f), "  x  ");
  EXPECT_EQ(Get("sec", "lone", f), "\"");
  EXPECT_EQ(Get("sec", "empty", f), "");
  // '#' does not start a comment here: "#x" is an ordinary key.
  EXPECT_EQ(Get("sec", "#x", f), "1");
  EXPECT_EQ(Get("sec", "c", f), "1 ; x");
  // The header's name runs to the last ']', giving "a]b".
  EXPECT_EQ(Get("a]b", "k", f), "v");
  // The empty section name addresses keys that stand before the first header.
  EXPECT_EQ(Get("", "top", f), "1");
  EXPECT_EQ(Get("sec", "missing", f), "DEF");
  EXPECT_EQ(Get("nosec", "a", f), "DEF");
  // A null default reads as the empty string.
  EXPECT_EQ(Get("sec", "missing", f, nullptr), "");
  EXPECT_EQ(Get("sec", "a", dir_.Em("none.ini")), "DEF");

  char buf[8] = "zzzzzzz";
  EXPECT_EQ(VX_InifileGetString("sec", "a", "d", buf, 0, f.c_str()), 0u);
  EXPECT_EQ(buf[0], 'z');  // size 0 touches nothing
  // Size 1 leaves room only for the NUL, so the count is 0 and the value is dropped.
  EXPECT_EQ(VX_InifileGetString("sec", "a", "d", buf, 1, f.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  // Truncation keeps size-1 bytes: "  x  " in 4 bytes gives "  x", count 3.
  EXPECT_EQ(VX_InifileGetString("sec", "q", "d", buf, 4, f.c_str()), 3u);
  EXPECT_STREQ(buf, "  x");
  // The default is truncated the same way: "default" becomes "def".
  EXPECT_EQ(VX_InifileGetString("sec", "missing", "default", buf, 4, f.c_str()), 3u);
  EXPECT_STREQ(buf, "def");

  char p[16];
  // The param call reads a key from the top level, before any header.
  EXPECT_EQ(VX_InifileReadParamString("top", "d", p, sizeof p, f.c_str()), 1u);
  EXPECT_STREQ(p, "1");
}

TEST_P(IniApi, Lists) {
  std::string f = dir_.Em("l.ini");
  // [zeta] repeats [Zeta] in another case; "p" stands before any header and forms no section.
  WriteFile(f, "p=0\n[Zeta]\nb=1\nA=2\nb=3\n[alpha]\n[Mid]\n[zeta]\nc=4\n");
  char buf[64];
  // Null section and key ask for the section names as NUL-separated strings.
  uint32_t n = VX_InifileGetString(nullptr, nullptr, "d", buf, sizeof buf, f.c_str());
  // The cached list is in case-insensitive alphabetical order; the direct one follows the file and
  // drops the repeated header.
  std::vector<std::string> want = cached() ? std::vector<std::string>{"alpha", "Mid", "Zeta"}
                                           : std::vector<std::string>{"Zeta", "alpha", "Mid"};
  EXPECT_EQ(SplitList(buf, n), want);
  // A second NUL follows the last name's own NUL and closes the list.
  EXPECT_EQ(buf[n], '\0');
  // "alpha\0" + "Mid\0" + "Zeta\0" = 6 + 4 + 5 = 15 bytes.
  EXPECT_EQ(n, 15u);

  n = VX_InifileGetString("ZETA", nullptr, "d", buf, sizeof buf, f.c_str());
  // The direct reader also lists keys under a repeated header; the cache
  // keeps the first occurrence of a section only.
  std::vector<std::string> keys = cached() ? std::vector<std::string>{"A", "b"}
                                           : std::vector<std::string>{"b", "A", "c"};
  EXPECT_EQ(SplitList(buf, n), keys);

  // Exactly fitting: 15 bytes of names and the final NUL.
  EXPECT_EQ(VX_InifileGetString(nullptr, nullptr, "d", buf, 16, f.c_str()), 15u);
  // The 'z' fill shows that the refused call below wrote the NUL itself.
  memset(buf, 'z', sizeof buf);
  // One byte short of the whole list: nothing partial is returned, only an empty string with count
  // 0.
  EXPECT_EQ(VX_InifileGetString(nullptr, nullptr, "d", buf, 15, f.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');

  EXPECT_EQ(VX_InifileGetString("none", nullptr, "d", buf, sizeof buf, f.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(VX_InifileGetString(nullptr, nullptr, "d", buf, sizeof buf, dir_.Em("none.ini").c_str()), 0u);
}

TEST_P(IniApi, CreatesNewFile) {
  std::string f = dir_.Em("new.ini");
  // A new file gets the default layout: CRLF endings and keys indented by two spaces.
  ASSERT_NE(VX_InifileWriteString("SEC", "key", "value", f.c_str()), 0);
  EXPECT_EQ(ReadFile(f), "[SEC]\r\n  key=value\r\n");
  std::string p = dir_.Em("param.ini");
  ASSERT_NE(VX_InifileWriteParamString("k", "v", p.c_str()), 0);
  EXPECT_EQ(ReadFile(p), "  k=v\r\n");
  // Removing from a missing file counts as success and does not create it.
  EXPECT_NE(VX_InifileRemoveKey("s", "k", dir_.Em("gone.ini").c_str()), 0);
  EXPECT_FALSE(Exists(dir_.Em("gone.ini")));
}

// One rewrite scenario. A null key removes the whole section, and a null value removes only the
// key.
struct WriteCase {
  const char* name;
  const char* before;
  const char* sec;
  const char* key;
  const char* value;
  const char* after;
};

TEST_P(IniApi, WriteLayout) {
  // The second case mixes LF and CRLF. The file's first ending (LF) is used for every line
  // written, and the new key copies the indent and spacing of the existing key line. Inputs that
  // lack a final line ending get one.
  const WriteCase cases[] = {
      {"replace keeps writer's case", "[sec]\r\na=1\r\n", "SEC", "A", "2", "[sec]\r\nA=2\r\n"},
      {"insert before next header, LF, learnt layout", "; top\n[a]\n\tx = 1 \t\r\n; tail\n\n[b]\ny=2",
       "A", "z", "3", "; top\n[a]\n\tx = 1 \t\n; tail\n\n\tz = 3 \t\n[b]\ny=2\n"},
      {"append to last section", "[a]\nx=1\n[b]\ny = 2", "b", "z", "3", "[a]\nx=1\n[b]\ny = 2\nz = 3\n"},
      {"new section at end, learnt header", "  [a] ;x\r\nx=1\r\n", "b", "k", "v",
       "  [a] ;x\r\nx=1\r\n  [b] ;x\r\nk=v\r\n"},
      {"invalid lines copied", "[]\n[abc\njunk\n[a]b]\nk=1\n", "a]b", "k", "2", "[]\n[abc\njunk\n[a]b]\nk=2\n"},
      {"quotes kept where needed", "[s]\nk='x'\n", "s", "k", " y ", "[s]\nk=' y '\n"},
      {"param goes before first header", ";c\n[s]\nk=1\n", "", "p", "v", ";c\n  p=v\n[s]\nk=1\n"},
      {"remove key", "[s]\na=1\nb=2\n", "s", "a", nullptr, "[s]\nb=2\n"},
      {"remove section keeps its comments", "[a]\nx=1\n; keep\ny=2\n[b]\nz=3\n", "a", nullptr, nullptr,
       "; keep\n[b]\nz=3\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(AfterWrite(tc.before, tc.sec, tc.key, tc.value), tc.after);
  }
}

TEST_P(IniApi, DuplicatesAndRepeatedSections) {
  std::string f = dir_.Em("d.ini");
  // [S] repeats [s] in another case, and [s] holds k twice.
  WriteFile(f, "[s]\nk=1\nk=2\n[t]\nx=1\n[S]\nk=3\nm=4\n");
  // The first of the duplicate keys wins.
  EXPECT_EQ(Get("s", "k", f), "1");
  // The direct reader finds keys under any header of the name; the cache
  // keeps the first occurrence only.
  EXPECT_EQ(Get("s", "m", f), cached() ? "DEF" : "4");
  ASSERT_NE(VX_InifileWriteString("s", "k", "9", f.c_str()), 0);
  // The cached rewrite drops the whole repeated [S]. The direct one removes every other k of the
  // section, including the one under [S], and keeps m.
  EXPECT_EQ(ReadFile(f), cached() ? "[s]\nk=9\n[t]\nx=1\n" : "[s]\nk=9\n[t]\nx=1\n[S]\nm=4\n");
  EXPECT_EQ(Get("t", "x", f), "1");
}

TEST_P(IniApi, LongLineCopiedThrough) {
  std::string f = dir_.Em("long.ini");
  // Far longer than any line the parser accepts: it is never read as a key, yet a rewrite copies
  // it byte for byte.
  std::string big = "huge=" + std::string(30000, 'x');
  WriteFile(f, "[s]\r\n" + big + "\r\nk=1\r\n");
  EXPECT_EQ(Get("s", "huge", f), "DEF");
  EXPECT_EQ(Get("s", "k", f), "1");
  ASSERT_NE(VX_InifileWriteString("s", "k", "2", f.c_str()), 0);
  EXPECT_EQ(ReadFile(f), "[s]\r\n" + big + "\r\nk=2\r\n");
}

TEST_P(IniApi, Integers) {
  std::string f = dir_.Em("i.ini");
  struct {
    const char* text;
    int32_t want;
  } cases[] = {{"12", 12},           {"-5", -5},         {"+7", 7},  {"x", -1},         {"", -1},
               {"1 2", -1},          {"2147483647", INT_MAX}, {"2147483648", -1}, {"-2147483648", INT_MIN},
               {"-", -1},            {"99999999999999999999", -1}};
  std::string text = "[n]\n";
  for (size_t i = 0; i < std::size(cases); ++i) text += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
  WriteFile(f, text);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(VX_InifileGetInt("n", ("k" + std::to_string(i)).c_str(), -1, f.c_str()), cases[i].want);
  }
  // INT_MIN round-trips and is stored as its plain decimal text.
  ASSERT_NE(VX_InifileWriteInt("n", "w", INT_MIN, f.c_str()), 0);
  EXPECT_EQ(VX_InifileGetInt("n", "w", 0, f.c_str()), INT_MIN);
  EXPECT_EQ(Get("n", "w", f), "-2147483648");
}

// Arguments that would corrupt the file's structure are refused, and the
// file is left as it was.
TEST_P(IniApi, UnsafeWritesRefused) {
  std::string f = dir_.Em("u.ini");
  WriteFile(f, "[s]\nk=1\n");
  // A line break in the value, '=' in the key, a header-like key, CR in the section name, a null
  // section and a null file name are each refused.
  EXPECT_EQ(VX_InifileWriteString("s", "k", "a\nb", f.c_str()), 0);
  EXPECT_EQ(VX_InifileWriteString("s", "k=x", "1", f.c_str()), 0);
  EXPECT_EQ(VX_InifileWriteString("s", "[x]", "1", f.c_str()), 0);
  EXPECT_EQ(VX_InifileWriteString("s\r", "k", "1", f.c_str()), 0);
  EXPECT_EQ(VX_InifileWriteString(nullptr, "k", "1", f.c_str()), 0);
  EXPECT_EQ(VX_InifileWriteString("s", "k", "1", nullptr), 0);
  EXPECT_EQ(ReadFile(f), "[s]\nk=1\n");
  EXPECT_EQ(Get("s", "k", f), "1");
}

TEST_P(IniApi, FileNamesIgnoreCase) {
  std::string d = dir_.Em("config/norvask");
  ASSERT_EQ(system(("mkdir -p " + d).c_str()), 0);
  std::string real = d + "/norvask.ini";
  WriteFile(real, "[Geral]\nCodigoEstabelecimento=1\n");
  // Both the directory and the file name differ only in case from the file on disk.
  std::string other = dir_.Em("config/NORVASK/Norvask.INI");
  EXPECT_EQ(Get("geral", "codigoestabelecimento", other), "1");
  ASSERT_NE(VX_InifileWriteString("GERAL", "CodigoEstabelecimento", "22", other.c_str()), 0);
  EXPECT_EQ(ReadFile(real), "[Geral]\nCodigoEstabelecimento=22\n");
  // The write goes to the existing file; no file is created under the other spelling.
  EXPECT_FALSE(Exists(other));
}

TEST_P(IniApi, Options) {
  const vxini::IniOps* ops = vxini::IniOpsCurrent();
  EXPECT_EQ(VX_InifileConfigurePath("", 1, 7), VX_EINVAL);
  EXPECT_EQ(VX_InifileConfigurePath("", 3, 1), VX_EINVAL);
  // The implementation can be chosen only through the empty path, and only as 1 or 2.
  EXPECT_EQ(VX_InifileConfigurePath("x", VX_INIOPT_IMPLEMENTATION, 1), VX_EINVAL);
  EXPECT_EQ(VX_InifileConfigurePath("", VX_INIOPT_IMPLEMENTATION, 3), VX_EINVAL);
  // 255 removes an option entry; both implementations accept it, and deferred then reads OFF.
  EXPECT_EQ(VX_InifileConfigurePath("", VX_INIOPT_DEFERRED, 255), 0);
  EXPECT_EQ(VX_InifileConfigureCodecV1("", 1, nullptr), VX_EINVAL);
  EXPECT_EQ(ops->get_option("", VX_INIOPT_DEFERRED), VX_INIOPT_OFF);
  // The direct implementation answers this flush call with 0, while the cache refuses it.
  EXPECT_EQ(ops->flush("x", 8), cached() ? VX_EINVAL : 0);
  // The direct implementation refuses to turn deferred writing on, options for a named file, and
  // codecs, yet it accepts the 255 reset.
  if (!cached()) {
    EXPECT_EQ(VX_InifileConfigurePath("", VX_INIOPT_DEFERRED, 2), VX_EINVAL);
    EXPECT_EQ(VX_InifileConfigurePath("f", VX_INIOPT_DEFERRED, 1), VX_EINVAL);
    EXPECT_EQ(VX_InifileConfigurePath("", VX_INIOPT_CHANGECHECK, 255), 0);
    EXPECT_EQ(ops->get_option("", VX_INIOPT_CHANGECHECK), VX_EINVAL);
    IniCodec codec{};
    EXPECT_EQ(VX_InifileConfigureCodecV1("", 0, &codec), VX_EINVAL);
  }
}

// Each test runs once per implementation, named Direct (1) and Cached (2).
INSTANTIATE_TEST_SUITE_P(Both, IniApi, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Direct" : "Cached"; });

}  // namespace
