// Shared by the channel sources: the paths of a service's channel file and
// certificate directory, and the error text copy.
#ifndef BASICO_CANAL_INTERNAL_H
#define BASICO_CANAL_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct TlsCaSet;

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

// How a channel checks its server.
struct Confianca {
  TlsCaSet* certificados;   // owned by the caller once handed over; null: none
  int verifica;             // 0 only when the channel file turns verification off
};

// The trust store of the channel of sufixo whose URLs are primaria and
// secundaria (either may be empty). Without an https URL nothing is loaded.
// With "verificacertificado" 0 in the channel file nothing is loaded and
// verifica is 0. Otherwise the store is the directory
// "<certificados><sufixo>/" when it exists and "certificadohabilitado<sufixo>"
// is non-zero, else the system's. 0, or CANAL_RC_CERTIFICADOS with a text
// when that store holds no certificate that loads.
int CarregaConfianca(const Caminhos& caminhos, const char* sufixo, const char* primaria,
                     const char* secundaria, Confianca* out, char* erro, size_t erro_tam);

// Copies the text into the caller's buffer (when given) and returns rc.
int Falha(char* erro, size_t erro_tam, int rc, const char* formato, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace canal

#endif
