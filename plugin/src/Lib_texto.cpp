// Text helpers of the utility library. Case folding is ASCII only: the
// Windows-1252 letters above 127 are never folded, as in the INI files.
#include <algorithm>
#include <cstring>

#include "Lib.h"

namespace {

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool Digito(char c) { return c >= '0' && c <= '9'; }
bool LetraOuDigito(char c) { return Digito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Returns -1 for a byte that is not a hex digit, which callers take as the place to stop.
int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string Maiusculas(std::string_view texto) {
  std::string s(texto);
  for (char& c : s) c = Maiuscula(c);
  return s;
}

std::string Minusculas(std::string_view texto) {
  std::string s(texto);
  for (char& c : s) c = Minuscula(c);
  return s;
}

// Texts of different lengths never match. Bytes above 127 must be identical.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Maiuscula(a[i]) != Maiuscula(b[i])) return false;
  return true;
}

std::string Space(int32_t n) { return Replicate(' ', n); }

// A count of zero or less gives "".
std::string Replicate(char c, int32_t n) { return n > 0 ? std::string(static_cast<size_t>(n), c) : std::string(); }

// Right-aligns within largura. A longer text keeps its last largura characters: "12345" at 3 gives
// "345", and "7" at 3 gives "  7".
std::string LPad(const std::string& texto, int32_t largura) {
  if (largura <= 0) return {};
  const auto w = static_cast<size_t>(largura);
  if (texto.size() >= w) return texto.substr(texto.size() - w);
  return std::string(w - texto.size(), ' ') + texto;
}

std::string RPad(const std::string& texto, int32_t largura) {
  // A width of zero or less, or a text already that long, comes back unchanged; the text is never
  // cut.
  if (largura <= 0 || texto.size() >= static_cast<size_t>(largura)) return texto;
  return std::string(static_cast<size_t>(largura) - texto.size(), ' ') + texto;
}

// Pads to 15 digits.
std::string CompletaZero(const std::string& texto) { return CompletaZeroX(texto, 15); }

// Puts zeros in front up to largura, so "42" at 5 gives "00042"; a longer text is not cut.
std::string CompletaZeroX(const std::string& texto, int32_t largura) {
  if (largura <= 0 || texto.size() >= static_cast<size_t>(largura)) return texto;
  return std::string(static_cast<size_t>(largura) - texto.size(), '0') + texto;
}

std::string StrZero(int64_t valor, int32_t largura) { return CompletaZeroX(std::to_string(valor), largura); }

std::string LeftString(const std::string& texto, int32_t n) {
  return n > 0 ? texto.substr(0, static_cast<size_t>(n)) : std::string();
}

std::string RightString(const std::string& texto, int32_t n) {
  if (n <= 0) return {};
  const auto k = std::min(texto.size(), static_cast<size_t>(n));
  return texto.substr(texto.size() - k);
}

// inicio counts from 1, and anything below 1 counts as 1. A count running past the end is clipped:
// "ABCDE" with 2 and 3 gives "BCD".
std::string MidString(const std::string& texto, int32_t inicio, int32_t n) {
  if (n <= 0) return {};
  const size_t de = inicio < 1 ? 0 : static_cast<size_t>(inicio) - 1;
  if (de >= texto.size()) return {};
  return texto.substr(de, static_cast<size_t>(n));
}

std::string CopyStrFixo(const char* chars, int32_t n) {
  if (chars == nullptr || n <= 0) return {};
  // strnlen stops at the first NUL or at n bytes, so a field that fills all n bytes needs no
  // terminator.
  return std::string(chars, strnlen(chars, static_cast<size_t>(n)));
}

std::string CopyStrChar(const char* chars, char parada, int32_t maximo) {
  std::string s;
  if (chars == nullptr) return s;
  // Stops at maximo bytes, at a NUL or at parada; parada itself is not copied.
  for (int32_t i = 0; i < maximo && chars[i] != '\0' && chars[i] != parada; ++i) s.push_back(chars[i]);
  return s;
}

// Takes the text after the first occurrence of prefixo, up to the next ';' or the end, cut to
// maximo. In "A=1;B=22;", "B=" gives "22".
std::string CopyPrefixo(const std::string& texto, const std::string& prefixo, int32_t maximo) {
  const size_t pos = texto.find(prefixo);
  if (pos == std::string::npos || maximo <= 0) return {};
  const size_t de = pos + prefixo.size();
  const size_t ate = texto.find(';', de);
  std::string s = texto.substr(de, ate == std::string::npos ? std::string::npos : ate - de);
  if (s.size() > static_cast<size_t>(maximo)) s.resize(static_cast<size_t>(maximo));
  return s;
}

// An empty text gives true.
bool IsNumeric(std::string_view texto) { return std::all_of(texto.begin(), texto.end(), Digito); }

bool IsTextPChar(const char* chars, int32_t n) {
  if (chars == nullptr) return false;
  for (int32_t i = 0; i < n; ++i)
    if (!LetraOuDigito(chars[i])) return false;  // a NUL ends the text early
  return true;
}

// Trims, then drops ( ) , - . / : and backslash; spaces inside are kept. For example, "(11)
// 1234-5678" becomes "11 12345678".
std::string RemoveFormato(const std::string& texto) {
  std::string s;
  for (char c : Trim(texto))
    if (std::strchr("(),-./:\\", c) == nullptr || c == '\0') s.push_back(c);
  return s;
}

std::string RemoveAcento(const std::string& texto) {
  // Windows-1252 bytes of the accented letters a-grave, a-circumflex, e-, o-,
  // u-circumflex, a-, o-tilde, a-, e-, i-, o-, u-acute, c-cedilla, u-diaeresis
  // (lower case, then upper case) and their plain letters.
  static constexpr char kCom[] =
      "\xE0\xE2\xEA\xF4\xFB\xE3\xF5\xE1\xE9\xED\xF3\xFA\xE7\xFC"
      "\xC0\xC2\xCA\xD4\xDB\xC3\xD5\xC1\xC9\xCD\xD3\xDA\xC7\xDC";
  static constexpr char kSem[] = "aaeouaoaeioucuAAEOUAOAEIOUCU";
  // Both tables have the same length, so a byte's position in kCom picks its plain letter at the
  // same position in kSem.
  static_assert(sizeof kCom == sizeof kSem);
  std::string s(texto);
  for (char& c : s) {
    // A NUL byte is left as it is.
    const void* p = c == '\0' ? nullptr : std::memchr(kCom, c, sizeof kCom - 1);
    if (p != nullptr) c = kSem[static_cast<const char*>(p) - kCom];
  }
  return s;
}

// Removes only ' '; tabs and other blanks stay.
std::string RemoveEspaco(const std::string& texto) {
  std::string s;
  for (char c : texto)
    if (c != ' ') s.push_back(c);
  return s;
}

std::string Trim(std::string_view texto) {
  // Any byte up to 0x20 counts as blank, including tab, CR, LF and other controls. The unsigned
  // cast keeps bytes above 127 from counting as blank.
  auto branco = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t a = 0, b = texto.size();
  while (a < b && branco(texto[a])) ++a;
  while (b > a && branco(texto[b - 1])) --b;
  return std::string(texto.substr(a, b - a));
}

// A text longer than the pattern matches only through a '*': position by
// position there is nothing in the pattern for its extra characters.
bool Like(const std::string& texto, const std::string& padrao) {
  for (size_t i = 0; i < padrao.size(); ++i) {
    // The first '*' accepts everything after it in both texts, so "ABX" matches "A*Z".
    if (padrao[i] == '*') return true;
    if (i >= texto.size())
      return std::all_of(padrao.begin() + static_cast<std::ptrdiff_t>(i), padrao.end(),
                         [](char c) { return c == '*' || c == '?'; });
    // '?' matches any single character, and letters compare without ASCII case.
    if (padrao[i] != '?' && Maiuscula(padrao[i]) != Maiuscula(texto[i])) return false;
  }
  return texto.size() == padrao.size();
}

// Trims, then splits at the first ';': the part before is returned and chars keeps the rest. "a;
// b;c" returns "a" and leaves " b;c", which the next call trims to give "b". Without a ';', the
// whole text is returned and chars is emptied.
std::string ParsePV(std::string& chars) {
  std::string s = Trim(chars);
  const size_t pv = s.find(';');
  if (pv == std::string::npos) {
    chars.clear();
    return s;
  }
  chars = s.substr(pv + 1);
  return s.substr(0, pv);
}

// Accepts leading spaces, an optional sign and then digits only. Empty input, a trailing space,
// any other character or a value outside int32 gives 0.
int32_t StrToIntZero(const std::string& texto) {
  size_t i = 0;
  while (i < texto.size() && texto[i] == ' ') ++i;
  bool negativo = false;
  if (i < texto.size() && (texto[i] == '-' || texto[i] == '+')) negativo = texto[i++] == '-';
  if (i >= texto.size()) return 0;
  int64_t v = 0;
  for (; i < texto.size(); ++i) {
    if (!Digito(texto[i])) return 0;
    v = v * 10 + (texto[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negativo) v = -v;
  return (v < INT32_MIN || v > INT32_MAX) ? 0 : static_cast<int32_t>(v);
}

int64_t HexToInt(const std::string& texto) {
  size_t i = 0;
  while (i < texto.size() && texto[i] == ' ') ++i;
  // Takes at most 16 hex digits after leading spaces; longer or empty input gives 0.
  if (i >= texto.size() || texto.size() - i > 16) return 0;
  uint64_t v = 0;
  for (; i < texto.size(); ++i) {
    const int d = ValorHex(texto[i]);
    if (d < 0) return 0;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // All 64 bits are kept, so "FFFFFFFFFFFFFFFF" gives -1.
  return static_cast<int64_t>(v);
}

// Two uppercase digits, for example 0x3C gives "3C".
std::string ConvBin2Hex(uint8_t byte) { return {kHex[byte >> 4], kHex[byte & 0x0F]}; }

// Two hex digits per byte: {0x12, 0x34} gives "1234".
std::string ConvBcdAscii(const uint8_t* bytes, int32_t n) {
  std::string s;
  if (bytes == nullptr) return s;
  for (int32_t i = 0; i < n; ++i) s += ConvBin2Hex(bytes[i]);
  return s;
}

// Reads the first n characters from the right, two hex digits per byte, and fills saida from its
// end. "12345" with n 5 and a 3-byte saida gives 01 23 45 and returns 3. It stops at a non-hex
// character or when saida is full; bytes before those written are untouched.
int32_t ConvZonado2Binario(const std::string& texto, int32_t n, std::span<uint8_t> saida) {
  size_t fim = std::min(texto.size(), n > 0 ? static_cast<size_t>(n) : size_t{0});
  size_t destino = saida.size();
  int32_t escritos = 0;
  while (fim > 0 && destino > 0) {
    const int baixo = ValorHex(texto[fim - 1]);
    const int alto = fim >= 2 ? ValorHex(texto[fim - 2]) : 0;
    if (baixo < 0 || alto < 0) break;
    saida[--destino] = static_cast<uint8_t>(alto << 4 | baixo);
    ++escritos;
    fim = fim >= 2 ? fim - 2 : 0;
  }
  return escritos;
}

// The last two digits are the cents, and leading zeros of the integer part become spaces except
// its last digit. "5" gives "0,05", and "012345" gives " 123,45".
std::string Dollar(const std::string& digitos) {
  std::string s = CompletaZeroX(digitos, 3);
  std::string inteiro = s.substr(0, s.size() - 2);
  for (size_t i = 0; i + 1 < inteiro.size() && inteiro[i] == '0'; ++i) inteiro[i] = ' ';
  return inteiro + "," + s.substr(s.size() - 2);
}

// A case-insensitive substring search; empty items are skipped so they do not match everything.
bool ContemStringNoVetor(const std::string& texto, const std::vector<std::string>& lista) {
  const std::string t = Maiusculas(texto);
  for (const auto& item : lista)
    if (!item.empty() && t.find(Maiusculas(item)) != std::string::npos) return true;
  return false;
}

void StringAsPChar(const std::string& texto, char* saida, size_t tamanho) {
  if (saida == nullptr || tamanho == 0) return;
  // Copies at most tamanho - 1 bytes and always writes the terminator.
  const size_t n = std::min(texto.size(), tamanho - 1);
  std::memcpy(saida, texto.data(), n);
  saida[n] = '\0';
}

int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
std::string IIF(bool condicao, const std::string& a, const std::string& b) { return condicao ? a : b; }
