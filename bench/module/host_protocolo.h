// What the benchmark's host peer says, apart from its sockets: the HTTP
// framing of the bytes a connection has delivered so far, and the Norvask
// host's answer to a request's form body ("buffer=COD_MSG=dddd,BIT_nnn=v,...").
// The answer approves at once and is well formed for the module's checks:
// code + 10, bits 3, 4, 11, 12, 13, 41 and 42 echoed, bit 39 "00", a host
// reference in bit 127 (the request's own for 0202, none for 0430), a
// working key in bit 52 of 0810 and the card kind in bit 48 of a BIN query.
#ifndef BENCH_MODULE_HOST_PROTOCOLO_H
#define BENCH_MODULE_HOST_PROTOCOLO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum class EstadoPedido { kIncompleto, kCompleto, kInvalido };

// A whole request at the start of the bytes received.
struct PedidoHttp {
  size_t tamanho = 0;        // head and body
  size_t corpo_inicio = 0;
  size_t corpo_tamanho = 0;
  bool fecha = false;        // the client asked for the connection to end
  bool post = false;         // only a POST carries a host message
};

inline constexpr size_t kCabecalhoMax = 8192;
inline constexpr size_t kCorpoMax = 64 * 1024;

// kInvalido for a head that breaks HTTP/1.x framing, is larger than
// kCabecalhoMax, announces a body larger than kCorpoMax or a chunked one
// (the module always sends Content-Length).
EstadoPedido LePedidoHttp(std::string_view dados, PedidoHttp* pedido);

// The answer items to a form body; false (nothing written) when the body
// holds no four-digit message code. agora fills bits 12 and 13 when the
// request has none.
bool MontaResposta(std::string_view corpo, uint32_t referencia, time_t agora, std::string* resposta);

// Status line, headers and body, to be written at once.
std::string RespostaHttp(int status, std::string_view corpo, bool fecha);

#endif
