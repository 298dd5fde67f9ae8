/*
 * Checks the service helpers over a terminal request. They find a tagged string among the
 * request's NUL-terminated data strings, bounded by both the header's data length and the bytes
 * received. They also split tokens, read PERG answers, and write reply fields in short and long
 * forms. Pedido builds requests with an empty header, so the data strings start at byte 30.
 */
#include "basico/servico.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/pedido_terminal.h"

namespace {

// A request of an empty header (only the data length) and the strings.
std::vector<uint8_t> Pedido(const std::vector<std::string>& strings) {
  testsupport::PedidoTerminal p;
  p.classe = 0;
  p.terminal = p.canal = p.empresa = "";
  p.sequencia = 0;
  p.dados = strings;
  return p.Bytes();
}

std::string Valor(const char* p, size_t n) { return p ? std::string(p, n) : std::string("<none>"); }

TEST(CampoServico, TagAtStartOfStringIgnoringCase) {
  auto m = Pedido({"1500", "XECHO:2", "echo:1", "ECHO:3"});
  size_t n = 0;
  // Case is ignored, but the tag must start the string, so "XECHO:2" is skipped.
  const char* v = busca_campo_servico_inicio("ECHO:", m.data(), m.size(), &n);
  EXPECT_EQ(Valor(v, n), "1");  // XECHO:2 is not a match; the first match wins

  auto sem = Pedido({"1500", "XECHO:1", "ECH"});
  // "ECH" is shorter than the tag: no match.
  EXPECT_EQ(busca_campo_servico_inicio("ECHO:", sem.data(), sem.size()), nullptr);
}

TEST(CampoServico, SearchFromAStringIgnoresTheOnesBefore) {
  auto m = Pedido({"PRODC:1,a,1,1;", "1500", "PIN", "ECHO:1"});
  const char* dados = reinterpret_cast<const char*>(m.data()) + 30;
  // Skips the first string with its NUL, then "1500" with its NUL.
  const char* pin = dados + std::strlen("PRODC:1,a,1,1;") + 1 + 5;
  ASSERT_EQ(std::string(pin), "PIN");
  // PRODC occurs only before pin, so a search from pin misses it while one from the start finds
  // it.
  EXPECT_EQ(busca_campo_servico("PRODC:", pin, m.data(), m.size()), nullptr);
  EXPECT_NE(busca_campo_servico("ECHO:", pin, m.data(), m.size()), nullptr);
  EXPECT_NE(busca_campo_servico_inicio("PRODC:", m.data(), m.size()), nullptr);
  // A start outside the data area is refused rather than read.
  EXPECT_EQ(busca_campo_servico("ECHO:", dados + m.size(), m.data(), m.size()), nullptr);
}

TEST(CampoServico, BoundedByLengthFieldAndBytesReceived) {
  auto m = Pedido({"AAAA", "ECHO:1"});
  // Data length field says only the first string belongs to the message.
  auto curto = m;
  // Byte 28 of the length field set to 5: "AAAA" and its NUL.
  curto[28] = 5;
  EXPECT_EQ(busca_campo_servico_inicio("ECHO:", curto.data(), curto.size()), nullptr);
  // Fewer bytes arrived than the field claims: the value is cut at the last
  // byte received, with no NUL to rely on.
  size_t n = 99;
  // One byte short drops the final NUL, yet "1" still comes back with its length.
  const char* v = busca_campo_servico_inicio("ECHO:", m.data(), m.size() - 1, &n);
  EXPECT_EQ(Valor(v, n), "1");
  // Two short also drops "1", leaving the tag with an empty value; three short cuts into the tag
  // itself.
  v = busca_campo_servico_inicio("ECHO:", m.data(), m.size() - 2, &n);
  EXPECT_EQ(Valor(v, n), "");
  EXPECT_EQ(busca_campo_servico_inicio("ECHO:", m.data(), m.size() - 3), nullptr);
  // 29 bytes do not hold the whole length field, so the data length is 0.
  EXPECT_EQ(servico_tamanho_dados(m.data(), 29), 0u);
  EXPECT_EQ(busca_campo_servico_inicio("ECHO:", m.data(), 29), nullptr);
}

TEST(Token, SeparatorAndBufferLimits) {
  char buf[60];
  // The count includes the separator: two characters plus one.
  EXPECT_EQ(proximo_token("01,abc", 6, buf, sizeof buf, ","), 3u);
  EXPECT_STREQ(buf, "01");
  // A two-character separator counts as two: 4.
  EXPECT_EQ(proximo_token("ab;;cd", 6, buf, sizeof buf, ";;"), 4u);
  EXPECT_STREQ(buf, "ab");
  std::string longo(100, 'z');
  // All 100 are consumed, but the buffer keeps 59 characters and its NUL.
  EXPECT_EQ(proximo_token(longo.c_str(), longo.size(), buf, sizeof buf, ","), 100u);
  EXPECT_EQ(std::strlen(buf), 59u);
  // The text ends at its NUL even when the given size is larger.
  EXPECT_EQ(proximo_token("ab\0,cd", 6, buf, sizeof buf, ","), 2u);
  EXPECT_STREQ(buf, "ab");
  // ... and at the given size when there is no NUL.
  EXPECT_EQ(proximo_token("abc,d", 2, buf, sizeof buf, ","), 2u);
  EXPECT_STREQ(buf, "ab");
}

TEST(RespostasPerg, CasesOfOneAndSeveralStrings) {
  struct Caso {
    std::vector<std::string> strings;
    int esperado;
  } casos[] = {
      {{"1500", "PERG:01,12345,0;PERG:05,54321,0;"}, 2},
      {{"PERG:01,12345,0;", "x", "PERG:05,54321,1;"}, 2},
      {{"PERG:12345,abc,0;"}, 0},
      {{"PERG:01,,0;"}, 0},
      {{"PERG:01,abc,123456;"}, 0},
      {{"PERG:01,abc,0;PERG:,x,0;PERG:05,1,0;"}, 1},
      {{"PERG:01," + std::string(41, '9') + ",0;"}, 0},
      {{"PERG:01," + std::string(40, '9') + ",0"}, 1},
      {{"nada"}, 0},
  };
  // Reading stops at the first bad entry, so the entry after "PERG:," is not counted. Text of 40
  // characters passes and 41 fails, the last ";" may be left out, and entries may span several
  // strings.
  for (const auto& c : casos) {
    auto m = Pedido(c.strings);
    RespostaPerg t[10];
    EXPECT_EQ(le_respostas_perg(m.data(), m.size(), t, 10), c.esperado) << c.strings.back();
  }
  auto m = Pedido({"PERG:01,12345,0;PERG:05,54321,1;"});
  RespostaPerg t[10];
  ASSERT_EQ(le_respostas_perg(m.data(), m.size(), t, 10), 2);
  EXPECT_STREQ(t[0].numero, "01");
  EXPECT_STREQ(t[0].texto, "12345");
  EXPECT_STREQ(t[0].tipo, "0");
  EXPECT_STREQ(t[1].numero, "05");
  EXPECT_STREQ(t[1].texto, "54321");
  EXPECT_STREQ(t[1].tipo, "1");
  // The table size caps the count.
  EXPECT_EQ(le_respostas_perg(m.data(), m.size(), t, 1), 1);
}

TEST(RespostasPerg, MaximumOfTen) {
  std::string s;
  // Twelve entries, of which only ten are read.
  for (int i = 0; i < 12; ++i) s += "PERG:0" + std::to_string(i % 10) + ",1,0;";
  auto m = Pedido({s});
  RespostaPerg t[10];
  EXPECT_EQ(le_respostas_perg(m.data(), m.size(), t, 10), 10);
}

TEST(CampoResposta, ShortAndLongForms) {
  std::vector<uint8_t> out(400, 0xEE);
  std::string d254(254, 'a'), d255(255, 'b');
  // Short form: length byte of data size plus one for the tag, then the tag, then the data: 1 + 1
  // + 254 = 256.
  EXPECT_EQ(grava_campo_resposta(out.data(), 'D', d254.data(), d254.size()), 256u);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 'D');
  EXPECT_EQ(out[2], 'a');
  // Nothing is written past the field.
  EXPECT_EQ(out[256], 0xEE);

  // At 255 data bytes the long form is used: marker 1, 'X', length 256 little-endian, the tag,
  // then the data: 4 + 1 + 255 = 260.
  EXPECT_EQ(grava_campo_resposta(out.data(), '5', d255.data(), d255.size()), 260u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6),
            (std::vector<uint8_t>{1, 'X', 0x00, 0x01, '5', 'b'}));  // 256 = 255 + 1
  EXPECT_EQ(out[259], 'b');

  // Tag 'X' takes the long form even for 3 bytes, with no inner tag: length 3, 7 bytes in all.
  EXPECT_EQ(grava_campo_resposta(out.data(), 'X', "abc", 3), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
            (std::vector<uint8_t>{1, 'X', 3, 0, 'a', 'b', 'c'}));
}

}  // namespace
