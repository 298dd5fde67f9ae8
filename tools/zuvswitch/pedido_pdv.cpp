// Terminal requests from their text description.
#include "pedido_pdv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "resposta_pdv.h"

namespace {

// Fixed size of the terminal message header; the data area starts right after it, and bytes 28-29
// of the header hold the data area's length.
constexpr size_t kCabecalho = 30;
constexpr size_t kMaxMensagem = 65535 - 2;  // the answer path adds a 2-byte route

// Returns the value 0-15 of one hexadecimal digit in either case, or -1 for any other character,
// which callers treat as a rejection.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies the value and replaces each %XX with the byte XX, so "a%20b" becomes "a b". It fails on a
// '%' with fewer than two characters after it ("%4") or on non-hexadecimal digits ("%zz").
bool Desescapa(const std::string& v, std::string* out) {
  out->clear();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out->push_back(v[i]);
      continue;
    }
    if (i + 2 >= v.size()) return false;
    const int a = Hex(v[i + 1]), b = Hex(v[i + 2]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
    i += 2;
  }
  return true;
}

// strtol with base 0 takes decimal, 0x hexadecimal and leading-0 octal. An empty value, trailing
// characters, a negative number, anything above max and overflow (errno set) are all refused, and
// *out is left untouched.
bool Numero(const std::string& v, long max, long* out) {
  if (v.empty()) return false;
  errno = 0;
  char* fim = nullptr;
  const long n = strtol(v.c_str(), &fim, 0);
  if (errno != 0 || *fim != '\0' || n < 0 || n > max) return false;
  *out = n;
  return true;
}

// Little-endian: 258 is stored as p[0]=2, p[1]=1.
void Poe16(uint8_t* p, long v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Case-insensitive prefix match against the service tags, so "prodc:1,2" counts as a tag.
bool ETag(const std::string& s) {
  static constexpr const char* kTags[] = {"ECHO:", "PERG:", "PRODC:", "CONSPRO:", "FUELCTRL:", "CONT:"};
  for (const char* t : kTags) {
    const size_t n = strlen(t);
    if (s.size() < n) continue;
    bool igual = true;
    for (size_t i = 0; i < n && igual; ++i) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      igual = c == t[i];
    }
    if (igual) return true;
  }
  return false;
}

// A track 2 shape: optional 0x04 and ';', a card number of 12 to 19 digits,
// then '=' (or 'D').
bool MascaraTrilha(const std::string& s, std::string* out) {
  // Example: ";6036891234567890=25121010000000000?" has ini=1 and 16 digits, with '=' at i=17. The
  // result is ";603689", then n-10=6 stars, then "7890", then "=", then 36-17-1=18 stars. A 'D'
  // separator is written as '=' and everything after it is starred.
  size_t i = 0;
  if (i < s.size() && s[i] == '\x04') ++i;
  if (i < s.size() && s[i] == ';') ++i;
  const size_t ini = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t n = i - ini;
  // Refused when there are fewer than 12 or more than 19 digits, or when the digits reach the end
  // or are followed by something other than '=' or 'D'.
  if (n < 12 || n > 19 || i >= s.size() || (s[i] != '=' && s[i] != 'D')) return false;
  *out = s.substr(0, ini + 6) + std::string(n - 10, '*') + s.substr(ini + n - 4, 4) + "=" +
         std::string(s.size() - i - 1, '*');
  return true;
}

}  // namespace

// Starts from 30 zero bytes and applies the words in order. A repeated header key overwrites the
// earlier value, while data and hex append to the data area in order. On failure pedido->bytes
// keeps its old contents, but textos may already hold data strings from this description.
bool MontaPedidoPdv(const std::string& descricao, PedidoPdv* pedido, std::string* erro) {
  std::vector<uint8_t> m(kCabecalho, 0);
  pedido->textos.clear();
  std::istringstream in(descricao);
  std::string palavra;
  // Words are split on whitespace, so a blank inside a value must be written as %20.
  while (in >> palavra) {
    const size_t eq = palavra.find('=');
    // Refuses words with no '=' ("class") or an empty key ("=1"). An empty value is allowed, so
    // "data=" appends a single NUL.
    if (eq == std::string::npos || eq == 0) {
      *erro = "not key=value: " + palavra;
      return false;
    }
    const std::string chave = palavra.substr(0, eq);
    std::string valor;
    if (!Desescapa(palavra.substr(eq + 1), &valor)) {
      *erro = "bad %XX escape in " + chave;
      return false;
    }
    long n = 0;
    if (chave == "class" || chave == "code" || chave == "seq") {
      if (!Numero(valor, 255, &n)) {
        *erro = chave + " must be 0 to 255";
        return false;
      }
      // Header offsets: class goes to byte 2, code to byte 3, seq to byte 15.
      m[chave == "class" ? 2 : chave == "code" ? 3 : 15] = static_cast<uint8_t>(n);
    } else if (chave == "fmt" || chave == "w16" || chave == "w18") {
      if (!Numero(valor, 0xFFFF, &n)) {
        *erro = chave + " must be 0 to 65535";
        return false;
      }
      // fmt goes to bytes 0-1, w16 to 16-17 and w18 to 18-19, each little-endian.
      Poe16(&m[chave == "fmt" ? 0 : chave == "w16" ? 16 : 18], n);
    } else if (chave == "chan") {
      if (!Numero(valor, 999, &n)) {
        *erro = "chan must be 0 to 999";
        return false;
      }
      char d[4];
      // Zero-padded to three digits, so chan=42 gives "042". Only the three digits are copied, so
      // no NUL goes into the header.
      snprintf(d, sizeof d, "%03ld", n);
      memcpy(&m[12], d, 3);
    } else if (chave == "term" || chave == "emp") {
      if (valor.size() > 8) {
        *erro = chave + " has more than 8 characters";
        return false;
      }
      uint8_t* p = &m[chave == "term" ? 4 : 20];
      // Clearing first keeps a shorter repeated value from leaving the old value's tail behind. A
      // value of exactly 8 characters leaves no NUL in the field.
      memset(p, 0, 8);
      memcpy(p, valor.data(), valor.size());
    } else if (chave == "data") {
      // The value is followed by a terminating NUL. The value may itself hold NULs written as %00.
      m.insert(m.end(), valor.begin(), valor.end());
      m.push_back(0);
      // The unescaped string is kept so that EcoPedidoPdv can decide how much of it to show. Bytes
      // added by hex are not kept here and never appear in the echo.
      pedido->textos.push_back(valor);
    } else if (chave == "hex") {
      if (valor.size() % 2 != 0) {
        *erro = "hex needs pairs of digits";
        return false;
      }
      // Each pair becomes one byte, in either case: "0a0B" appends 0x0A 0x0B.
      for (size_t i = 0; i < valor.size(); i += 2) {
        const int a = Hex(valor[i]), b = Hex(valor[i + 1]);
        if (a < 0 || b < 0) {
          *erro = "hex holds a non-hexadecimal digit";
          return false;
        }
        m.push_back(static_cast<uint8_t>(a * 16 + b));
      }
    } else {
      *erro = "unknown key " + chave;
      return false;
    }
    // Checked after every word, so the word that crosses the limit is the one refused.
    if (m.size() > kMaxMensagem) {
      *erro = "message longer than the queue takes";
      return false;
    }
  }
  // Written last, once the data area is complete. It fits in 16 bits because m.size() is at most
  // kMaxMensagem.
  Poe16(&m[28], static_cast<long>(m.size() - kCabecalho));
  // The swap hands over the built message; pedido's previous bytes end up in m and are destroyed
  // with it.
  pedido->bytes.swap(m);
  return true;
}

// Reads header fields back from their fixed offsets. term, chan and emp pass through TextoVisivel,
// which drops trailing NULs.
std::string EcoPedidoPdv(const PedidoPdv& pedido) {
  const auto& m = pedido.bytes;
  if (m.size() < kCabecalho) return "SENT (short message)";
  char cab[256];
  snprintf(cab, sizeof cab, "SENT size=%zu fmt=0x%04X class=%u code=%u term=\"%s\" chan=\"%s\" seq=%u emp=\"%s\" datalen=%u",
           m.size(), m[0] | (m[1] << 8), m[2], m[3], TextoVisivel(&m[4], 8).c_str(),
           TextoVisivel(&m[12], 3).c_str(), m[15], TextoVisivel(&m[20], 8).c_str(),
           static_cast<unsigned>(m[28] | (m[29] << 8)));
  std::string out = cab;
  for (size_t i = 0; i < pedido.textos.size(); ++i) {
    const std::string& s = pedido.textos[i];
    std::string mostra;
    out += " data[" + std::to_string(i) + "]=";
    // Order of the cases: a service tag or a text with no digit is shown as it is; a track shape
    // is shown masked; anything else, such as "1234" or an amount, shows only "<N bytes>".
    if (ETag(s) || s.find_first_of("0123456789") == std::string::npos) {
      mostra = s;
    } else if (!MascaraTrilha(s, &mostra)) {
      out += "<" + std::to_string(s.size()) + " bytes>";
      continue;
    }
    // Both plain and masked texts are escaped the same way as answer texts.
    out += "\"" + TextoVisivel(reinterpret_cast<const uint8_t*>(mostra.data()), mostra.size()) + "\"";
  }
  return out;
}
