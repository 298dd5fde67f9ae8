// The 120-byte header in slot 0 of LOG and EXT files: day, version, NSU base
// (500K and 1M modes), layout bits, NSU offset, record size and the first 20
// bytes of the SHA-512 digest of bytes 0 to 99. Integers are little-endian.
#ifndef BASICO_NBIBLLOG_CABECALHO_H
#define BASICO_NBIBLLOG_CABECALHO_H

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr size_t LOG_CABECALHO = 120;

struct CabecalhoLog {
  struct tm dia;        // day of the file (only year, month, day used)
  uint32_t bits;
  uint32_t base;
  uint32_t offset;
  uint32_t tam_registro;
};

// Builds a header of the current format.
void CabecalhoMonta(uint8_t out[LOG_CABECALHO], const CabecalhoLog& c);

// True when the 120 bytes are a header (version "0100" or "0200"); a header
// that is not is read as all zeros.
bool CabecalhoVersaoValida(const uint8_t h[LOG_CABECALHO]);
// True when the pieces at bytes 0, 3 and 6 (two characters each) read as
// "%d/%m/%y" make a date; the bytes between them do not count.
bool CabecalhoTemData(const uint8_t h[LOG_CABECALHO]);
bool CabecalhoDigestoConfere(const uint8_t h[LOG_CABECALHO]);
// Little-endian 32-bit number at p.
uint32_t CabecalhoLe32(const uint8_t* p);
// The number at offset 17 (NSU base text), 0 when not a number.
uint32_t CabecalhoBase(const uint8_t h[LOG_CABECALHO]);

// What a header says. Headers of the current format carry a format word,
// the layout bits, the NSU offset and the record size; older ones carry
// only the date and, in 500K mode, the NSU base between "###" marks.
struct CabecalhoLido {
  bool atual;             // the format word is set: bits, offset and size are the header's
  uint32_t bits;
  uint32_t offset;
  uint32_t tam_registro;  // 0: the header names no record size
  uint32_t base;          // CabecalhoBase
  bool marcas_base;       // "###" before and after the NSU base text
};

// Reads the fields of a header (whether its digest holds is
// CabecalhoDigestoConfere's question).
CabecalhoLido CabecalhoLe(const uint8_t h[LOG_CABECALHO]);

#endif
