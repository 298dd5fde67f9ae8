// The address the module's metrics listen on, as an operator writes it in
// config/norvask.ini [Metricas] Endereco: "127.0.0.1:9263" or "[::1]:9263".
//
// Only a numeric address with a port is taken: the HTTP layer would read a
// bare port as every interface, and a list, a name or a suffix as options
// of its own, so anything else is refused rather than passed on.
#ifndef NORVASK_ZUVNORVASK_METRICAS_ENDERECO_H
#define NORVASK_ZUVNORVASK_METRICAS_ENDERECO_H

#include <string>

enum class EnderecoMetricas {
  vazio,     // no listener
  valido,
  invalido,
};

// Reads texto (NUL-terminated). valido: out holds the address as the HTTP
// layer takes it (the same text).
EnderecoMetricas metricas_le_endereco(const char* texto, std::string* out);

#endif
