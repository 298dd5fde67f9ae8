/*
 * Tests the request builder, the echo's masking and the answer decoder on hand-built bytes, then
 * runs the zuvswitch binary through popen while this process plays the module through the base
 * library's terminal-queue calls. Cabecalho, Curto and Longo assemble answers in the
 * route/header/field layout that the decoder reads, and Answer formats the ANSWER line those fixed
 * header values must produce. The process tests share a private temporary queue directory, set
 * through the environment, which the child process inherits.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/interpdv.h"
#include "pedido_pdv.h"
#include "resposta_pdv.h"
#include "testsupport/dir_temp.h"
#include "vxpr/vx_errno.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds route + header + data. The header values are fixed to match kAnswerLinha. datalen
// defaults to the real data size; passing a different value produces inconsistent answers.
Bytes Cabecalho(uint16_t rota, uint8_t codigo, uint8_t trn, const Bytes& dados, int datalen = -1) {
  Bytes m{static_cast<uint8_t>(rota & 0xFF), static_cast<uint8_t>(rota >> 8)};
  Bytes h(30, 0);
  h[2] = codigo;
  h[3] = trn;
  memcpy(&h[4], "TERM0001", 8);
  memcpy(&h[12], "042", 3);
  h[15] = 9;
  memcpy(&h[20], "EMPRESA1", 8);
  const size_t n = datalen < 0 ? dados.size() : static_cast<size_t>(datalen);
  h[28] = static_cast<uint8_t>(n & 0xFF);
  h[29] = static_cast<uint8_t>(n >> 8);
  m.insert(m.end(), h.begin(), h.end());
  m.insert(m.end(), dados.begin(), dados.end());
  return m;
}

// The length byte is the data size plus one for the type byte; the cast to uint8_t keeps this
// valid only up to 254 data bytes.
Bytes Curto(char tipo, const std::string& d) {
  Bytes f{static_cast<uint8_t>(d.size() + 1), static_cast<uint8_t>(tipo)};
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

// Long form: 1, 'X', then a 16-bit little-endian length that counts the type byte, then the type
// and the data.
Bytes Longo(char tipo, const std::string& d) {
  const size_t l = d.size() + 1;
  Bytes f{1, 'X', static_cast<uint8_t>(l & 0xFF), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(tipo)};
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The BAD count is dropped; callers compare only the text.
std::string Decodifica(const Bytes& b) {
  std::string s;
  DecodificaRespostaPdv(b.data(), b.size(), &s);
  return s;
}

const char kAnswerLinha[] =
    "ANSWER route=42 size=%zu fmt=0x0000 code=%u trn=1 term=\"TERM0001\" chan=\"042\" seq=9 w16=0 w18=0 "
    "emp=\"EMPRESA1\" datalen=%zu\n";

// size counts the header plus the data, without the route, as the decoder reports it.
std::string Answer(size_t size, unsigned codigo, size_t datalen) {
  char b[300];
  snprintf(b, sizeof b, kAnswerLinha, size, codigo, datalen);
  return b;
}

TEST(ZuvswitchResposta, ShortAndLongFieldsAndHeaderOnlyAnswers) {
  // 85 bytes: "S5" plus 83 NULs. The expectation checks that len=85 keeps the real size while the
  // text drops the trailing NULs. Curto('Z', "") checks an empty field, which has len=0.
  std::string bloco = "S5" + std::string(83, '\0');
  const Bytes dados = Curto('D', "Terminal Aberto") + Curto('H', bloco) + Longo('I', std::string(300, 'r')) +
                      Curto('Z', "");
  const Bytes m = Cabecalho(42, 255, 1, dados);
  EXPECT_EQ(Decodifica(m), Answer(30 + dados.size(), 255, dados.size()) +
                               "FIELD type=D len=15 text=\"Terminal Aberto\"\n"
                               "FIELD type=H len=85 text=\"S5\"\n"
                               "FIELD type=I long len=300 text=\"" + std::string(300, 'r') + "\"\n"
                               "FIELD type=Z len=0 text=\"\"\n"
                               "END fields=4 bad=0\n");
  // A header-only answer decodes to no fields and no BAD line.
  EXPECT_EQ(Decodifica(Cabecalho(42, 0, 1, {})), Answer(30, 0, 0) + "END fields=0 bad=0\n");
}

TEST(ZuvswitchResposta, TextsAreEscapedAndConvertedFromWindows1252) {
  // The split literal keeps "\xF3" from absorbing the 'd'. The 14 data bytes check conversion
  // (0xF3 and 0x80 become UTF-8), escaping of '"', '\' and 0x01, and the escape of 0x81, which has
  // no character.
  const Bytes m = Cabecalho(42, 0, 1, Curto('D', "M\xF3" "dulo \"a\"\\\x01\x81\x80"));
  const std::string s = Decodifica(m);
  EXPECT_NE(s.find("FIELD type=D len=14 text=\"M\xC3\xB3" "dulo \\x22a\\x22\\x5C\\x01\\x81\xE2\x82\xAC\"\n"),
            std::string::npos)
      << s;
}

// Every case must return at least 1, contain its exact BAD line and still end with an END line.
TEST(ZuvswitchResposta, BrokenAnswersAreReportedNotTrusted) {
  struct Caso {
    const char* nome;
    Bytes msg;
    const char* bad;
  } casos[] = {
      {"too short", Bytes(31, 0), "BAD answer of 31 bytes: shorter than route and header (32)\n"},
      {"datalen beyond", Cabecalho(42, 0, 1, Curto('D', "ab"), 40), "BAD data length 40 beyond the 4 bytes received\n"},
      {"bytes after", Cabecalho(42, 0, 1, Curto('D', "ab") + Bytes{7}, 4), "BAD 1 bytes after the data area\n"},
      {"field cut", Cabecalho(42, 0, 1, Bytes{10, 'D', 'a'}), "BAD field at 0: length 10 with 2 bytes left\n"},
      {"length 0", Cabecalho(42, 0, 1, Bytes{0, 'D'}), "BAD field at 0 with length 0\n"},
      {"long cut", Cabecalho(42, 0, 1, Bytes{1, 'X', 0xFF}), "BAD long field at 0 cut short (3 bytes left)\n"},
      {"long over", Cabecalho(42, 0, 1, Bytes{1, 'X', 0xFF, 0x00, 'Q', 'a'}),
       "BAD long field at 0: length 255 with 2 bytes left\n"},
  };
  for (const auto& c : casos) {
    std::string s;
    EXPECT_GE(DecodificaRespostaPdv(c.msg.data(), c.msg.size(), &s), 1) << c.nome;
    EXPECT_NE(s.find(c.bad), std::string::npos) << c.nome << "\n" << s;
    EXPECT_NE(s.find("END fields="), std::string::npos) << c.nome;
  }
}

// Expected bytes: fmt 0x0300 becomes 00 03, w16=258 becomes 02 01, chan=42 becomes "042", and EMP1
// is NUL-padded. The data area is 13+4+2=19 bytes, so byte 28 is 19 and byte 29 stays 0.
TEST(ZuvswitchPedido, BuildsTheHeaderAndDataArea) {
  PedidoPdv p;
  std::string erro;
  ASSERT_TRUE(MontaPedidoPdv("fmt=0x0300 class=1 code=32 term=TERM0001 chan=42 seq=255 w16=258 emp=EMP1 "
                             "data=000000001500 data=a%20b hex=0a0B",
                             &p, &erro))
      << erro;
  Bytes e(30, 0);
  e[0] = 0x00;
  e[1] = 0x03;
  e[2] = 1;
  e[3] = 32;
  memcpy(&e[4], "TERM0001", 8);
  memcpy(&e[12], "042", 3);
  e[15] = 255;
  e[16] = 2;
  e[17] = 1;
  memcpy(&e[20], "EMP1", 4);
  const std::string d = std::string("000000001500") + '\0' + "a b" + '\0' + "\x0a\x0b";
  e.insert(e.end(), d.begin(), d.end());
  e[28] = static_cast<uint8_t>(d.size());
  EXPECT_EQ(p.bytes, e);
}

TEST(ZuvswitchPedido, RefusesBadDescriptions) {
  // In order: out of range, over 8 characters, not a number, a short %-escape, a non-hex escape,
  // odd hex, a non-hex digit, an unknown key, no '=', and an empty key.
  for (const char* s : {"class=256", "code=-1", "chan=1000", "term=123456789", "emp=ABCDEFGHI", "seq=x",
                        "data=%4", "data=%zz", "hex=abc", "hex=zz", "nada=1", "class", "=1"}) {
    PedidoPdv p;
    std::string erro;
    EXPECT_FALSE(MontaPedidoPdv(s, &p, &erro)) << s;
    EXPECT_FALSE(erro.empty()) << s;
  }
}

// [0] is 12 digits with no separator and shows only its length. [2] starts with letters, so it is
// not a track. [3] is too short to be one. [5] begins with 0x04 and uses 'D'; it shows \x04, with
// the 'D' written as '=' and the 4 bytes after it starred.
TEST(ZuvswitchPedido, EchoNeverShowsCardData) {
  PedidoPdv p;
  std::string erro;
  ASSERT_TRUE(MontaPedidoPdv("class=1 code=32 chan=1 data=000000001500 data=%3B6036891234567890=25121010000000000? "
                             "data=AB12CD34EF56AB78C9 data=1234 data=PRODC:1,2 data=%046036891234567890D2512 "
                             "data=Refaca",
                             &p, &erro));
  const std::string eco = EcoPedidoPdv(p);
  EXPECT_EQ(eco.find("1234567890"), std::string::npos) << eco;
  EXPECT_EQ(eco.find("AB12CD34EF56AB78C9"), std::string::npos) << eco;
  EXPECT_EQ(eco.find("25121010000000000"), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[1]=\";603689******7890=******************\""), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[2]=<18 bytes>"), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[3]=<4 bytes>"), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[4]=\"PRODC:1,2\""), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[5]=\"\\x04603689******7890=****\""), std::string::npos) << eco;
  EXPECT_NE(eco.find("data[6]=\"Refaca\""), std::string::npos) << eco;
}

// The program against the base library's terminal-queue layer playing the
// module, each in its own process, on a private queue directory.
class ZuvswitchProcesso : public ::testing::Test {
 protected:
  // Set before any queue is used; the popen child inherits it, so the program and this process
  // share the directory.
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("ZUVAN_QUEUE_DIR", (dir_ + "/q").c_str(), 1);
    unsetenv("ZUTRACE");
  }
  void TearDown() override {
    // Also called here so that a test stopped by a failed ASSERT still ends the module side.
    termina_comunicacao_pdv();
  }
  FILE* Inicia(const std::string& args) {
    // Flushing first keeps output that is already buffered ahead of the child's. The 2>&1 merges
    // stderr into the pipe, so usage errors are captured too.
    fflush(nullptr);
    return popen((std::string(ZUVSWITCH_BIN) + " " + args + " 2>&1").c_str(), "r");
  }
  // Reads until EOF, then returns the exit status, or -1 if the child did not exit normally.
  static int Fim(FILE* f, std::string* saida) {
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) saida->append(b, n);
    const int st = pclose(f);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Declared before dir_ so that it is constructed first.
  testsupport::DirTemp temp_{"zuvswitch"};
  std::string dir_ = temp_.caminho();
};

TEST_F(ZuvswitchProcesso, SendsRequestsAnswersPresenceAndPrintsAnswers) {
  // Runs once with a production module and once with a legacy one. Only the legacy run passes
  // --legacy, and only the production run expects a PRESENCE line.
  for (const char* tipo : {"producao", "legado"}) {
    const bool legado = strcmp(tipo, "legado") == 0;
    FILE* sw = Inicia(std::string("--net 263 --timeout 60") + (legado ? " --legacy" : "") +
                      " --send 'class=1 code=32 term=TERM0001 chan=42 seq=9 emp=EMPRESA1 "
                      "data=000000001500 data=%3B6036891234567890=25121010000000000?'"
                      " --send 'class=1 code=1 term=TERM0002 chan=7 seq=1 emp=EMPRESA1'");
    ASSERT_NE(sw, nullptr);
    VX_BASICO_META md{};
    md.tipo_build = tipo;
    md.rede = 263;
    inicia_comunicacao_pdv(&md, sizeof md);
    std::array<uint8_t, 1500> buf;
    // One answer for each of the two requests sent.
    for (int i = 0; i < 2; ++i) {
      const int n = recebe_pdv(buf.data(), buf.size());
      ASSERT_GE(n, 30) << tipo;
      // The answer: the request's header, code 0, one display field.
      std::array<uint8_t, 64> r{};
      memcpy(r.data(), buf.data(), 30);
      r[2] = 0;
      const char texto[] = "Terminal Aberto";
      r[30] = sizeof texto;  // text + type byte
      r[31] = 'D';
      memcpy(&r[32], texto, sizeof texto - 1);
      // datalen = 1 length byte + 1 type byte + 15 text bytes = 17, so the answer is 47 bytes
      // without the route.
      r[28] = static_cast<uint8_t>(2 + sizeof texto - 1);
      ASSERT_EQ(EnviaMensagemPdv(r.data(), 30 + r[28]), VX_SUCCESS);
    }
    std::string out;
    EXPECT_EQ(Fim(sw, &out), 0) << out;
    termina_comunicacao_pdv();
    EXPECT_NE(out.find("READY answer-queue=Zuvan/queues/pdvrd.7b\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MODULE request-queue=Zuvan/queues/pdvwr.7b\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PRESENCE request\n") != std::string::npos, !legado) << out;
    // size=80 is 30 header bytes + 13 for "000000001500" with its NUL + 37 for the 36-byte track
    // with its NUL.
    EXPECT_NE(out.find("SENT size=80 fmt=0x0000 class=1 code=32 term=\"TERM0001\" chan=\"042\" seq=9"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("data[1]=\";603689******7890=******************\""), std::string::npos) << out;
    EXPECT_EQ(out.find("1234567890"), std::string::npos) << "track in clear:\n" << out;
    EXPECT_NE(out.find("ANSWER route=42 size=47 fmt=0x0000 code=0 trn=32 term=\"TERM0001\" chan=\"042\" seq=9"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ANSWER route=7 size=47 fmt=0x0000 code=0 trn=1 term=\"TERM0002\" chan=\"007\" seq=1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FIELD type=D len=15 text=\"Terminal Aberto\"\nEND fields=1 bad=0\n"), std::string::npos)
        << out;
  }
}

// The comment line and the blank line are skipped, leaving one request. With no module, the
// 1-second timeout ends the wait with status 1.
TEST_F(ZuvswitchProcesso, RequestsFromAFileAndTimeOutWithoutModule) {
  const std::string arq = dir_ + "/pedidos.txt";
  FILE* f = fopen(arq.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("# opening\n\nclass=1 code=1 term=T1 chan=1\n", f);
  fclose(f);
  FILE* sw = Inicia("--net 263 --timeout 1 --file " + arq);
  ASSERT_NE(sw, nullptr);
  std::string out;
  EXPECT_EQ(Fim(sw, &out), 1) << out;
  EXPECT_NE(out.find("TIMEOUT waiting for Zuvan/queues/pdvwr.7b"), std::string::npos) << out;

  // Each case must give status 2: no arguments, --net with no value, a bad request, --timeout 0
  // without --serve, and an unknown option.
  for (const char* uso : {"", "--net", "--net 263 --send 'class=999'", "--net 263 --timeout 0", "--bogus"}) {
    std::string o;
    EXPECT_EQ(Fim(Inicia(uso), &o), 2) << uso << "\n" << o;
  }
}

}  // namespace
