/*
 * Tests monta_msg_host, which builds a host request as a "buffer=" prefix followed by
 * comma-terminated KEY=value items. Each text also carries two mask ranges: the card track after
 * its first four characters, and the PIN digest. Registro and Cartao build fixed inputs so each
 * expected text can be written out in full. Faixa reads a range back out of the message. The tests
 * also cover compoe_bit48, the composition of field 48's subfields, and chave_bit, which writes an
 * item's key. A build that fails returns 0 and leaves the text empty.
 */
#include "norvask/montahsbc.h"
#include "testsupport/registro_trn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Fixed time and date make the expected items knowable: hora becomes BIT_012=101112 and data
// becomes BIT_013=1209.
RegistroTrn Registro(const char* proc) {
  RegistroTrn r = testsupport::RegistroTrnTeste();
  std::strcpy(r.cod_proc, proc);
  std::strcpy(r.data, "1209");
  std::strcpy(r.hora, "101112");
  return r;
}

// The track appears whole as BIT_035, and the first mask range covers it from its fifth character
// on.
DadosCartao Cartao(uint8_t seletor) {
  DadosCartao d{};
  d.seletor = seletor;
  std::strcpy(d.trilha2, "4111111111111111=2512101123456789");
  return d;
}

std::string Texto(const MensagemHost& m) { return std::string(m.texto, m.tamanho); }

// Start and length are each two bytes, low byte first: inicio {0x2A, 0x01} gives 42 + 256 = 298.
// The zero byte must stay 0.
std::string Faixa(const MensagemHost& m, int i) {
  const FaixaMascara& f = m.mascaras[i];
  size_t ini = f.inicio[0] | (f.inicio[1] << 8), n = f.tamanho[0] | (f.tamanho[1] << 8);
  EXPECT_EQ(f.zero, 0);
  return std::string(m.texto + ini, n);
}

TEST(MontaHost, SaleWithoutPin) {
  auto reg = Registro("002000");
  auto dc = Cartao(SELETOR_FINANCEIRA);
  MensagemHost m;
  ASSERT_EQ(monta_msg_host(SELETOR_FINANCEIRA, &reg, &dc, &m), 1);
  EXPECT_EQ(Texto(m),
            "buffer=COD_MSG=0200,BIT_003=002000,BIT_004=000000001500,BIT_011=000123,"
            "BIT_012=101112,BIT_013=1209,BIT_022=021,BIT_035=4111111111111111=2512101123456789,"
            "BIT_041=TERM0001,BIT_042=123456789012345,BIT_048=00500201,");
  // The length equals strlen, so the text is terminated and holds no NUL inside it.
  EXPECT_EQ(std::strlen(m.texto), m.tamanho);
  EXPECT_EQ(Faixa(m, 0), "111111111111=2512101123456789");  // all but the first four
  // With no PIN digest, the second range is empty.
  EXPECT_EQ(Faixa(m, 1), "");
}

TEST(MontaHost, SaleWithPinMasksTheDigest) {
  auto reg = Registro("003000");
  auto dc = Cartao(SELETOR_FINANCEIRA);
  std::strcpy(dc.digest_pin, "81DC9BDB52D04DC20036DBD8313ED055");
  MensagemHost m;
  ASSERT_EQ(monta_msg_host(SELETOR_FINANCEIRA, &reg, &dc, &m), 1);
  std::string t = Texto(m);
  EXPECT_NE(t.find(",BIT_048=00500201,BIT_052=81DC9BDB52D04DC20036DBD8313ED055,"),
            std::string::npos);
  EXPECT_EQ(t.back(), ',');
  EXPECT_EQ(Faixa(m, 1), "81DC9BDB52D04DC20036DBD8313ED055");
}

TEST(MontaHost, Bit48Composition) {
  DadosCartao dc{};
  char b[64];
  dc.seletor = SELETOR_AUTORIZACAO;
  // When no subfield has a value, the result has length 0 and no BIT_048 is written.
  EXPECT_EQ(compoe_bit48(&dc, b, sizeof b), 0u);  // nothing to say: left out

  std::strcpy(dc.matricula, "12345678901");
  std::strcpy(dc.odometro, "00054321");
  compoe_bit48(&dc, b, sizeof b);
  // Each subfield is a three-digit tag, a three-digit length and the value, so "001" "011" is
  // followed by the 11-digit matricula.
  EXPECT_STREQ(b, "00101112345678901" "00200800054321" "00500202");

  // A product: its code's first four characters as a number, and quantity.
  std::strcpy(dc.produto.codigo, "42");
  std::strcpy(dc.produto.quantidade, "000000001500");
  // One product: code "42" becomes tag 003 with length 004 and value "0042", and the quantity
  // becomes tag 004 with length 012.
  poe16(dc.num_produtos, 1);
  dc.seletor = SELETOR_FINANCEIRA;
  std::memset(dc.matricula, 0, sizeof dc.matricula);
  compoe_bit48(&dc, b, sizeof b);
  EXPECT_STREQ(b, "00200800054321" "0030040042" "004012000000001500" "00500202");
  std::strcpy(dc.produto.codigo, "123456");
  compoe_bit48(&dc, b, sizeof b);
  EXPECT_NE(std::string(b).find("0030041234"), std::string::npos);
}

TEST(MontaHost, FleetAuthorisationAndBinQuery) {
  auto reg = Registro("391000");
  auto dc = Cartao(SELETOR_AUTORIZACAO);
  std::strcpy(dc.matricula, "12345678901");
  std::strcpy(dc.odometro, "00054321");
  std::strcpy(dc.digest_pin, "81DC9BDB52D04DC20036DBD8313ED055");
  MensagemHost m;
  ASSERT_EQ(monta_msg_host(SELETOR_AUTORIZACAO, &reg, &dc, &m), 1);
  EXPECT_EQ(Texto(m),
            "buffer=COD_MSG=0100,BIT_003=391000,BIT_011=000123,BIT_012=101112,BIT_013=1209,"
            "BIT_022=021,BIT_035=4111111111111111=2512101123456789,BIT_041=TERM0001,"
            "BIT_042=123456789012345,BIT_048=0010111234567890100200800054321" "00500202,"
            "BIT_052=81DC9BDB52D04DC20036DBD8313ED055,");

  // For processing code 999000, neither BIT_048 nor BIT_052 is written, and the second range stays
  // empty even though a digest is set.
  std::strcpy(reg.cod_proc, "999000");
  ASSERT_EQ(monta_msg_host(SELETOR_AUTORIZACAO, &reg, &dc, &m), 1);
  std::string t = Texto(m);
  EXPECT_EQ(t.rfind("buffer=COD_MSG=0100,BIT_003=999000,", 0), 0u);
  EXPECT_EQ(t.find("BIT_048"), std::string::npos);
  EXPECT_EQ(t.find("BIT_052"), std::string::npos);
  EXPECT_EQ(Faixa(m, 1), "");
}

TEST(MontaHost, OpeningConfirmationAndReversal) {
  auto reg = Registro("910000");
  // With valor cleared, the opening text has no BIT_004.
  std::memset(reg.valor, 0, sizeof reg.valor);
  MensagemHost m;
  ASSERT_EQ(monta_msg_host(SELETOR_ABERTURA, &reg, nullptr, &m), 1);
  EXPECT_EQ(Texto(m),
            "buffer=COD_MSG=0800,BIT_003=910000,BIT_011=000123,BIT_012=101112,BIT_013=1209,"
            "BIT_041=TERM0001,BIT_042=123456789012345,");

  reg = Registro("002000");
  std::strcpy(reg.cod_resp, "00");
  std::strcpy(reg.ref_host, "987654321");
  ASSERT_EQ(monta_msg_host(SELETOR_CONFIRMACAO, &reg, nullptr, &m), 1);
  EXPECT_EQ(Texto(m),
            "buffer=COD_MSG=0202,BIT_003=002000,BIT_004=000000001500,BIT_011=000123,"
            "BIT_012=101112,BIT_013=1209,BIT_039=00,BIT_041=TERM0001,BIT_042=123456789012345,"
            "BIT_127=987654321,");

  ASSERT_EQ(monta_msg_host(SELETOR_DESFAZ, &reg, nullptr, &m), 1);
  // BIT_090 is made of the original message code 0200, BIT_011, BIT_013, BIT_012 and 22 zeros:
  // 4+6+4+6+22 = 42.
  std::string b90 = "0200" "000123" "1209" "101112" "0000000000000000000000";
  ASSERT_EQ(b90.size(), 42u);
  EXPECT_EQ(Texto(m),
            "buffer=COD_MSG=0420,BIT_003=002000,BIT_004=000000001500,BIT_011=000123,"
            "BIT_012=101112,BIT_013=1209,BIT_041=TERM0001,BIT_042=123456789012345,BIT_090=" +
                b90 + ",");

  // A selector outside the handled ones returns 0.
  EXPECT_EQ(monta_msg_host(5, &reg, nullptr, &m), 0);
  // A value that would open another item or field refuses the whole text.
  for (const char* estab : {"1234,BIT_004=9", "12&x=1", "12%2C", "12+3", "12\x01", "12\x7f"}) {
    // Each estab value holds a comma, '&', '%', '+' or a control character, and each one must
    // leave tamanho at 0 and the text empty.
    auto r = Registro("002000");
    std::strcpy(r.estab, estab);
    auto dc = Cartao(SELETOR_FINANCEIRA);
    EXPECT_EQ(monta_msg_host(SELETOR_FINANCEIRA, &r, &dc, &m), 0) << estab;
    EXPECT_EQ(m.tamanho, 0u);
    EXPECT_EQ(m.texto[0], '\0');
  }
  // A financial message without card data returns 0.
  EXPECT_EQ(monta_msg_host(SELETOR_FINANCEIRA, &reg, nullptr, &m), 0);
}

// The hand-written key must be the formatted one for every field number, the
// edges of the three-digit range and numbers outside it alike; buf is
// pre-filled so a missing terminator shows.
TEST(MontaHost, FieldKeyIsTheFormattedOne) {
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int.
  std::vector<int> numeros = {-2147483647 - 1, -1000, -1, 1000, 1234, 2147483647};
  for (int n = 0; n <= 999; ++n) numeros.push_back(n);
  for (int n : numeros) {
    char esperado[16];
    std::snprintf(esperado, sizeof esperado, "BIT_%03d=", n);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    const std::string_view k = chave_bit(n, buf);
    EXPECT_EQ(k, std::string_view(esperado)) << "n=" << n;
    // The key is written into buf itself, and the returned view points at it.
    EXPECT_EQ(k.data(), buf) << "n=" << n;
    EXPECT_EQ(buf[k.size()], '\0') << "n=" << n;
  }
}

}  // namespace
