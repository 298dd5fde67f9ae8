// Windows-1252 differs from ISO 8859-1 only in 0x80..0x9F; one table of those
// 32 code points does both directions.
#include "vcl/texto1252.h"

#include <cstdint>

namespace vcl {

namespace {

// Code points of 0x80..0x9F; the undefined bytes keep their own number.
constexpr char32_t kFaixa80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AcrescentaUtf8(std::string& saida, char32_t c) {
  if (c < 0x80) {
    saida += static_cast<char>(c);
  } else if (c < 0x800) {
    saida += static_cast<char>(0xC0 | (c >> 6));
    saida += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    saida += static_cast<char>(0xE0 | (c >> 12));
    saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char ByteDe(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kFaixa80[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string Utf8De1252(std::string_view texto1252) {
  std::string saida;
  saida.reserve(texto1252.size() * 2);
  for (char ch : texto1252) {
    auto b = static_cast<unsigned char>(ch);
    AcrescentaUtf8(saida, b >= 0x80 && b < 0xA0 ? kFaixa80[b - 0x80] : b);
  }
  return saida;
}

std::string Cp1252DeUtf8(std::string_view textoUtf8) {
  std::string saida;
  saida.reserve(textoUtf8.size());
  size_t i = 0;
  while (i < textoUtf8.size()) {
    auto b = static_cast<unsigned char>(textoUtf8[i]);
    int extras = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // A lead byte that is not one, or a sequence cut short by the end.
    if (extras < 0 || i + static_cast<size_t>(extras) >= textoUtf8.size()) {
      saida += '?';
      ++i;
      continue;
    }
    char32_t c = extras == 0 ? b : b & (0x3F >> extras);
    bool valido = true;
    for (int k = 1; k <= extras; ++k) {
      auto cont = static_cast<unsigned char>(textoUtf8[i + k]);
      if ((cont & 0xC0) != 0x80) {
        valido = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    if (!valido || (extras > 0 && c < 0x80)) {  // overlong forms hide ASCII (even NUL)
      saida += '?';
      ++i;
      continue;
    }
    saida += ByteDe(c);
    i += extras + 1;
  }
  return saida;
}

}  // namespace vcl
