// The fuel configuration files of the fleet units.
#include "RotFrotas_arquivos.h"

#include <cstring>

#include "norvask/zuvnorvask_empresa.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_path.h"

namespace rotfrotas {

std::string ArquivoGlobal(const char* nome) { return std::string("/Zuvan/config/combustivel/") + nome; }

std::string ArquivoCombustivel(const char* empresa, const char* nome) {
  char codigo[8] = {};
  // Only an empresa of at least 8 characters, whose first 8 pass empresa_codigo_valido, picks a
  // company directory; any other code falls straight to the global file.
  std::memcpy(codigo, empresa, strnlen(empresa, 8));
  if (strnlen(empresa, 8) == 8 && empresa_codigo_valido(codigo)) {
    std::string c = "/Zuvan/config/empresas/" + std::string(codigo, 8) + "/combustivel/" + nome;
    if (Existe(c)) return c;
  }
  std::string g = ArquivoGlobal(nome);
  // An empty result means neither the company file nor the global one exists.
  return Existe(g) ? g : std::string();
}

bool Existe(const std::string& caminho) { return VX_PathExists(caminho.c_str()) == VX_SUCCESS; }

std::vector<std::string> Chaves(const char* secao, const char* arquivo) {
  std::vector<std::string> out;
  // The service answers 0 when the list does not fit: try a larger buffer.
  for (uint32_t tam : {uint32_t{64} << 10, uint32_t{4} << 20}) {
    std::vector<char> buf(tam);
    uint32_t n = VX_InifileGetString(secao, nullptr, "", buf.data(), tam, arquivo);
    if (n == 0) continue;
    // With no key given, the names come back one after another, each ending in '\0'. For "a\0bc\0"
    // with n=5, this reads "a", then "bc", then stops at i=5.
    for (uint32_t i = 0; i < n && buf[i] != '\0';) {
      size_t l = strnlen(&buf[i], n - i);
      out.emplace_back(&buf[i], l);
      i += static_cast<uint32_t>(l) + 1;
    }
    break;
  }
  return out;
}

}  // namespace rotfrotas
