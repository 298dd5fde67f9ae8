#include "norvask/rotinasXML.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "apoio_teste.h"
#include "testsupport/registro_trn.h"

namespace {

RespostaHost Interpreta(const std::string& texto) {
  RespostaHost r;
  std::memset(&r, 0x5A, sizeof r);  // parsing must clear what was there
  interpreta_resposta(texto.data(), texto.size(), &r);
  return r;
}

TEST(LeResposta, FieldsAndLimits) {
  auto r = Interpreta("COD_MSG=0210;BIT_011=000123;BIT_039= 00;BIT_041=TERM0001;"
                      "BIT_042=1234567890123456789;BIT_127=ABCDEFGHIJKL;BIT_003=002000");
  EXPECT_STREQ(r.cod_msg, "0210");
  EXPECT_STREQ(r.bit11, "000123");
  EXPECT_STREQ(r.bit39, "00");                 // spaces after the key skipped
  EXPECT_STREQ(r.bit41, "TERM0001");
  EXPECT_STREQ(r.bit42, "123456789012345");    // cut at 15
  EXPECT_STREQ(r.bit127, "ABCDEFGHI");         // cut at 9
  EXPECT_STREQ(r.bit3, "002000");              // last item runs to the end
  EXPECT_STREQ(r.bit13, "");
  EXPECT_STREQ(r.display, "");
  EXPECT_EQ(resp_tipo_cartao(&r), 0);
  for (size_t i = 1239; i < sizeof r; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&r)[i], 0);

  // Keys count only at the start of an item.
  r = Interpreta("COD_MSG=0210;BIT_062=DBIT_039=99;BIT_039=00; BIT_127=1;BIT_041=xBIT_042=9");
  EXPECT_STREQ(r.bit39, "00");
  EXPECT_STREQ(r.bit127, "");
  EXPECT_STREQ(r.bit42, "");
  EXPECT_EQ(r.itens_invalidos, RESP_INVALIDO_BIT41);   // '=' is no letter or digit

  char out[8];
  EXPECT_EQ(le_campo_resposta(12, "BIT_011=1;", 10, out, 6), 0);
  EXPECT_STREQ(out, "");
  // The text's length bounds the search: a key beyond it is not there.
  EXPECT_EQ(le_campo_resposta(11, "BIT_011=123456", 8, out, 6), 1);
  EXPECT_STREQ(out, "");
}

// The answer is read in one pass; each field must come out as the lookup of
// that one field (le_campo_resposta) finds it: the first item with its key,
// a key only at an item's start, only "BIT_" with three digits, "BIT_000"
// never taken for the message code.
TEST(LeResposta, OnePassAgreesWithTheLookupOfEachField) {
  const std::string textos[] = {
      "COD_MSG=0210;BIT_011=000123;BIT_011=999999;BIT_039=00;BIT_039=05",
      "BIT_000=0210;COD_MSG=0110;COD_MSG=0210;BIT_003=1",
      "BIT_11=1;BIT_0011=2;BIT_011 =3;BIT_01A=4;BIT_011=5;",
      ";;BIT_041=;BIT_041=TERM0001;BIT_042=   ;BIT_127=   X",
      "BIT_012=010101;BIT_013=0101;BIT_052=ABCDEF0123456789ABC;BIT_127=1;BIT_128=2;BIT_999=3",
      "COD_MSG=0210;BIT_011=0001\x01;BIT_041=T;BIT_041=\xFF",
      "",
      "COD_MSG=",
  };
  struct Campo {
    int campo;
    size_t deslocamento;
    size_t maximo;
  };
  const Campo campos[] = {
      {0, offsetof(RespostaHost, cod_msg), 4},   {3, offsetof(RespostaHost, bit3), 6},
      {11, offsetof(RespostaHost, bit11), 6},    {12, offsetof(RespostaHost, bit12), 6},
      {13, offsetof(RespostaHost, bit13), 4},    {39, offsetof(RespostaHost, bit39), 2},
      {41, offsetof(RespostaHost, bit41), 8},    {42, offsetof(RespostaHost, bit42), 15},
      {52, offsetof(RespostaHost, bit52), 16},   {127, offsetof(RespostaHost, bit127), 9},
  };
  for (const std::string& t : textos) {
    const RespostaHost r = Interpreta(t);
    for (const Campo& c : campos) {
      char esperado[32];
      std::memset(esperado, 'x', sizeof esperado);
      le_campo_resposta(c.campo, t.data(), t.size(), esperado, c.maximo);
      EXPECT_STREQ(reinterpret_cast<const char*>(&r) + c.deslocamento, esperado)
          << "field " << c.campo << " of \"" << t << "\"";
    }
  }
  // Spot checks of the rules themselves, so that both readings cannot be
  // wrong together.
  EXPECT_STREQ(Interpreta(textos[0]).bit11, "000123");
  EXPECT_STREQ(Interpreta(textos[1]).cod_msg, "0110");
  EXPECT_STREQ(Interpreta(textos[2]).bit11, "5");
  EXPECT_STREQ(Interpreta(textos[3]).bit41, "");
  EXPECT_STREQ(Interpreta(textos[3]).bit127, "X");
  EXPECT_EQ(Interpreta(textos[5]).itens_invalidos, RESP_INVALIDO_BIT11);   // the first bit 41 counts
}

TEST(LeResposta, Bit62ByItsKindLetter) {
  std::string d200(200, 'd');
  auto r = Interpreta("COD_MSG=0210;BIT_062=D" + d200 + ";");
  EXPECT_EQ(std::string(r.display), std::string(149, 'd'));
  EXPECT_STREQ(r.cupom, "");
  r = Interpreta("BIT_062=FLinha 1@Linha 2;BIT_039=00");
  EXPECT_STREQ(r.cupom, "Linha 1@Linha 2");
  EXPECT_STREQ(r.display, "");
  r = Interpreta("BIT_062=Xnada");
  EXPECT_STREQ(r.cupom, "");
  EXPECT_STREQ(r.display, "");
  r = Interpreta("BIT_062=F" + std::string(1200, 'c'));
  EXPECT_EQ(std::strlen(r.cupom), 998u);
}

TEST(Bit48, SubFields) {
  CapturaTraces traces;
  RespostaHost r{};
  TrataBit48(&r, "00500202", 8);
  EXPECT_EQ(resp_tipo_cartao(&r), 2);
  EXPECT_TRUE(traces.textos().empty());

  TrataBit48(&r, "00500902", 8);
  EXPECT_EQ(resp_tipo_cartao(&r), 0);
  EXPECT_TRUE(traces.contem("Bit 48 inconsistente"));

  RespostaHost s{};
  TrataBit48(&s, "007003abc006001x00500207", 24);
  EXPECT_EQ(resp_tipo_cartao(&s), 7);
  EXPECT_TRUE(traces.contem("Codigo invalido - Bit48. Registro ignorado"));

  // Through the parser, and a tail shorter than 7 is not inconsistent.
  size_t antes = traces.textos().size();
  auto p = Interpreta("COD_MSG=0110;BIT_048=00500203xyz;BIT_011=000001");
  EXPECT_EQ(resp_tipo_cartao(&p), 3);
  EXPECT_EQ(traces.textos().size(), antes);

  // Lengths that are not digits, zero, or beyond the text stop the loop.
  for (const char* t : {"005a0102xxxx", "00500012345", "005999abcdefgh"}) {
    RespostaHost q{};
    resp_poe_tipo_cartao(&q, 9);
    TrataBit48(&q, t, std::strlen(t));
    EXPECT_EQ(resp_tipo_cartao(&q), 0) << t;
  }
}

struct CasoValida {
  std::string texto;
  uint8_t seletor;
  int valido;
  const char* trace;
};

// The request the answers are checked against.
RegistroTrn Pedido() {
  RegistroTrn reg = testsupport::RegistroTrnTeste();
  std::strcpy(reg.data, "1208");
  std::strcpy(reg.hora, "235959");
  std::strcpy(reg.cod_resp, "--");
  std::strcpy(reg.ref_host, "ANTERIOR");
  return reg;
}

TEST(ValidaResposta, AgainstTheRequest) {
  const std::string base = "BIT_011=000123;BIT_041=TERM0001;BIT_042=123456789012345;";
  // Every invalid answer also carries a date and time of its own: none of
  // it may reach the record.
  const std::string data = "BIT_013=0101;BIT_012=010101;";
  const uint8_t F = SELETOR_FINANCEIRA;
  const CasoValida casos[] = {
      {"COD_MSG=0210;" + base + "BIT_039=00;BIT_127=987654321", F, 1, nullptr},
      {"COD_MSG=0210;BIT_011=000124;BIT_041=TERM0001;BIT_042=123456789012345;BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 11"},
      {"COD_MSG=0210;BIT_011=000123;BIT_041=TERM0002;BIT_042=123456789012345;BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 41"},
      {"COD_MSG=0210;BIT_011=000123;BIT_041=TERM0001;BIT_042=123456789012340;BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 42"},
      {"COD_MSG=0210;" + base + data + "BIT_039=0;BIT_127=987654321", F, 0, "Falta bit 39"},
      {"COD_MSG=0210;" + base + data + "BIT_127=987654321", F, 0, "Falta bit 39"},
      {"COD_MSG=0210;" + base + data + "BIT_039=00", F, 0, "Falta bit 127"},
      // A reversal's answer needs no host reference.
      {"COD_MSG=0430;" + base + "BIT_039=00", SELETOR_DESFAZ, 1, nullptr},
      // The message code is the request's plus 10, and nothing else.
      {base + data + "BIT_039=00;BIT_127=1", F, 0, "Erro COD_MSG"},
      {"COD_MSG=0200;" + base + data + "BIT_039=00;BIT_127=1", F, 0, "Erro COD_MSG"},
      {"COD_MSG=0430;" + base + data + "BIT_039=00;BIT_127=1", F, 0, "Erro COD_MSG"},
      {"COD_MSG=02100;" + base + data + "BIT_039=00;BIT_127=1", F, 0, "Erro COD_MSG"},
      {"COD_MSG=0210;" + base + data + "BIT_039=00;BIT_127=1", SELETOR_ABERTURA, 0, "Erro COD_MSG"},
      {"COD_MSG=0810;" + base + "BIT_039=00;BIT_127=1", SELETOR_ABERTURA, 1, nullptr},
      {"COD_MSG=0212;" + base + "BIT_039=00;BIT_127=1", SELETOR_CONFIRMACAO, 1, nullptr},
      {"COD_MSG=0110;" + base + "BIT_039=00;BIT_127=1", SELETOR_AUTORIZACAO, 1, nullptr},
      // A key counts only at the start of an item: one inside a display text
      // is not the field.
      {"COD_MSG=0210;BIT_062=DxBIT_011=000123;BIT_041=TERM0001;BIT_042=123456789012345;BIT_039=00;BIT_127=1;" +
           data,
       F, 0, "Erro bit 11"},
      // Whole values hold only their field's characters, also past the part
      // the record keeps.
      {"COD_MSG=0210;BIT_011=000123X;BIT_041=TERM0001;BIT_042=123456789012345;BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 11"},
      {"COD_MSG=0210;" + base + "BIT_013=01a1;BIT_039=00;BIT_127=1", F, 0, "Erro bit 13"},
      {"COD_MSG=0210;" + base + "BIT_013=0101;BIT_012=01 101;BIT_039=00;BIT_127=1", F, 0, "Erro bit 12"},
      {"COD_MSG=0210;" + base + data + "BIT_039=0<;BIT_127=1", F, 0, "Erro bit 39"},
      {"COD_MSG=0210;BIT_011=000123;BIT_041=TERM0001<x>;BIT_042=123456789012345;BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 41"},
      {"COD_MSG=0210;BIT_011=000123;BIT_041=TERM0001;BIT_042=123456789012345';BIT_039=00;BIT_127=1;" + data, F,
       0, "Erro bit 42"},
      {"COD_MSG=0210;" + base + data + "BIT_039=00;BIT_127=98765-321", F, 0, "Erro bit 127"},
      {"COD_MSG=0430;" + base + data + "BIT_039=00;BIT_127=R\x01", SELETOR_DESFAZ, 0, "Erro bit 127"},
  };
  for (const auto& c : casos) {
    CapturaTraces traces;
    RegistroTrn reg = Pedido();
    auto r = Interpreta(c.texto);
    EXPECT_EQ(ValidaResp(&reg, &r, c.seletor), c.valido) << c.texto;
    if (c.trace) {
      EXPECT_TRUE(traces.contem(c.trace)) << c.texto;
    }
    else EXPECT_TRUE(traces.textos().empty()) << c.texto;
    if (c.valido == 0) {
      const RegistroTrn antes = Pedido();
      EXPECT_EQ(std::memcmp(&reg, &antes, sizeof reg), 0) << "record changed by " << c.texto;
    }
  }

  RegistroTrn reg = Pedido();
  auto r = Interpreta("COD_MSG=0210;" + base + "BIT_039=51;BIT_013=1209;BIT_012=000102;BIT_127=R1");
  ASSERT_EQ(ValidaResp(&reg, &r, F), 1);
  EXPECT_STREQ(reg.cod_resp, "51");
  EXPECT_STREQ(reg.data, "1209");
  EXPECT_STREQ(reg.hora, "000102");
  EXPECT_STREQ(reg.ref_host, "R1");
  // Date and time of other lengths leave the record's.
  r = Interpreta("COD_MSG=0210;" + base + "BIT_039=00;BIT_013=129;BIT_012=0001;BIT_127=R2");
  ASSERT_EQ(ValidaResp(&reg, &r, F), 1);
  EXPECT_STREQ(reg.data, "1209");
  EXPECT_STREQ(reg.hora, "000102");
  // A reversal's answer leaves the host reference of the sale.
  r = Interpreta("COD_MSG=0430;" + base + "BIT_039=00;BIT_127=R3");
  ASSERT_EQ(ValidaResp(&reg, &r, SELETOR_DESFAZ), 1);
  EXPECT_STREQ(reg.ref_host, "R2");
}

}  // namespace
