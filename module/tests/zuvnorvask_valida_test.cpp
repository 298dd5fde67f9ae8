/*
 * Tests the validation of terminal requests and the helpers around it. Valida copies a request
 * built by testsupport::Pedido into an exact-size buffer, fills the record header with
 * preenche_registro_pdv, then runs valida_trn_pdv, which fills RegistroTrn and DadosCartao and
 * returns 1 or 0 with an error text. The cases cover where each transaction code and format word
 * puts the amount, track and PIN, the refusal texts, forbidden characters, prompt answers and
 * products read after the PIN, and reading bounded by the bytes received. Further tests cover card
 * masking, track splitting, the PIN digest, the reversal sequence check and the byte layout of
 * short answers, captured through a send callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apoio_teste.h"
#include "norvask/zuvnorvask_cartao.h"
#include "norvask/zuvnorvask_desfazimento.h"
#include "norvask/zuvnorvask_resposta.h"
#include "norvask/zuvnorvask_valida.h"
#include "testsupport/pedido_terminal.h"

namespace {

// The record keeps the leading ';' in the card number, while trilha2 drops both the ';' and the
// '?'.
const std::string kTrilha = ";4111111111111111=2512101123456789?";
// 18 characters: the refusal cases accept this length and refuse 17 and 19.
const std::string kPin18 = "0123456789ABCDEF42";

// ok is valida_trn_pdv's 1 or 0, and erro is its text, or "" when it left the pointer null. reg
// and dc are what the validator filled.
struct Resultado {
  int ok;
  std::string erro;
  RegistroTrn reg;
  DadosCartao dc;
};

// recebidos defaults to SIZE_MAX, meaning the whole message. A smaller value cuts the bytes while
// the length field inside still claims the full size.
Resultado Valida(const std::vector<uint8_t>& m, const ApoioValidacao* apoio = nullptr,
                 size_t recebidos = SIZE_MAX) {
  Resultado r{};
  // An exact-size copy, so that any read past the bytes received is caught
  // by the address sanitizer.
  size_t n = recebidos == SIZE_MAX ? m.size() : recebidos;
  std::vector<uint8_t> exato(m.begin(), m.begin() + n);
  preenche_registro_pdv(&r.reg, exato.data());
  const char* erro = nullptr;
  r.ok = valida_trn_pdv(&r.dc, &r.reg, exato.data(), exato.size(), &erro, apoio);
  // On success erro can stay null. Turning it into "" lets every test compare r.erro with
  // EXPECT_EQ.
  r.erro = erro ? erro : "";
  return r;
}

TEST(Validacao, SaleStoresAmountTrackAndCodes) {
  auto r = Valida(testsupport::Pedido(32, {"1500", kTrilha, ""}));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.reg.valor, "000000001500");
  EXPECT_EQ(r.reg.tipo, TIPO_VENDA);
  EXPECT_STREQ(r.reg.cod_proc, "002000");
  EXPECT_STREQ(r.reg.modo_entrada, "021");
  EXPECT_STREQ(r.reg.cartao, ";4111111111111111");  // as it stands in the track
  EXPECT_STREQ(r.dc.trilha2, "4111111111111111=2512101123456789");
  EXPECT_EQ(r.dc.seletor, SELETOR_FINANCEIRA);
  EXPECT_EQ(r.dc.pin[0], '\0');
  // Header fields of the record.
  EXPECT_EQ(std::string(r.reg.terminal), "TERM0001");
  EXPECT_EQ(std::string(r.reg.canal, 3), "042");
  EXPECT_EQ(std::string(r.reg.empresa), "EMPR0001");
  EXPECT_EQ(r.reg.sequencia, 7);
  EXPECT_EQ(le16(r.reg.rede), 263);
  EXPECT_EQ(r.reg.status, TRN_EM_ANDAMENTO);
}

// Code 29 has the track first and the PIN second, with no amount. Code 56 has the track third, the
// amount fourth and the PIN tenth. Format 0x0300 puts two extra strings in front, so a code-32
// body without them is read one string off and refused.
TEST(Validacao, PositionsOfCodes29And56AndFormat0300) {
  auto r = Valida(testsupport::Pedido(29, {kTrilha, kPin18}));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.reg.cod_proc, "307000");
  EXPECT_EQ(r.reg.tipo, TIPO_FROTA);
  EXPECT_EQ(r.dc.seletor, SELETOR_AUTORIZACAO);
  EXPECT_STREQ(r.dc.pin, kPin18.c_str());

  r = Valida(testsupport::Pedido(56, {"a", "b", kTrilha, "2500", "1", "2", "3", "4", "5", kPin18}));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_EQ(r.reg.tipo, TIPO_VENDA_SENHA);
  EXPECT_STREQ(r.reg.cod_proc, "003000");
  EXPECT_STREQ(r.reg.valor, "000000002500");
  EXPECT_STREQ(r.dc.pin, kPin18.c_str());

  // 0x0300: the two leading strings are not the request's.
  r = Valida(testsupport::Pedido(32, {"X", "Y", "1500", kTrilha, ""}, 0x0300));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.reg.valor, "000000001500");
  r = Valida(testsupport::Pedido(32, {"1500", kTrilha, ""}, 0x0300));
  EXPECT_EQ(r.ok, 0);
  // Without the format word the same leading strings are the amount.
  r = Valida(testsupport::Pedido(32, {"X", "Y", "1500", kTrilha, ""}));
  // Here "X" is read as the amount. It is not digits, so it is refused.
  EXPECT_EQ(r.erro, "Valor invalido");
}

// The limits traced: the amount has 1 to 12 digits. The track is 9 to 40 characters once its
// sentinels are dropped. The number before '=' has at most 19 digits. Text after a closing 0x04 is
// not counted, so t40 wrapped that way still fits.
TEST(Validacao, RefusalsWithTheirTexts) {
  std::string t8 = ";4111111", t9 = "411111111", t40 = "4111111111111111=" + std::string(23, '1');
  ASSERT_EQ(t40.size(), 40u);
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> strings;
    // A null texto means the case must pass.
    const char* texto;  // null: valid
  } casos[] = {
      {32, {"1234567890123", kTrilha, ""}, "Valor invalido"},
      {32, {"123456789012", kTrilha, ""}, nullptr},
      {32, {"", kTrilha, ""}, "Valor invalido"},
      {32, {"15a0", kTrilha, ""}, "Valor invalido"},
      {32, {"1500", t8, ""}, "Trilha2 invalida"},
      {32, {"1500", t9, ""}, nullptr},
      {32, {"1500", t40, ""}, nullptr},
      {32, {"1500", t40 + "1", ""}, "Trilha2 invalida"},
      {32, {"1500", "\x04" + t40 + "\x04junk", ""}, nullptr},
      {32, {"1500", std::string(20, '4') + "=2512", ""}, "Trilha2 invalida"},
      {32, {"1500", ";" + std::string(19, '4') + "=2512", ""}, nullptr},
      {32, {"1500", kTrilha, std::string(18, '1')}, nullptr},
      {32, {"1500", kTrilha, std::string(19, '1')}, "Senha tamanho invalido"},
      {29, {kTrilha, std::string(17, '1')}, "Senha tamanho invalido"},
      {29, {kTrilha, ""}, "Senha tamanho invalido"},
      {56, {"a", "b", kTrilha, "1", "1", "2", "3", "4", "5", "123"}, "Senha tamanho invalido"},
      {56, {"a", "b", "123", "1", "1", "2", "3", "4", "5", kPin18}, "Trilha2 invalida"},
      {56, {"a", "b", kTrilha, "", "1", "2", "3", "4", "5", kPin18}, "Valor invalido"},
      {33, {"1500", kTrilha, ""}, "Transacao Invalida"},
      {32, {"1500"}, "Trilha2 invalida"},  // missing strings read as empty
      {32, {}, "Valor invalido"},
  };
  for (const auto& c : casos) {
    auto r = Valida(testsupport::Pedido(c.codigo, c.strings));
    std::string rotulo = std::to_string(c.codigo) + ":" + (c.strings.empty() ? "" : c.strings[0]) +
                         "/" + (c.strings.size() > 1 ? c.strings[1] : "");
    if (c.texto == nullptr) {
      EXPECT_EQ(r.ok, 1) << rotulo << " " << r.erro;
    } else {
      EXPECT_EQ(r.ok, 0) << rotulo;
      EXPECT_EQ(r.erro, c.texto) << rotulo;
      // A refusal must clear both the track and the card, so no card data stays in the record
      // after an error.
      EXPECT_EQ(r.dc.trilha2[0], '\0') << "track left behind: " << rotulo;
      EXPECT_EQ(r.reg.cartao[0], '\0') << "card left behind: " << rotulo;
    }
  }
  // With 19 digits after ';', the stored card holds the digits alone. The 16-digit sale case keeps
  // the ';'.
  auto r = Valida(testsupport::Pedido(32, {"1500", ";" + std::string(19, '4') + "=2512", ""}));
  EXPECT_EQ(std::string(r.reg.cartao), std::string(19, '4'));
}

// Nothing a terminal sends may open another item or field in the host text.
TEST(Validacao, InjectionRefusals) {
  // These are separators and control or non-ASCII bytes. Each one is tried in the track, the
  // amount, the terminal identification and a prompt answer.
  const char* proibidos[] = {",", "&", "%", "+", "\x01", "\x1f", "\x7f", "\xe9"};
  for (const char* p : proibidos) {
    std::string trilha = "4111111111111111=2512" + std::string(p) + "1011";
    auto r = Valida(testsupport::Pedido(32, {"1500", trilha, ""}));
    EXPECT_EQ(r.erro, "Trilha2 invalida") << int(static_cast<unsigned char>(p[0]));

    auto v = Valida(testsupport::Pedido(32, {std::string("15") + p + "00", kTrilha, ""}));
    EXPECT_EQ(v.erro, "Valor invalido") << int(static_cast<unsigned char>(p[0]));

    auto pedido = testsupport::Pedido(32, {"1500", kTrilha, ""});
    pedido[10] = static_cast<uint8_t>(p[0]);  // inside the terminal identification
    // A bad byte in the header gets the generic text, not a field's text.
    EXPECT_EQ(Valida(pedido).erro, "Transacao Invalida") << int(static_cast<unsigned char>(p[0]));

    // A prompt answer cannot hold ',' or ';' by the item format; the rest
    // of the set is refused with the prompt step's text.
    if (p[0] != ',') {
      auto f = Valida(testsupport::Pedido(29, {kTrilha, kPin18, "ECHO:1",
                                  std::string("PERG:01,12") + p + "3,0;"}));
      EXPECT_EQ(f.erro, "Transacao Invalida") << int(static_cast<unsigned char>(p[0]));
    }
  }
}

// After "ECHO:1", the strings past the PIN are read as "PERG:nn,answer,flag;" items. Prompt 01
// fills matricula, padded to 11 digits; 05 fills odometro, 8 digits; 02 fills perg02, 6 digits, so
// "77" becomes "000077". Prompt answers move cod_proc from 307000 to 391000.
TEST(Validacao, EchoTakesPromptAnswers) {
  auto r = Valida(testsupport::Pedido(29, {kTrilha, kPin18, "ECHO:1",
                              "PERG:01,12345,0;PERG:05,54321,0;PERG:02,77,0;PERG:01,999,0;"}));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.reg.cod_proc, "391000");
  EXPECT_STREQ(r.dc.matricula, "00000012345");  // the first answer to a prompt wins
  EXPECT_STREQ(r.dc.odometro, "00054321");
  EXPECT_STREQ(r.dc.perg02, "000077");

  // "ECHO:" before the PIN string is not looked at.
  r = Valida(testsupport::Pedido(29, {"ECHO:1", "PERG:01,12345,0;", kTrilha, kPin18}, 0x0300));
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.reg.cod_proc, "307000");
  EXPECT_EQ(r.dc.matricula[0], '\0');

  // Each width is tried at its limit: 11, 6 and 8 digits pass, and one digit more is refused. A
  // flag of 1 is refused.
  struct Caso {
    std::string perg;
    const char* texto;
  } casos[] = {
      {"PERG:01,12345678901,0;", nullptr},
      {"PERG:01,123456789012,0;", "Transacao Invalida"},
      {"PERG:02,123456,0;", nullptr},
      {"PERG:02,1234567,0;", "Transacao Invalida"},
      {"PERG:05,12345678,0;", nullptr},
      {"PERG:05,123456789,0;", "Transacao Invalida"},
      {"PERG:07,123456789012345,0;", nullptr},  // other prompts are ignored
      {"PERG:01,123,1;", "Transacao Invalida"},  // enciphered, no way to open it
  };
  for (const auto& c : casos) {
    auto v = Valida(testsupport::Pedido(29, {kTrilha, kPin18, "ECHO:1", c.perg}));
    if (c.texto) {
      EXPECT_EQ(v.erro, c.texto) << c.perg;
    }
    else EXPECT_EQ(v.ok, 1) << c.perg << " " << v.erro;
  }
}

// p is the product handed back, and an empty codigo makes the callback refuse. chamadas counts
// calls, and lista keeps the list text received.
struct Produtos {
  ProdutoFrota p;
  int chamadas = 0;
  std::string lista;
};

// The list is taken by its length n. The callback refuses with "Nenhum produto permitido" when no
// product code is set, and otherwise copies p into out and returns 1.
int ProdutoTeste(void* ctx, const char* empresa, const char* lista, size_t n, ProdutoFrota* out,
                 const char** erro) {
  auto* t = static_cast<Produtos*>(ctx);
  ++t->chamadas;
  t->lista.assign(lista, n);
  EXPECT_STREQ(empresa, "EMPR0001");
  if (t->p.codigo[0] == '\0') {
    *erro = "Nenhum produto permitido";
    return 0;
  }
  *out = t->p;
  return 1;
}

// For code 56, a "PRODC:" string after "ECHO:1" gives the product list. The callback gets it
// without the prefix. The result lands in dc.produto, with quantity and value padded to 12 digits
// and cod_proc 903000. Prompt answers are still read alongside it.
TEST(Validacao, FleetSaleTakesTheProductAfterThePin) {
  Produtos t{};
  std::strcpy(t.p.codigo, "0042");
  std::strcpy(t.p.nome, "DIESEL S10");
  std::strcpy(t.p.quantidade, "1500");
  std::strcpy(t.p.valor, "9990");
  ApoioValidacao apoio{ProdutoTeste, nullptr, &t};
  auto pedido = [](std::vector<std::string> extra) {
    std::vector<std::string> s = {"a", "b", kTrilha, "9990", "1", "2", "3", "4", "5", kPin18};
    s.insert(s.end(), extra.begin(), extra.end());
    return testsupport::Pedido(56, s);
  };
  auto r = Valida(pedido({"ECHO:1", "PRODC:42,DIESEL,1500,9990;", "PERG:01,12345,0;"}), &apoio);
  ASSERT_EQ(r.ok, 1) << r.erro;
  EXPECT_EQ(t.lista, "42,DIESEL,1500,9990;");
  EXPECT_STREQ(r.reg.cod_proc, "903000");
  EXPECT_EQ(le16(r.dc.num_produtos), 1);
  EXPECT_STREQ(r.dc.produto.codigo, "0042");
  EXPECT_STREQ(r.dc.produto.nome, "DIESEL S10");
  EXPECT_STREQ(r.dc.produto.quantidade, "000000001500");
  EXPECT_STREQ(r.dc.produto.valor, "000000009990");
  EXPECT_STREQ(r.dc.matricula, "00000012345");

  // Without "PRODC:" after the PIN string.
  auto sem = testsupport::Pedido(56, {"PRODC:42,D,1,1;", "b", kTrilha, "9990", "1", "2", "3", "4", "5", kPin18,
                         "ECHO:1"});
  // A "PRODC:" string placed before the PIN string is not taken as the list.
  EXPECT_EQ(Valida(sem, &apoio).erro, "Falta lista de produtos");
  // Without a product layer no product is permitted.
  EXPECT_EQ(Valida(pedido({"ECHO:1", "PRODC:42,D,1,1;"}), nullptr).erro, "Nenhum produto permitido");

  // The callback succeeds, but its quantity holds a ','. The validator still refuses it, with the
  // same text.
  std::strcpy(t.p.quantidade, "15,0");
  EXPECT_EQ(Valida(pedido({"ECHO:1", "PRODC:42,D,15,0,1;"}), &apoio).erro,
            "Nenhum produto permitido");
  // With the product zeroed, the callback itself refuses.
  std::memset(&t.p, 0, sizeof t.p);
  EXPECT_EQ(Valida(pedido({"ECHO:1", "PRODC:99,X,1,1;"}), &apoio).erro,
            "Nenhum produto permitido");
}

// The request is a 30-byte header, then "1500\0", the track with its NUL, and the empty PIN's NUL.
// Dropping 5 bytes removes the PIN's NUL, the track's NUL, '?', '9' and '8', which leaves
// "...234567". At 34 bytes the track is empty; at 30 the amount is gone too.
TEST(Validacao, BoundedByBytesReceived) {
  auto m = testsupport::Pedido(32, {"1500", kTrilha, ""});
  // The length field claims more than arrived: the track is cut where the
  // bytes end and is still read without running past them.
  auto r = Valida(m, nullptr, m.size() - 5);
  EXPECT_EQ(r.ok, 1) << r.erro;
  EXPECT_STREQ(r.dc.trilha2, "4111111111111111=25121011234567");
  r = Valida(m, nullptr, 30 + 4);  // the amount without its NUL, nothing else
  EXPECT_EQ(r.erro, "Trilha2 invalida");
  r = Valida(m, nullptr, 30);
  EXPECT_EQ(r.erro, "Valor invalido");
}

// 30 bytes, the header alone, is the shortest message consiste_msg_pdv accepts. With 29 it returns
// 0 and traces the consistency error.
TEST(Validacao, ShortMessageIsAConsistencyErrorWithoutAnswer) {
  CapturaTraces traces;
  std::vector<uint8_t> curto(29, 0);
  EXPECT_EQ(consiste_msg_pdv(curto.data(), curto.size()), 0);
  EXPECT_TRUE(traces.contem("Erro Consistencia: MSG PDV ERRADO\n"));
  std::vector<uint8_t> cabecalho(30, 0);
  EXPECT_EQ(consiste_msg_pdv(cabecalho.data(), cabecalho.size()), 1);
}

// Numbers of 13 or more digits keep their first six and last four. Shorter ones keep only the last
// four, so 12 digits become eight '*' then "1119". Four digits or fewer stay as they are.
TEST(Cartao, MaskingKeepsFirstSixAndLastFourOfLongNumbersOnlyTheLastFourOfShortOnes) {
  struct Caso {
    const char* numero;
    const char* guardado;
  } casos[] = {
      {"4111112222223333", "411111******3333"},
      {"4111111111111", "411111***1111"},   // 13: the shortest that keeps six
      {"411111111119", "********1119"},     // 12
      {"41111111119", "*******1119"},
      {"4111111111", "******1111"},
      {"41111", "*1111"},
      {"4111", "4111"},
      {"", ""},
  };
  for (const Caso& c : casos) {
    char campo[20] = {};
    std::strcpy(campo, c.numero);
    mascara_cartao(campo, sizeof campo);
    EXPECT_STREQ(campo, c.guardado) << c.numero;
  }
}

// Some readers write the track's separator as 'D': the number ends there
// all the same, for the record and for opening the PIN block.
TEST(Cartao, TrackWithSeparatorDIsSplitLikeEquals) {
  // trilha holds a 40-character track plus its NUL.
  char trilha[41], cartao[20];
  const std::string t = ";4111111111111111D2512101123456789?";
  ASSERT_EQ(le_trilha2(t.data(), t.size(), trilha, cartao), 1);
  EXPECT_STREQ(cartao, ";4111111111111111");
  EXPECT_STREQ(trilha, "4111111111111111D2512101123456789");
  char claro[20];
  cartao_da_trilha(trilha, claro);
  EXPECT_STREQ(claro, "4111111111111111");
  // Before 'D' the number may not exceed 19 characters, as before '='.
  const std::string longa = "41111111111111111111D2512";
  EXPECT_EQ(le_trilha2(longa.data(), longa.size(), trilha, cartao), 0);
}

// The card number the PIN-opening callback received, checked after calcula_digest_pin.
std::string g_cartao_visto;
// Checks the company, terminal and PIN block it is given, then returns "1234" as the clear PIN.
int AbreTeste(const char* empresa, const char* terminal, const char* cartao, const char* pin,
              char claro[9]) {
  g_cartao_visto = cartao;
  EXPECT_STREQ(empresa, "EMPR0001");
  EXPECT_STREQ(terminal, "TERM0001");
  EXPECT_STREQ(pin, kPin18.c_str());
  std::strcpy(claro, "1234");
  return 1;
}
int AbreFalha(const char*, const char*, const char*, const char*, char[9]) { return 0; }

// The digest opens the PIN with the track's number without ';', not with the masked record card. A
// failing opener returns 0 and clears the digest. With no PIN it returns 1 even with a failing
// opener, and the digest stays empty.
TEST(Cartao, PinDigestOpensWithTheClearNumberFromTheTrack) {
  auto r = Valida(testsupport::Pedido(29, {kTrilha, kPin18}));
  ASSERT_EQ(r.ok, 1);
  mascara_cartao(r.reg.cartao, sizeof r.reg.cartao);
  EXPECT_STREQ(r.reg.cartao, ";41111*******1111");  // the ';' counts among the six
  EXPECT_EQ(calcula_digest_pin(&r.dc, &r.reg, AbreTeste), 1);
  EXPECT_EQ(g_cartao_visto, "4111111111111111");
  EXPECT_STREQ(r.dc.digest_pin, "81DC9BDB52D04DC20036DBD8313ED055");  // MD5("1234")

  EXPECT_EQ(calcula_digest_pin(&r.dc, &r.reg, AbreFalha), 0);
  EXPECT_EQ(r.dc.digest_pin[0], '\0');

  auto s = Valida(testsupport::Pedido(32, {"1500", kTrilha, ""}));
  EXPECT_EQ(calcula_digest_pin(&s.dc, &s.reg, AbreFalha), 1);  // no PIN: nothing to open
  EXPECT_EQ(s.dc.digest_pin[0], '\0');
}

// True only when the first value is the second plus one, modulo 256: 0 follows 255 and 201 follows
// 200. Equal values or a gap of two are false.
TEST(Desfazimento, SequenceByteFollowsTheRecordsModulo256) {
  EXPECT_TRUE(sequencia_desfaz_confere(0, 255));
  EXPECT_TRUE(sequencia_desfaz_confere(201, 200));
  EXPECT_FALSE(sequencia_desfaz_confere(202, 200));
  EXPECT_FALSE(sequencia_desfaz_confere(200, 200));
  EXPECT_FALSE(sequencia_desfaz_confere(255, 255));
}

// Keeps the last bytes sent. EnviaTeste returns 0, and the test expects responde_pdv to return 0
// as well.
std::vector<uint8_t> g_enviada;
int EnviaTeste(void* msg, size_t n) {
  auto* p = static_cast<uint8_t*>(msg);
  g_enviada.assign(p, p + n);
  return 0;
}

// The answer copies the request header with byte 2 set to the code and the body length at offset
// 28. Each field is a length byte, which counts its type letter and text, then the letter and the
// text. For example, 'D' plus 14 characters gives 15. Zeros then pad the 'H' field, so the body is
// 16 + 87 = 103 bytes.
TEST(Resposta, ShortAnswerLayout) {
  auto req = testsupport::Pedido(32, {"1500", kTrilha, ""});
  ASSERT_EQ(responde_pdv(255, "Valor invalido", "S4", req.data(), EnviaTeste), 0);
  const auto& a = g_enviada;
  ASSERT_EQ(a.size(), 30u + 14 + 89);
  EXPECT_EQ(a[2], 255);
  for (size_t i = 0; i < 28; ++i)
    if (i != 2) {
      EXPECT_EQ(a[i], req[i]) << i;
    }
  EXPECT_EQ(le16(&a[28]), 14 + 89);
  EXPECT_EQ(a[30], 15);
  EXPECT_EQ(a[31], 'D');
  EXPECT_EQ(std::string(a.begin() + 32, a.begin() + 46), "Valor invalido");
  EXPECT_EQ(a[46], 86);
  EXPECT_EQ(a[47], 'H');
  EXPECT_EQ(a[48], 'S');
  EXPECT_EQ(a[49], '4');
  for (size_t i = 50; i < a.size(); ++i) EXPECT_EQ(a[i], 0) << i;

  // The bare header returns 30 bytes, with code and length zero and bytes 3 to 27 taken from the
  // request.
  uint8_t cab[30];
  EXPECT_EQ(monta_resposta_cabecalho(cab, req.data()), 30u);
  EXPECT_EQ(cab[2], 0);
  EXPECT_EQ(le16(cab + 28), 0);
  EXPECT_EQ(std::memcmp(cab + 3, req.data() + 3, 25), 0);

  uint8_t dif[36];
  // The opening broadcast is compared byte for byte with a fixed 36-byte image.
  monta_difusao_abertura(dif);
  const uint8_t esperado[36] = {0, 0, 0, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                '*', '*', '*', '*', '*', '*', '*', '*', 6, 0, 5, 'y', '1', ';', '4', ';'};
  EXPECT_EQ(std::memcmp(dif, esperado, 36), 0);

  // With no send function, responde_pdv returns -1.
  EXPECT_EQ(responde_pdv(255, "x", "S4", req.data(), nullptr), -1);
}

}  // namespace
