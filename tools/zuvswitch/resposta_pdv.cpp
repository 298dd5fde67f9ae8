// Decoding of the module's answers.
#include "resposta_pdv.h"

#include <iconv.h>

#include <array>
#include <cstdarg>
#include <cstdio>

namespace {

// The 2-byte routing number that precedes the header in every answer read from the queue.
constexpr size_t kRota = 2;
constexpr size_t kCabecalho = 30;

// UTF-8 forms of the Windows-1252 bytes 0x80-0xFF, made once with iconv;
// an empty entry means the byte has no character and is escaped.
const std::array<std::string, 128>& TabelaCp1252() {
  // Built once, on the first call. If iconv_open fails every entry stays empty, and every byte
  // from 0x80 up is then escaped.
  static const std::array<std::string, 128> tabela = [] {
    std::array<std::string, 128> t;
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int b = 0x80; b <= 0xFF; ++b) {
      char in[1] = {static_cast<char>(b)};
      char out[8];
      char* pin = in;
      char* pout = out;
      size_t nin = 1, nout = sizeof out;
      // Resets the conversion state, so that each byte is converted on its own.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // An entry is kept only when the byte converted completely. Bytes with no character, such as
      // 0x81 in the test, leave an empty entry.
      if (iconv(cd, &pin, &nin, &pout, &nout) != static_cast<size_t>(-1) && nin == 0)
        t[b - 0x80].assign(out, static_cast<size_t>(pout - out));
    }
    iconv_close(cd);
    return t;
  }();
  return tabela;
}

// Little-endian, matching Poe16 on the request side.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string Campo(const uint8_t* p, size_t n) {
  return "\"" + TextoVisivel(p, n) + "\"";
}

// The format attribute lets the compiler check the arguments. The 512-byte buffer cuts longer
// lines, which is why field texts are appended with += instead of going through Linha.
void Linha(std::string* out, const char* formato, ...) __attribute__((format(printf, 2, 3)));
void Linha(std::string* out, const char* formato, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(buf, sizeof buf, formato, ap);
  va_end(ap);
  *out += buf;
}

}  // namespace

// Trailing NULs are trimmed before anything else, so 'S5' followed by 83 NULs shows as "S5". High
// bytes with a table entry are converted first. Bytes below 0x20, '"', '\', 0x7F and unmapped high
// bytes become \xNN.
std::string TextoVisivel(const uint8_t* dados, size_t n) {
  while (n > 0 && dados[n - 1] == 0) --n;
  const auto& tabela = TabelaCp1252();
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = dados[i];
    if (c >= 0x80 && !tabela[c - 0x80].empty()) {
      s += tabela[c - 0x80];
    } else if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
      char e[8];
      snprintf(e, sizeof e, "\\x%02X", c);
      s += e;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

// Appends to *saida without clearing it. Every path ends with an END line.
int DecodificaRespostaPdv(const uint8_t* dados, size_t n, std::string* saida) {
  std::string& out = *saida;
  int ruins = 0;
  // Fewer than 32 bytes cannot hold the route and the header, so a 31-byte answer gives one BAD
  // line and returns 1.
  if (n < kRota + kCabecalho) {
    Linha(&out, "BAD answer of %zu bytes: shorter than route and header (%zu)\n", n, kRota + kCabecalho);
    Linha(&out, "END fields=0 bad=1\n");
    return 1;
  }
  const uint8_t* h = dados + kRota;
  const size_t datalen = Le16(h + 28);
  Linha(&out,
        "ANSWER route=%u size=%zu fmt=0x%04X code=%u trn=%u term=%s chan=%s seq=%u w16=%u w18=%u "
        "emp=%s datalen=%zu\n",
        Le16(dados), n - kRota, Le16(h), h[2], h[3], Campo(h + 4, 8).c_str(), Campo(h + 12, 3).c_str(),
        h[15], Le16(h + 16), Le16(h + 18), Campo(h + 20, 8).c_str(), datalen);
  const uint8_t* p = h + kCabecalho;
  size_t resto = n - kRota - kCabecalho;
  // If datalen claims more than arrived, the fields are still read over the bytes actually
  // received. If datalen claims less, the extra bytes are reported and left unread.
  if (datalen > resto) {
    Linha(&out, "BAD data length %zu beyond the %zu bytes received\n", datalen, resto);
    ++ruins;
  } else if (datalen < resto) {
    Linha(&out, "BAD %zu bytes after the data area\n", resto - datalen);
    ++ruins;
    resto = datalen;
  }
  int campos = 0;
  while (resto > 0) {
    // The offset within the data area, used only in BAD messages.
    const size_t pos = static_cast<size_t>(p - (h + kCabecalho));
    const size_t len = p[0];
    if (len == 1 && resto >= 2 && p[1] == 'X') {
      // Long form: [1]['X'][length][type][data], length counting the type.
      if (resto < 5) {
        Linha(&out, "BAD long field at %zu cut short (%zu bytes left)\n", pos, resto);
        ++ruins;
        break;
      }
      const size_t l = Le16(p + 2);
      // l counts the type byte, so 0 is invalid. The 4-byte prefix plus l must fit:
      // {1,'X',0xFF,0,'Q','a'} has l=255 and resto=6, so the field is reported with 2 bytes left.
      if (l == 0 || 4 + l > resto) {
        Linha(&out, "BAD long field at %zu: length %zu with %zu bytes left\n", pos, l, resto - 4);
        ++ruins;
        break;
      }
      const uint8_t tipo = p[4];
      // The reported len leaves out the type byte.
      Linha(&out, "FIELD type=%s long len=%zu text=", TextoVisivel(&tipo, 1).c_str(), l - 1);
      out += Campo(p + 5, l - 1) + "\n";
      p += 4 + l;
      resto -= 4 + l;
    } else {
      // A zero length would never advance p, so the loop would not end. Any BAD inside the loop
      // stops parsing, and the fields read before it are still counted.
      if (len == 0) {
        Linha(&out, "BAD field at %zu with length 0\n", pos);
        ++ruins;
        break;
      }
      // len counts the type byte plus the data: {10,'D','a'} needs 11 bytes but only 3 remain.
      if (1 + len > resto) {
        Linha(&out, "BAD field at %zu: length %zu with %zu bytes left\n", pos, len, resto - 1);
        ++ruins;
        break;
      }
      const uint8_t tipo = p[1];
      Linha(&out, "FIELD type=%s len=%zu text=", TextoVisivel(&tipo, 1).c_str(), len - 1);
      out += Campo(p + 2, len - 1) + "\n";
      p += 1 + len;
      resto -= 1 + len;
    }
    ++campos;
  }
  Linha(&out, "END fields=%d bad=%d\n", campos, ruins);
  return ruins;
}
