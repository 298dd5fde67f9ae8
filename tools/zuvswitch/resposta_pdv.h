// Decoding of the module's answers as the switch reads them from the answer
// queue: a 2-byte little-endian routing number, the 30-byte terminal message
// header, then answer fields [length][type][data] (length = data length + 1)
// or, for long data, [1]['X'][16-bit little-endian length][type][data].
//
// The decoder never trusts the bytes: every length is checked against what
// is left, and whatever cannot be read is reported on a "BAD" line.
#ifndef ZUVSWITCH_RESPOSTA_PDV_H
#define ZUVSWITCH_RESPOSTA_PDV_H

#include <cstddef>
#include <cstdint>
#include <string>

// One decoded answer, as lines of text:
//   ANSWER route=42 size=64 fmt=0x0000 code=0 trn=1 term="TERM0001" chan="042" seq=7 w16=0 w18=0 emp="EMPRESA1" datalen=32
//   FIELD type=D len=15 text="Terminal Aberto"
//   FIELD type=Q long len=300 text="..."
//   BAD <what could not be read>
//   END fields=2 bad=0
// Texts are shown with trailing NULs dropped (len= keeps the real size),
// bytes below 0x20, '"', '\' and 0x7F escaped as \xNN, and Windows-1252
// letters converted to UTF-8. Returns the number of BAD lines.
int DecodificaRespostaPdv(const uint8_t* dados, size_t n, std::string* saida);

// A byte string as shown above (quotes not included).
std::string TextoVisivel(const uint8_t* dados, size_t n);

#endif
