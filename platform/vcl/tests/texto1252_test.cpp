// Windows-1252 to UTF-8 and back.
#include <gtest/gtest.h>

#include "vcl/texto1252.h"

namespace vcl {
namespace {

// Every row is checked in both directions, so each pair must round-trip exactly. The
// undefined-byte row expects a two-byte UTF-8 result that converts back to the same single byte.
// The empty row expects empty output both ways.
TEST(Texto1252, ConvertsBothWays) {
  struct Caso {
    const char* rotulo;
    std::string cp1252, utf8;
  } casos[] = {
      {"ASCII", "Empresa", "Empresa"},
      {"Latin-1 half", "C\xF3" "digo N\xE3o ATEN\xC7\xC3O", "C\xC3\xB3" "digo N\xC3\xA3o ATEN\xC3\x87\xC3\x83O"},
      {"0x80 range", "\x80\x93\x9F", "\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8"},
      {"undefined byte", "\x81", "\xC2\x81"},
      {"empty", "", ""},
  };
  for (auto& c : casos) {
    EXPECT_EQ(Utf8De1252(c.cp1252), c.utf8) << c.rotulo;
    EXPECT_EQ(Cp1252DeUtf8(c.utf8), c.cp1252) << c.rotulo;
  }
}

// Each rejected sequence becomes '?' and the byte that ended it is kept. "bad continuation" keeps
// '(' and "stray continuation" keeps 'x'. The overlong two-byte form yields two '?' because each
// of its bytes is rejected on its own.
TEST(Texto1252, UnrepresentableOrMalformedUtf8BecomesQuestionMark) {
  struct Caso {
    const char* rotulo;
    std::string utf8, cp1252;
  } casos[] = {
      {"CJK", "a\xE4\xB8\xAD" "b", "a?b"},
      {"4-byte", "\xF0\x9F\x98\x80", "?"},
      {"cut short", "ab\xC3", "ab?"},
      {"bad continuation", "\xC3(", "?("},
      {"overlong NUL", std::string("\xC0\x80", 2), "??"},
      {"stray continuation", "\x80x", "?x"},
  };
  for (auto& c : casos) EXPECT_EQ(Cp1252DeUtf8(c.utf8), c.cp1252) << c.rotulo;
}

}  // namespace
}  // namespace vcl
