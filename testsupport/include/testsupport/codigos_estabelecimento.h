// The establishment codes both deliverables must judge alike: the module
// refuses, when it registers a company, a code that cannot travel in the
// host's form body as it stands, and the plug-in must never store one. The
// two share no code, so each states the rule once and tests it against this
// one table.
#ifndef TESTSUPPORT_CODIGOS_ESTABELECIMENTO_H
#define TESTSUPPORT_CODIGOS_ESTABELECIMENTO_H

#include <string_view>

namespace testsupport {

struct CodigoEstabelecimentoCaso {
  const char* rotulo;
  std::string_view codigo;  // Windows-1252 bytes; may hold a NUL
  bool valido;
};

// Every code here has at most 15 bytes, the most the module keeps, and
// none holds ';' or begins or ends with a byte up to the blank, so each but
// the empty one and the one holding a NUL can also travel unchanged as the
// code field of an import entry.
inline constexpr CodigoEstabelecimentoCaso kCodigosEstabelecimento[] = {
    {"letters and digits", "ABC123xyz", true},
    {"empty", "", true},
    {"blank inside", "AB CD", true},
    {"punctuation the body carries", "-_.:/=?!@#$*()", true},
    {"quotes, brackets, tilde", "\"'[]{}<>|\\^`~", true},
    {"ampersand ends the form field", "AB&C", false},
    {"comma ends the item", "AB,C", false},
    {"percent starts an escape", "50%", false},
    {"plus reads as a blank", "A+B", false},
    {"C cedilla (0xC7)", "\xC7" "A", false},
    {"0x80", "A\x80", false},
    {"0xFF", "\xFF", false},
    {"DEL (0x7F)", "A\x7F", false},
    {"line feed", "A\nB", false},
    {"carriage return", "A\rB", false},
    {"tab", "A\tB", false},
    {"0x1F", "A\x1F" "B", false},
    {"NUL inside", std::string_view("A\0B", 3), false},
};

}  // namespace testsupport

#endif
