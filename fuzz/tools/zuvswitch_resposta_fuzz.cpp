// Answers from the answer queue as the switch stand-in decodes them (any
// bytes a faulty module could write), and request descriptions as people
// type them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pedido_pdv.h"
#include "resposta_pdv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  const int bad = DecodificaRespostaPdv(data, size, &out);
  // Every decoding ends with its summary line and counts what it refused.
  if (bad < 0 || out.size() < 5 || out.back() != '\n') __builtin_trap();
  const size_t fim = out.rfind("END fields=");
  if (fim == std::string::npos || out.find('\n', fim) != out.size() - 1) __builtin_trap();
  if (bad == 0 && out.find("BAD ") != std::string::npos) __builtin_trap();

  PedidoPdv p;
  std::string erro;
  if (MontaPedidoPdv(std::string(reinterpret_cast<const char*>(data), size), &p, &erro)) {
    const size_t datalen = p.bytes[28] | (p.bytes[29] << 8);
    if (p.bytes.size() != 30 + datalen) __builtin_trap();
    (void)EcoPedidoPdv(p);
  }
  return 0;
}
