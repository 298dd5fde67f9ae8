// Shared by the channel sources: the paths of a service's channel file and
// certificate directory, and the error text copy.
#ifndef BASICO_CANAL_INTERNAL_H
#define BASICO_CANAL_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace canal {

inline constexpr const char kModulo[] = "CANAL";
inline constexpr const char kFonte[] = "basico\\canal";
inline constexpr const char kSecao[] = "webservice";

// Service names become one path component: no separators, no dot names,
// and short enough for every path built from them.
inline constexpr size_t kServicoMax = 64;

struct Caminhos {
  char arquivo[160];       // "/zuvan/./config/<service>/comunic.ini"
  char certificados[160];  // "/zuvan/./config/<service>/certificado"
  char diretorio[160];     // "/zuvan/./config/<service>/"
};

// false when the service name cannot name a directory.
bool MontaCaminhos(const char* servico, Caminhos* out);

// Copies the text into the caller's buffer (when given) and returns rc.
int Falha(char* erro, size_t erro_tam, int rc, const char* formato, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace canal

#endif
