// Scrambling shared with the switch's other files. Both transforms chain the
// bytes through a running value r that starts at 0:
//     r = r ^ ((byte ^ A) + B)  (mod 256), and r is the output byte,
// so one output byte and the one before it give back the input byte. The
// constants are those the module's readers use: the channel configuration's
// scrambled URLs (Encripta) and the company files' merchant password
// (CodificaZuvan). Changing them makes what the other side wrote unreadable.
#include <algorithm>

#include "Lib.h"

namespace {

constexpr uint8_t kUrlA = 0x2C, kUrlB = 0x53;
constexpr uint8_t kSenhaA = 0x5A, kSenhaB = 0x3C;

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Encripta(const std::string& texto) {
  std::string hex;
  uint8_t r = 0;
  for (char c : texto) {
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((static_cast<uint8_t>(c) ^ kUrlA) + kUrlB));
    hex += ConvBin2Hex(r);
  }
  return hex;
}

std::string Desencripta(const std::string& hex) {
  if (hex.size() % 2 != 0) return {};
  std::string texto;
  uint8_t anterior = 0;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int alto = ValorHex(hex[i]), baixo = ValorHex(hex[i + 1]);
    if (alto < 0 || baixo < 0) return {};
    const auto b = static_cast<uint8_t>(alto << 4 | baixo);
    texto.push_back(static_cast<char>(static_cast<uint8_t>((anterior ^ b) - kUrlB) ^ kUrlA));
    anterior = b;
  }
  return texto;
}

void CodificaZuvan(std::span<uint8_t> buffer, size_t n) {
  if (buffer.empty()) return;
  n = std::min(n, buffer.size() - 1);
  uint8_t r = 0;
  for (size_t i = 1; i <= n; ++i) {
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((buffer[i] ^ kSenhaA) + kSenhaB));
    buffer[i] = r;
  }
}
