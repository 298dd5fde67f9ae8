// Terminal requests described as text, the way people and test scripts
// write them for the switch stand-in:
//   class=1 code=32 term=TERM0001 chan=1 seq=7 emp=EMPRESA1 data=1500 data=%3B6036...
// Words are separated by blanks; every word is key=value. Keys: fmt (format
// word), class, code, seq, w16, w18 (numbers, decimal or 0x hex), chan
// (reply channel 0-999, written as three digits), term and emp (at most 8
// characters, NUL-padded), data (one NUL-terminated string of the data
// area, repeatable, in order), hex (raw bytes appended to the data area, as
// hexadecimal digits). In values, %XX stands for the byte XX (so %20 is a
// blank and %04 the track separator).
#ifndef ZUVSWITCH_PEDIDO_PDV_H
#define ZUVSWITCH_PEDIDO_PDV_H

#include <cstdint>
#include <string>
#include <vector>

struct PedidoPdv {
  std::vector<uint8_t> bytes;         // the whole terminal message
  std::vector<std::string> textos;    // the data strings, for the echo
};

// Builds the message; on a bad description returns false with the reason.
bool MontaPedidoPdv(const std::string& descricao, PedidoPdv* pedido, std::string* erro);

// One line describing a request for the console. Card data never shows:
// a track keeps the first six and last four digits of its card number,
// strings that hold digits (amounts, PIN fields) show only their length,
// and service fields ("PRODC:", "PERG:", ...) and texts without digits show
// as they are.
std::string EcoPedidoPdv(const PedidoPdv& pedido);

#endif
