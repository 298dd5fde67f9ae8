// Console output: Windows-1252 text written out in UTF-8.
#include "basico/console.h"

#include <iconv.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// UTF-8 of the bytes 0x80 to 0xFF, worked out once with iconv. Without the
// converter the bytes are read as Latin-1, which Windows-1252 extends.
using Tabela = std::array<std::string, 128>;

// Concurrent first callers wait on call_once, so the table is built once per process and only read
// afterwards.
const Tabela& TabelaAlta() {
  static Tabela t;
  static std::once_flag uma;
  std::call_once(uma, [] {
    // The first pass fills each entry with the two-byte UTF-8 of code point b, which is the
    // Latin-1 reading. For example, 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::string& s = t[b - 0x80];
      s.push_back(static_cast<char>(0xC0 | (b >> 6)));
      s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    // When the converter cannot be opened, the Latin-1 entries from the first pass stay in the
    // table.
    if (cd == reinterpret_cast<iconv_t>(-1)) return;  // NOLINT(performance-no-int-to-ptr): iconv's failure value
    for (int b = 0x80; b <= 0xFF; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* pin = &in;
      char* pout = out;
      size_t nin = 1, nout = sizeof out;
      // Resetting the conversion state before each byte keeps one failed byte from affecting the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // An entry is replaced only when the single byte was fully consumed. A byte the converter
      // rejects becomes "?", overwriting its Latin-1 fallback.
      if (iconv(cd, &pin, &nin, &pout, &nout) != static_cast<size_t>(-1) && nin == 0) {
        t[b - 0x80].assign(out, sizeof out - nout);
      } else {
        t[b - 0x80] = "?";
      }
    }
    iconv_close(cd);
  });
  return t;
}

}  // namespace

std::string console_utf8(std::string_view texto) {
  const Tabela& t = TabelaAlta();
  std::string out;
  out.reserve(texto.size() + texto.size() / 4);
  for (char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out += t[b - 0x80];
    }
  }
  return out;
}

void console_printf(const char* formato, ...) {
  va_list ap, copia;
  va_start(ap, formato);
  va_copy(copia, ap);
  // The length is measured on a copy of the va_list, because a va_list cannot be reused once
  // vsnprintf has consumed it.
  const int n = std::vsnprintf(nullptr, 0, formato, copia);
  va_end(copia);
  // An empty result or a format error (n <= 0) writes nothing, but stdout is still flushed.
  if (n > 0) {
    std::string texto(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(texto.data(), texto.size(), formato, ap);
    texto.resize(static_cast<size_t>(n));
    const std::string utf8 = console_utf8(texto);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  }
  va_end(ap);
  std::fflush(stdout);
}
