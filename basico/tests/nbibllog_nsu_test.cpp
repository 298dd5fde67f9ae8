// NSU numbering, field protection and headers: the pure parts of the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basico/nbibllog.h"
#include "basico/nbibllog_cabecalho.h"
#include "basico/nbibllog_nsu.h"
#include "basico/nbibllog_protege.h"
#include "vxpr/vx_errno.h"

namespace {

// Turns a slot into NSU text through NsuDoSlot, which takes the slot by pointer and may move it.
// The final slot is handed back through slot_final, and the buffer is returned even when the call
// fails, so callers can check what a failed call left in it.
std::string Nsu(uint32_t bits, uint32_t base, int dia, uint32_t slot, int* rc = nullptr,
                uint32_t* slot_final = nullptr) {
  char nsu[7] = "";
  int r = NsuDoSlot(bits, base, dia, &slot, nsu);
  if (rc != nullptr) *rc = r;
  if (slot_final != nullptr) *slot_final = slot;
  return nsu;
}

// Day mode has bits and base 0 on day 5. Each slot's NSU is mapped back with SlotDoNsu and must
// return the same slot.
TEST(NbibllogNsu, DayModeBothWays) {
  struct { uint32_t slot; const char* nsu; } casos[] = {
      {1, "050001"}, {9999, "059999"}, {10000, "360000"}, {29999, "679999"},
      {30000, "940000"}, {89999, "999999"}};
  for (auto& c : casos) {
    int rc;
    EXPECT_EQ(Nsu(0, 0, 5, c.slot, &rc), c.nsu) << c.slot;
    EXPECT_EQ(rc, VX_SUCCESS);
    uint32_t volta = 0;
    EXPECT_EQ(SlotDoNsu(0, 0, 5, c.nsu, &volta), VX_SUCCESS);
    EXPECT_EQ(volta, c.slot);
  }
  int rc;
  // Slot 90000 is one past the 89999 → 999999 case. It fails with VX_ENOBUFS, and the buffer reads
  // "000000".
  EXPECT_EQ(Nsu(0, 0, 5, 90000, &rc), "000000");
  EXPECT_EQ(rc, VX_ENOBUFS);
  uint32_t s = 0;
  // On day 6, NSUs from day 5's table and text with a non-digit are refused with VX_EACCES.
  EXPECT_EQ(SlotDoNsu(0, 0, 6, "360000", &s), VX_EACCES);
  EXPECT_EQ(SlotDoNsu(0, 0, 6, "050001", &s), VX_EACCES);
  EXPECT_EQ(SlotDoNsu(0, 0, 6, "0500x1", &s), VX_EACCES);
  // "940000" maps to slot 30000 on every day tried, so this range does not depend on the day.
  for (int dia : {1, 17, 31}) {
    ASSERT_EQ(SlotDoNsu(0, 0, dia, "940000", &s), VX_SUCCESS);
    EXPECT_EQ(s, 30000u);
  }
  // With the default offset of 15000 the first record of day 5 is slot 15001.
  EXPECT_EQ(Nsu(0, 0, 5, 15001), "365001");
}

TEST(NbibllogNsu, HalfAndMillionModes) {
  int rc;
  EXPECT_EQ(Nsu(LOG_MODO_500K, 500000, 5, 1, &rc), "500001");
  // The slot equal to the 500000 span is refused with base 500000 and also with base 0.
  EXPECT_EQ(Nsu(LOG_MODO_500K, 500000, 5, 500000, &rc), "000000");
  EXPECT_EQ(rc, VX_ENOBUFS);
  EXPECT_EQ(Nsu(LOG_MODO_500K, 0, 5, 500000, &rc), "500000");
  EXPECT_EQ(rc, VX_ENOBUFS);
  // A re-based base near the top never yields a seven-digit NSU.
  EXPECT_EQ(Nsu(LOG_MODO_500K, 999990, 5, 9, &rc), "999999");
  EXPECT_EQ(rc, VX_SUCCESS);
  // With base 999990, slot 10 would need a seventh digit, so it fails instead.
  Nsu(LOG_MODO_500K, 999990, 5, 10, &rc);
  EXPECT_EQ(rc, VX_ENOBUFS);
  uint32_t s = 0;
  // The base itself is slot 0 and is never a valid NSU; 500007 is slot 7.
  EXPECT_EQ(SlotDoNsu(LOG_MODO_500K, 500000, 5, "500000", &s), VX_EACCES);
  EXPECT_EQ(SlotDoNsu(LOG_MODO_500K, 500000, 5, "500007", &s), VX_SUCCESS);
  EXPECT_EQ(s, 7u);

  // In 1M mode with base 999998, slot 1 gives 999999. Slot 2 would give 000000, so it moves on to
  // slot 3 and gives 000001. SlotDoNsu maps that NSU back to slot 3.
  uint32_t fim = 0;
  EXPECT_EQ(Nsu(LOG_MODO_1M, 999998, 5, 1, &rc, &fim), "999999");
  EXPECT_EQ(Nsu(LOG_MODO_1M, 999998, 5, 2, &rc, &fim), "000001");
  EXPECT_EQ(fim, 3u);
  EXPECT_EQ(SlotDoNsu(LOG_MODO_1M, 999998, 5, "000001", &s), VX_SUCCESS);
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(Nsu(LOG_MODO_1M, 42, 5, 1000000, &rc), "000042");
  EXPECT_EQ(rc, VX_ENOBUFS);
}

// The limit of the exhaustion alert is the first slot without an NSU, also
// when a high 500K base ends the file before slot 500000.
TEST(NbibllogNsu, ExhaustionLimitIsTheFirstSlotWithoutNsu) {
  // For base 979166 under the skip, the limit is 1000000 − 979166 = 20834 and the threshold is
  // 16668.
  struct {
    uint32_t bits, base, limiar, limite;
  } casos[] = {
      {0, 0, 30000, 90000},
      {LOG_MODO_1M, 0, 800000, 1000000},
      {LOG_MODO_1M, 999998, 800000, 1000000},
      {LOG_MODO_500K, 0, 400000, 500000},
      {LOG_MODO_500K, 500000, 400000, 500000},
      {LOG_MODO_500K | LOG_SKIP_CRONICO, 499994, 400000, 500000},
      {LOG_MODO_500K | LOG_SKIP_CRONICO, 708333, 233334, 291667},
      {LOG_MODO_500K | LOG_SKIP_CRONICO, 979166, 16668, 20834},
      {LOG_MODO_500K | LOG_SKIP_CRONICO, 999994, 5, 6},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bits << std::dec << " base " << c.base);
    uint32_t limiar = 0, limite = 0;
    LimitesEsgotamento(c.bits, c.base, &limiar, &limite);
    EXPECT_EQ(limiar, c.limiar);
    EXPECT_EQ(limite, c.limite);
    int rc;
    // Slot limite − 1 must still give a six-digit NSU, and slot limite must fail.
    std::string ultimo = Nsu(c.bits, c.base, 5, limite - 1, &rc);
    EXPECT_EQ(rc, VX_SUCCESS);
    EXPECT_EQ(ultimo.size(), 6u);
    Nsu(c.bits, c.base, 5, limite, &rc);
    EXPECT_EQ(rc, VX_ENOBUFS);
  }
}

TEST(NbibllogNsu, BasesAndTimeIndex) {
  struct tm t {};
  t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 5; t.tm_hour = 23; t.tm_min = 59; t.tm_sec = 59;
  // 86399 seconds × 500000 / 86400 is about 499994.2, truncated to 499994. Noon, 43200 seconds,
  // gives 250000.
  EXPECT_EQ(IndiceTempo(t), 499994u);
  t.tm_hour = 12; t.tm_min = 0; t.tm_sec = 0;
  EXPECT_EQ(IndiceTempo(t), 250000u);
  // The day's parity is taken in UTC, and TZ stays set for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-05 at noon is day 19787 since the epoch (odd): upper half.
  EXPECT_EQ(BaseNsu500K(LOG_MODO_500K, t), 500000u);
  EXPECT_EQ(BaseNsu500K(LOG_MODO_500K | LOG_PARIDADE_INVERTIDA, t), 0u);
  // The skip adds the time index to the upper-half base: 500000 + 250000.
  EXPECT_EQ(BaseNsu500K(LOG_MODO_500K | LOG_SKIP_CRONICO, t), 750000u);
  t.tm_mday = 6;
  EXPECT_EQ(BaseNsu500K(LOG_MODO_500K, t), 0u);
}

TEST(NbibllogProtege, ScramblesDigitsAndRestoresThem) {
  const char* casos[] = {"4111111111111111\0\0\0\0", "5067123412341234567\0", "0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                         "9999999999999999999\0"};
  for (const char* c : casos) {
    for (size_t n : {20u, 19u, 16u, 3u, 1u}) {
      uint8_t campo[20];
      std::memcpy(campo, c, 20);
      // Protecting turns the first byte into a letter a to j. For widths of 16 or more, the first
      // six digits no longer appear in the field.
      ProtegeCampo(campo, n, 1);
      EXPECT_GE(campo[0], 'a');
      EXPECT_LE(campo[0], 'j');
      if (n >= 16) {
        EXPECT_EQ(memmem(campo, n, c, 6), nullptr) << c;
      }
      // Unprotecting restores all 20 bytes, including those past n.
      ProtegeCampo(campo, n, 0);
      EXPECT_EQ(std::memcmp(campo, c, 20), 0) << c << " " << n;
    }
  }
  uint8_t texto[8] = {'A', 'B', 'C', 0, 0, 0, 0, 0};
  ProtegeCampo(texto, 8, 1);
  EXPECT_EQ(std::memcmp(texto, "ABC", 3), 0);   // not a digit: untouched
}

// Builds a header from the fields and reads each one back at its fixed offset. The date is written
// as dd/mm/yy.
TEST(NbibllogCabecalho, DigestAndFields) {
  CabecalhoLog c{};
  c.dia.tm_mday = 5; c.dia.tm_mon = 2; c.dia.tm_year = 124;
  c.bits = LOG_MODO_500K | LOG_EMPRESA;
  c.base = 500000;
  c.offset = 7;
  c.tam_registro = 214;
  uint8_t h[LOG_CABECALHO];
  CabecalhoMonta(h, c);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 8), "05/03/24");
  EXPECT_TRUE(CabecalhoVersaoValida(h));
  EXPECT_TRUE(CabecalhoTemData(h));
  EXPECT_TRUE(CabecalhoDigestoConfere(h));
  EXPECT_EQ(std::memcmp(h + 14, "###500000\0###", 13), 0);
  EXPECT_EQ(CabecalhoBase(h), 500000u);
  EXPECT_EQ(CabecalhoLe32(h + 27), 1u);
  EXPECT_EQ(CabecalhoLe32(h + 31), c.bits);
  EXPECT_EQ(CabecalhoLe32(h + 35), 7u);
  EXPECT_EQ(CabecalhoLe32(h + 39), 214u);
  // One flipped bit at byte 50 breaks the digest. Changing bytes 9 to 12 fails the version check,
  // and an impossible date fails the date check.
  h[50] ^= 1;
  EXPECT_FALSE(CabecalhoDigestoConfere(h));
  std::memcpy(h + 9, "0300", 4);
  EXPECT_FALSE(CabecalhoVersaoValida(h));
  std::memcpy(h, "32/13/24", 8);
  EXPECT_FALSE(CabecalhoTemData(h));
}

}  // namespace
