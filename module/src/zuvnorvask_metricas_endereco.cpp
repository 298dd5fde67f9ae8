// The metrics listening address: an IPv4 address or a bracketed IPv6
// address, a colon and a port from 1 to 65535, nothing else.
#include "norvask/zuvnorvask_metricas_endereco.h"

#include <arpa/inet.h>

#include <string_view>

namespace {

// Accepts one to five ASCII digits, so v stays at most 99999 and cannot overflow; leading zeros
// pass ("00080" is 80), while a sign or "65536" does not.
bool Porta(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  long v = 0;
  for (const char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

// inet_pton needs a NUL-terminated string, hence the copy; buf is sized for an IPv6 address, which
// also holds an IPv4 one.
bool Ip(std::string_view ip, int familia) {
  if (ip.empty() || ip.size() >= INET6_ADDRSTRLEN) return false;
  const std::string texto(ip);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(familia, texto.c_str(), buf) == 1;
}

}  // namespace

EnderecoMetricas metricas_le_endereco(const char* texto, std::string* out) {
  const std::string_view t = texto != nullptr ? texto : "";
  if (t.empty()) return EnderecoMetricas::vazio;
  bool ok = false;
  if (t.front() == '[') {
    // For "[::1]:9100", fecha is 4 and t[5] is the colon, so "::1" goes to the IPv6 check and
    // "9100" to the port check.
    const size_t fecha = t.find(']');
    ok = fecha != std::string_view::npos && fecha + 1 < t.size() && t[fecha + 1] == ':' &&
         Ip(t.substr(1, fecha - 1), AF_INET6) && Porta(t.substr(fecha + 2));
  } else {
    // Splits at the first colon, so an unbracketed IPv6 address fails the IPv4 check.
    const size_t dois = t.find(':');
    ok = dois != std::string_view::npos && Ip(t.substr(0, dois), AF_INET) && Porta(t.substr(dois + 1));
  }
  if (!ok) return EnderecoMetricas::invalido;
  *out = std::string(t);
  return EnderecoMetricas::valido;
}
