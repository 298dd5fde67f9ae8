// The import of the reversal store's earlier file format, whole files. The
// input is copied to a buffer of its exact size, so any read past the
// file's end is caught; every reversal read must come out with its text
// fields terminated and its card field empty, and every damaged stretch
// must lie inside the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "norvask/zuvnorvask_reenvio_importa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  FormatoAntigo f;
  if (!le_formato_antigo(bytes.data(), bytes.size(), 263, &f)) {
    if (!f.pendentes.empty() || !f.danificados.empty()) __builtin_trap();
    return 0;
  }
  for (const ReversaoPendente& p : f.pendentes) {
    if (p.empresa[8] != '\0' || p.mmdd[4] != '\0' || p.nsu[6] != '\0') __builtin_trap();
    for (char c : p.reg.cartao)
      if (c != '\0') __builtin_trap();
  }
  size_t danificado = 0;
  for (const TrechoDanificado& t : f.danificados) {
    if (t.tamanho == 0 || t.inicio + t.tamanho > size) __builtin_trap();
    if (t.empresa[8] != '\0' || t.nsu[6] != '\0' || t.mmdd[4] != '\0' || t.valor[12] != '\0') __builtin_trap();
    danificado += t.tamanho;
  }
  if (danificado > size) __builtin_trap();
  // What was read writes back to records that read the same.
  std::string de_novo = formato_antigo_cabecalho(263);
  for (const ReversaoPendente& p : f.pendentes) de_novo += formato_antigo_registro_p(p);
  FormatoAntigo g;
  if (!le_formato_antigo(reinterpret_cast<const uint8_t*>(de_novo.data()), de_novo.size(), 263, &g) ||
      g.pendentes.size() != f.pendentes.size() || !g.danificados.empty())
    __builtin_trap();
  return 0;
}
