// Where a service's channel file and certificate directory are.
#include <cstring>

#include "canal_internal.h"

namespace canal {

// Rejecting separators and the names "." and ".." keeps the service to one directory under config.
// Capping the name at kServicoMax (64) keeps every path within its 160-byte field: the longest is
// 16 + 64 + 12 = 92 bytes, so the snprintf calls below never truncate.
bool MontaCaminhos(const char* servico, Caminhos* out) {
  if (servico == nullptr || servico[0] == '\0') return false;
  size_t n = std::strlen(servico);
  if (n > kServicoMax || std::strpbrk(servico, "/\\") != nullptr || std::strcmp(servico, ".") == 0 ||
      std::strcmp(servico, "..") == 0) {
    return false;
  }
  std::snprintf(out->diretorio, sizeof out->diretorio, "/zuvan/./config/%s/", servico);
  std::snprintf(out->arquivo, sizeof out->arquivo, "/zuvan/./config/%s/comunic.ini", servico);
  std::snprintf(out->certificados, sizeof out->certificados, "/zuvan/./config/%s/certificado", servico);
  return true;
}

// With a null buffer or a zero size the text is dropped, but rc is still returned. Callers can
// therefore write "return Falha(...)" whether or not they want the message.
int Falha(char* erro, size_t erro_tam, int rc, const char* formato, ...) {
  if (erro != nullptr && erro_tam > 0) {
    va_list ap;
    va_start(ap, formato);
    std::vsnprintf(erro, erro_tam, formato, ap);
    va_end(ap);
  }
  return rc;
}

}  // namespace canal
