// The rule for an establishment code that the module can use.
//
// The module writes the code into every host message as it stands, inside
// a form body that it does not escape, and refuses a company whose code
// holds a byte that would end the item (','), the form field ('&'), start an
// escape ('%') or read as a blank ('+'), a control byte or a byte of 0x7F and
// above. Its rule is stated in the module; the plug-in states it again here,
// once, for the import and the form's code box, and both sides test it with
// the same table of codes.
#include "info.h"

bool CaractereCodigoEstabelecimento(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F && c != ',' && c != '&' && c != '%' && c != '+';
}

bool CodigoEstabelecimentoValido(std::string_view codigo) {
  for (const char c : codigo)
    if (!CaractereCodigoEstabelecimento(c)) return false;
  return true;
}
