#include "basico/audit_registro.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Monta(uint8_t kind, const std::string& data, const AuditMascara* m = nullptr,
                  size_t n = 0, const VX_TRACEMSG_SRC* frame = nullptr) {
  std::string out;
  AuditMontaRegistro(out, "14:35:07", kind, data.data(), data.size(), m, n, frame);
  return out;
}

// A table of answers and what the trail's masks make of them.
struct CasoMascara {
  const char* entrada;
  const char* saida;
};
void ConfereMascaras(std::initializer_list<CasoMascara> casos) {
  for (const CasoMascara& c : casos) {
    std::string s = c.entrada;
    AuditMascaraResposta(reinterpret_cast<uint8_t*>(s.data()), s.size());
    EXPECT_EQ(s, c.saida) << c.entrada;
  }
}

TEST(AuditRegistro, LayoutLengthTimeKindAndMaskList) {
  AuditMascara masks[] = {{2, 3}, {8, 5} /* past the end: ignored */};
  std::string r = Monta('1', "abcdefghij", masks, 2);
  ASSERT_EQ(r.size(), 11u + 10u);
  EXPECT_EQ(static_cast<uint8_t>(r[0]) | (static_cast<uint8_t>(r[1]) << 8), 19);
  EXPECT_EQ(r.substr(2, 8), "14:35:07");
  EXPECT_EQ(r[10], '1');
  EXPECT_EQ(r.substr(11), "ab***fghij");

  AuditLido lido;
  size_t used = 0;
  ASSERT_TRUE(AuditLeRegistro(reinterpret_cast<const uint8_t*>(r.data()), r.size(), &used, &lido));
  EXPECT_EQ(used, r.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lido.data), lido.length), "ab***fghij");
  EXPECT_FALSE(AuditLeRegistro(reinterpret_cast<const uint8_t*>(r.data()), r.size() - 1, &used, &lido));
}

TEST(AuditRegistro, SourceSuffixNamesOnlyWhatChanges) {
  VX_TRACEMSG_SRC outer{}, inner{};
  outer.module = "NBIBLLOG";
  outer.function = "VX_LogLeCache";
  outer.file = "basico\\nbibllog";
  outer.line = 1630;
  inner = outer;
  inner.line = 1700;
  inner.below = &outer;
  EXPECT_EQ(AuditSufixoFonte(&outer), "@c:NBIBLLOG,s:VX_LogLeCache,f:basico\\nbibllog,l:1630");
  EXPECT_EQ(AuditSufixoFonte(&inner), "@c:NBIBLLOG,s:VX_LogLeCache,f:basico\\nbibllog,l:1700,l:1630");
  std::string r = Monta(AUDIT_TEXTO, "versao 7.0.0.18  ", nullptr, 0, &outer);
  EXPECT_EQ(r.substr(11), "versao 7.0.0.18   @c:NBIBLLOG,s:VX_LogLeCache,f:basico\\nbibllog,l:1630");
}

TEST(AuditRegistro, HostTrafficHidesTheCardNumber) {
  // Both directions of host traffic get the card masks; an answer's track
  // keeps only its first 6 and last 4 characters.
  const std::string msg = "COD_MSG=0200&BIT_035=4111111111111111=2512101123456789,BIT_004=000000001500,";
  std::string r = Monta('3', msg).substr(11);
  EXPECT_NE(r.find("BIT_035=411111******1111=2512101******789,"), std::string::npos) << r;
  r = Monta('4', msg).substr(11);
  EXPECT_NE(r.find("BIT_035=411111" + std::string(23, '*') + "6789,BIT_004=000000001500,"), std::string::npos) << r;
  // Terminal traffic is not host text: untouched here.
  EXPECT_EQ(Monta('1', msg).substr(11), msg);
}

// Host answers are masked wherever a card number or a track stands in them,
// whatever field holds it.
TEST(AuditRegistro, AnswerMasksEveryCardShapedText) {
  ConfereMascaras({
      {"BIT_062=DCARTAO 6036019876543210 OK", "BIT_062=DCARTAO 603601******3210 OK"},
      {"x4111111111111y", "x411111***1111y"},                          // 13 digits
      {"x1234567890123456789012y", "x123456************9012y"},          // longer runs too
      {"x123456789012y", "x123456789012y"},                            // 12 digits: no card
      {"T6036019876543210D25121010;", "T603601***************1010;"},    // 'D' separator
      {"12345678=2512", "123456***2512"},                              // short number, still a track
      {"1234567=2512;BIT_011=000123;BIT_013=1209", "1234567=2512;BIT_011=000123;BIT_013=1209"},
      {"12345678=", "12345678="},                                      // nothing after the separator
      {"123456789=12", "********9=12"},                                // short track: last 4 only
      {"", ""},
  });
}

// A card number written in groups is masked like the unbroken run; dates,
// times, amounts and groups that a double space or another mark keeps apart
// are not card numbers and stay as they are.
TEST(AuditRegistro, AnswerMasksCardNumbersWrittenInGroups) {
  ConfereMascaras({
      {"BIT_062=DCARTAO 6036 1234 5678 9012 OK", "BIT_062=DCARTAO 6036 12** **** 9012 OK"},
      {"6036-1234-5678-9012", "6036-12**-****-9012"},
      {"6036-1234 5678-9012;", "6036-12** ****-9012;"},           // the two marks mixed
      {"x4111 1111 1111 1y", "x4111 11** *111 1y"},              // 13 digits
      {"3714 496353 98431", "3714 49**** *8431"},                // 15, in groups of 4, 6, 5
      {"6036 1234 5678 9012 345", "6036 12** **** ***2 345"},    // 19
      {"6036 1234 5678 9012 1209", "6036 12** **** **** 1209"},  // a group beside the number
      {"1 4111111111111111=2512", "1 41111*******1111=2512"},    // one long group among others
      {"1234 12345678=2512", "1234 123456***2512"},              // a track after a short group
      {"=2512 123456789;", "=2512 12***6789;"},                  // groups after a track's separator
      // Not card numbers.
      {"6036 1234 5678", "6036 1234 5678"},                      // 12 digits
      {"6036  1234 5678 9012", "6036  1234 5678 9012"},          // double space: 4 and 12
      {"6036 1234  5678 9012", "6036 1234  5678 9012"},          // 8 and 8
      {"6036--1234-5678-9012", "6036--1234-5678-9012"},
      {"6036.1234.5678.9012", "6036.1234.5678.9012"},
      {"2026-12-13 14:35:07 NSU 000123", "2026-12-13 14:35:07 NSU 000123"},
      {"13/12/2026 1.234.567,89", "13/12/2026 1.234.567,89"},
      {"VALOR 1 234 567,89 - 12/26", "VALOR 1 234 567,89 - 12/26"},
      {"6036 1234 5678 9012-", "6036 12** **** 9012-"},          // a mark at the end joins nothing
  });
  // Through the record, as the host exchange writes an answer.
  const std::string r = Monta('4', "COD_MSG=0210;BIT_062=DPAN 6036-1234-5678-9012;").substr(11);
  EXPECT_EQ(r, "COD_MSG=0210;BIT_062=DPAN 6036-12**-****-9012;");
}

TEST(AuditRegistro, CardMasksOnShortAndTrackOneData) {
  for (size_t n = 0; n < 16; ++n) {  // shorter than the scan window: no wrap, no change
    std::string s(n, '=');
    std::string copy = s;
    AuditMascaraCartao(reinterpret_cast<uint8_t*>(s.data()), s.size());
    EXPECT_EQ(s, copy);
  }
  std::string t = "B4111111111111111^SILVA/JOAO MARIA^2512101000000000000";
  AuditMascaraCartao(reinterpret_cast<uint8_t*>(t.data()), t.size());
  EXPECT_EQ(t.substr(0, 18), "B411111******1111^");
  // 16 characters of name: 8 of them become 'n', starting 12 before the '^'.
  EXPECT_EQ(t.substr(18, 17), "SILVnnnnnnnnARIA^");
}

TEST(AuditRegistro, HugeRecordIsCutToTheLengthField) {
  std::string big(5 * 1024 * 1024, 'x');
  std::string r = Monta('4', big);
  const size_t rest = static_cast<uint8_t>(r[0]) | (static_cast<uint8_t>(r[1]) << 8);
  EXPECT_EQ(rest, 65535u);
  EXPECT_EQ(r.size(), 65537u);
}

}  // namespace
