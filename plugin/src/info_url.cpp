// The URL transform of the module's channel file. The scrambling chains the
// bytes through a running value r that starts at 0:
//     r = r ^ ((byte ^ 0x2C) + 0x53)   (mod 256), and r is the output byte,
// so a stored byte and the one before it give back the URL byte. The two
// constants are the module's: changing either makes what one side writes
// unreadable to the other.
#include "info.h"

namespace {

constexpr uint8_t kXor = 0x2C;
constexpr uint8_t kSoma = 0x53;
constexpr char kHex[] = "0123456789ABCDEF";

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Codifica(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  uint8_t r = 0;
  for (char c : texto) {
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((static_cast<uint8_t>(c) ^ kXor) + kSoma));
    saida.push_back(static_cast<char>(r));
  }
  return saida;
}

std::string Decodifica(std::string_view bytes) {
  std::string saida;
  saida.reserve(bytes.size());
  uint8_t anterior = 0;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    saida.push_back(static_cast<char>(static_cast<uint8_t>((anterior ^ b) - kSoma) ^ kXor));
    anterior = b;
  }
  return saida;
}

std::string conv_binario_zonado(std::string_view bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  return hex;
}

std::string conv_zonado_binario(std::string_view texto) {
  if (texto.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(texto.size() / 2);
  for (size_t i = 0; i < texto.size(); i += 2) {
    const int alto = ValorHex(texto[i]), baixo = ValorHex(texto[i + 1]);
    if (alto < 0 || baixo < 0) return {};
    bytes.push_back(static_cast<char>(alto << 4 | baixo));
  }
  return bytes;
}
