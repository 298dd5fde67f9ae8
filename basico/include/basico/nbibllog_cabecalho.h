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
uint32_t CabecalhoLe32(const uint8_t* p);
// The number at offset 17 (NSU base text), 0 when not a number.
uint32_t CabecalhoBase(const uint8_t h[LOG_CABECALHO]);

#endif
