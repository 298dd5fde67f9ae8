// The header in slot 0 of the transaction log's files: its writer and its reader.
#include "basico/nbibllog_cabecalho.h"

#include <mbedtls/sha512.h>

#include <cstdio>
#include <cstring>

#include "basico/nbibllog.h"
#include "vxpr/vx_time.h"

namespace {

// Little-endian: the low byte goes first, so 0x01020304 is stored as 04 03 02 01, the order
// CabecalhoLe32 reads back.
void Poe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Hashes only the first 100 bytes with SHA-512 (the last argument 0 selects it over SHA-384). The
// 20 bytes kept at 100 lie outside that span, so storing them does not change the hash.
void Digesto(const uint8_t h[LOG_CABECALHO], uint8_t out[64]) {
  mbedtls_sha512_ret(h, 100, out, 0);
}

}  // namespace

uint32_t CabecalhoLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CabecalhoMonta(uint8_t out[LOG_CABECALHO], const CabecalhoLog& c) {
  std::memset(out, 0, LOG_CABECALHO);
  char txt[16];
  // Each part is taken modulo 100 so it prints as two digits and the text is exactly the eight
  // characters copied below. tm_mon counts from 0, hence the +1, and tm_year counts from 1900, so
  // its last two digits remain.
  std::snprintf(txt, sizeof txt, "%02d/%02d/%02d", c.dia.tm_mday % 100, (c.dia.tm_mon + 1) % 100,
                c.dia.tm_year % 100);
  std::memcpy(out, txt, 8);
  // Byte 8 stays zero from the memset, between the date and the version.
  std::memcpy(out + 9, "0200", 4);
  // Only the 500K and 1M modes store a base, framed by "###" at 14 and 24. CabecalhoLe sets
  // marcas_base only when both marks are there.
  if (c.bits & (LOG_MODO_500K | LOG_MODO_1M)) {
    std::memcpy(out + 14, "###", 3);
    // Six digits with leading zeros; a base of 1234567 keeps only "234567".
    std::snprintf(txt, sizeof txt, "%06u", c.base % 1000000);
    std::memcpy(out + 17, txt, 6);
    std::memcpy(out + 24, "###", 3);
  }
  // Always 1 here; the reader turns any nonzero word at 27 into atual.
  Poe32(out + 27, 1);
  Poe32(out + 31, c.bits);
  Poe32(out + 35, c.offset);
  Poe32(out + 39, c.tam_registro);
  uint8_t d[64];
  Digesto(out, d);
  // Only the first 20 bytes of the 64-byte digest are kept, and CabecalhoDigestoConfere compares
  // the same 20.
  std::memcpy(out + 100, d, 20);
}

bool CabecalhoVersaoValida(const uint8_t h[LOG_CABECALHO]) {
  // Five bytes are compared, so the version must be followed by a zero byte at 13, which
  // CabecalhoMonta leaves from its memset.
  return std::memcmp(h + 9, "0100", 5) == 0 || std::memcmp(h + 9, "0200", 5) == 0;
}

bool CabecalhoTemData(const uint8_t h[LOG_CABECALHO]) {
  // The three two-character pieces at 0, 3 and 6 make the date whatever
  // stands between them; a piece cut short by a NUL is no date.
  const char* c = reinterpret_cast<const char*>(h);
  char txt[16];
  std::snprintf(txt, sizeof txt, "%.2s/%.2s/%.2s", c, c + 3, c + 6);
  struct tm t {};
  // t is scratch only; the result is whether the rebuilt text parses as day/month/two-digit year.
  return VX_TimeParse(txt, "%d/%m/%y", VX_TIME_CHECK, &t) == 0;
}

bool CabecalhoDigestoConfere(const uint8_t h[LOG_CABECALHO]) {
  uint8_t d[64];
  Digesto(h, d);
  return std::memcmp(h + 100, d, 20) == 0;
}

uint32_t CabecalhoBase(const uint8_t h[LOG_CABECALHO]) {
  uint32_t n = 0;
  for (int i = 17; i < 23; ++i) {
    // Stops at the first non-digit: "12x..." yields 12, a non-digit at 17 yields 0, and six digits
    // give the full number.
    if (h[i] < '0' || h[i] > '9') return i == 17 ? 0 : n;
    n = n * 10 + static_cast<uint32_t>(h[i] - '0');
  }
  return n;
}

CabecalhoLido CabecalhoLe(const uint8_t h[LOG_CABECALHO]) {
  CabecalhoLido l{};
  l.atual = CabecalhoLe32(h + 27) != 0;
  l.bits = CabecalhoLe32(h + 31);
  l.offset = CabecalhoLe32(h + 35);
  l.tam_registro = CabecalhoLe32(h + 39);
  l.base = CabecalhoBase(h);
  l.marcas_base = std::memcmp(h + 14, "###", 3) == 0 && std::memcmp(h + 24, "###", 3) == 0;
  return l;
}
