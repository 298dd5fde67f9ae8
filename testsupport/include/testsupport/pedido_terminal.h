// Terminal requests as the switch hands them to the module: the 30-byte
// header (little-endian numbers, NUL-padded texts) and a data area of
// NUL-terminated strings.
#ifndef TESTSUPPORT_PEDIDO_TERMINAL_H
#define TESTSUPPORT_PEDIDO_TERMINAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One request; every field has the value most tests want, so a test names
// only what it is about.
struct PedidoTerminal {
  uint16_t formato = 0;
  uint8_t classe = 1;
  uint8_t codigo = 0;
  std::string terminal = "TERM0001";  // at most 8 characters are kept
  std::string canal = "042";          // reply channel, 3 characters
  uint8_t sequencia = 7;
  std::string empresa = "EMPR0001";   // at most 8 characters are kept
  std::vector<std::string> dados;     // each written with its NUL

  std::vector<uint8_t> Bytes() const;
  std::string Texto() const { const auto b = Bytes(); return std::string(b.begin(), b.end()); }
};

// Shorthands: a request of class 1 of the tests' terminal and company.
std::vector<uint8_t> Pedido(uint8_t codigo, const std::vector<std::string>& dados, uint16_t formato = 0);
// Any request, as the bytes a test writes to the module's request queue.
std::string MensagemTerminal(uint8_t classe, uint8_t codigo, const std::string& terminal, uint8_t sequencia,
                             const std::string& empresa, const std::vector<std::string>& dados,
                             uint16_t formato = 0);

}  // namespace testsupport

#endif
