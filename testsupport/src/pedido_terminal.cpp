// Terminal requests built byte by byte.
#include "testsupport/pedido_terminal.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// Writes v little-endian and keeps only its low 16 bits. For example, 300 is written as 0x2C then
// 0x01.
void Poe16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Copies at most largura bytes and adds no terminator. Shorter text leaves the vector's zero bytes
// as padding.
void PoeTexto(uint8_t* p, const std::string& s, size_t largura) {
  std::memcpy(p, s.data(), std::min(s.size(), largura));
}

}  // namespace

std::vector<uint8_t> PedidoTerminal::Bytes() const {
  // The 30-byte header starts all zero. Bytes 16 to 19 and any unused tail of the text fields stay
  // zero.
  std::vector<uint8_t> m(30, 0);
  Poe16(&m[0], formato);
  m[2] = classe;
  m[3] = codigo;
  PoeTexto(&m[4], terminal, 8);
  PoeTexto(&m[12], canal, 3);
  m[15] = sequencia;
  PoeTexto(&m[20], empresa, 8);
  // Each data string is followed by one zero byte.
  for (const auto& s : dados) {
    m.insert(m.end(), s.begin(), s.end());
    m.push_back(0);
  }
  // The length counts only the bytes after the header. For example, dados {"AB", "C"} gives 3 + 2
  // = 5.
  Poe16(&m[28], m.size() - 30);
  return m;
}

std::vector<uint8_t> Pedido(uint8_t codigo, const std::vector<std::string>& dados, uint16_t formato) {
  PedidoTerminal p;
  p.codigo = codigo;
  p.dados = dados;
  p.formato = formato;
  return p.Bytes();
}

std::string MensagemTerminal(uint8_t classe, uint8_t codigo, const std::string& terminal, uint8_t sequencia,
                             const std::string& empresa, const std::vector<std::string>& dados,
                             uint16_t formato) {
  PedidoTerminal p;
  p.formato = formato;
  p.classe = classe;
  p.codigo = codigo;
  p.terminal = terminal;
  p.sequencia = sequencia;
  p.empresa = empresa;
  p.dados = dados;
  return p.Texto();
}

}  // namespace testsupport
