// The benchmark host peer's framing and answers: a request must be framed
// exactly (a peer that answers a request twice, or one too early, measures
// nothing), and the answers must be the ones the module accepts.
#include "host_protocolo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Builds a request with the module's fixed headers; extra headers go just before Content-Length,
// whose value is the body's byte count.
std::string Post(const std::string& corpo, const std::string& extra = "") {
  return "POST /norvask HTTP/1.1\r\nHost: 127.0.0.1:4443\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         extra + "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
}

// The cases cover partial reads, two pipelined requests (only the first is framed), Connection
// tokens in any case within a list, HTTP/1.0 closing unless keep-alive is asked for, and every
// rejection the header names.
TEST(HostProtocolo, FramesRequestsExactly) {
  const std::string um = Post("buffer=COD_MSG=0800,");
  struct Caso {
    const char* nome;
    std::string dados;
    EstadoPedido esperado;
    // Checked only for complete cases; e.g. "two in a row" expects um.size(), not twice that.
    size_t tamanho;   // when complete; 0: all of dados
    bool fecha;
  } casos[] = {
      {"head cut short", um.substr(0, 40), EstadoPedido::kIncompleto, 0, false},
      {"body cut short", um.substr(0, um.size() - 1), EstadoPedido::kIncompleto, 0, false},
      {"whole", um, EstadoPedido::kCompleto, um.size(), false},
      {"two in a row: the first only", um + um, EstadoPedido::kCompleto, um.size(), false},
      {"connection close", Post("x", "Connection: close\r\n"), EstadoPedido::kCompleto, 0, true},
      {"token list with close", Post("x", "Connection: TE, Close\r\n"), EstadoPedido::kCompleto, 0, true},
      {"HTTP/1.0 closes", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", EstadoPedido::kCompleto, 0, true},
      {"HTTP/1.0 keep-alive", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       EstadoPedido::kCompleto, 0, false},
      {"chunked", Post("", "Transfer-Encoding: chunked\r\n"), EstadoPedido::kInvalido, 0, false},
      {"two lengths", Post("ab", "Content-Length: 3\r\n"), EstadoPedido::kInvalido, 0, false},
      {"length not digits", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", EstadoPedido::kInvalido, 0, false},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", EstadoPedido::kInvalido, 0, false},
      {"head too large", "POST / HTTP/1.1\r\nX: " + std::string(9000, 'a'), EstadoPedido::kInvalido, 0, false},
      {"not HTTP", "POST /\r\n\r\n", EstadoPedido::kInvalido, 0, false},
      {"header without colon", "POST / HTTP/1.1\r\nbroken\r\n\r\n", EstadoPedido::kInvalido, 0, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    PedidoHttp p;
    ASSERT_EQ(LePedidoHttp(c.dados, &p), c.esperado);
    if (c.esperado != EstadoPedido::kCompleto) continue;
    EXPECT_EQ(p.tamanho, c.tamanho != 0 ? c.tamanho : c.dados.size());
    // The body must end exactly where the framed request ends, so a pipelined second request is
    // left unread.
    EXPECT_EQ(p.corpo_inicio + p.corpo_tamanho, p.tamanho);
    EXPECT_EQ(p.fecha, c.fecha);
    EXPECT_TRUE(p.post);
  }
  PedidoHttp p;
  ASSERT_EQ(LePedidoHttp(um, &p), EstadoPedido::kCompleto);
  EXPECT_EQ(um.substr(p.corpo_inicio, p.corpo_tamanho), "buffer=COD_MSG=0800,");
  // A GET without a body frames as complete but has post false, so it carries no host message.
  ASSERT_EQ(LePedidoHttp("GET / HTTP/1.1\r\n\r\n", &p), EstadoPedido::kCompleto);
  EXPECT_FALSE(p.post);
}

TEST(HostProtocolo, AnswersEachMessageAsTheHostDoes) {
  // UTC makes the date and time taken from agora fixed: bits 12 and 13 of the 0810 expect 221320
  // and 1114.
  setenv("TZ", "UTC0", 1);
  tzset();
  const time_t agora = 1700000000;   // 2023-11-14 22:13:20 UTC
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string esperado;
  } casos[] = {
      {"sale",
       "buffer=COD_MSG=0200,BIT_003=002000,BIT_004=000000001500,BIT_011=000123,BIT_012=120000,BIT_013=0101,"
       "BIT_022=021,BIT_035=6036010000000001=2512,BIT_041=BNCH0000,BIT_042=123456789012345,BIT_048=00500201,",
       "COD_MSG=0210;BIT_003=002000;BIT_004=000000001500;BIT_011=000123;BIT_012=120000;BIT_013=0101;"
       "BIT_039=00;BIT_041=BNCH0000;BIT_042=123456789012345;BIT_127=000000007"},
      {"opening, date and time of the host",
       "buffer=COD_MSG=0800,BIT_003=000000,BIT_011=000001,BIT_041=T1,BIT_042=E1,",
       "COD_MSG=0810;BIT_003=000000;BIT_011=000001;BIT_012=221320;BIT_013=1114;BIT_039=00;BIT_041=T1;"
       "BIT_042=E1;BIT_052=0123456789ABCDEF;BIT_127=000000007"},
      {"confirmation keeps its reference",
       "buffer=COD_MSG=0202,BIT_011=000123,BIT_012=1,BIT_013=2,BIT_039=00,BIT_127=000000555,",
       "COD_MSG=0212;BIT_011=000123;BIT_012=1;BIT_013=2;BIT_039=00;BIT_127=000000555"},
      {"reversal has no reference", "buffer=COD_MSG=0420,BIT_011=000123,BIT_012=1,BIT_013=2,BIT_090=x,",
       "COD_MSG=0430;BIT_011=000123;BIT_012=1;BIT_013=2;BIT_039=00"},
      {"BIN query has the card kind", "buffer=COD_MSG=0100,BIT_003=999000,BIT_012=1,BIT_013=2,",
       "COD_MSG=0110;BIT_003=999000;BIT_012=1;BIT_013=2;BIT_039=00;BIT_048=00500202;BIT_127=000000007"},
      {"escaped form and a field seen twice", "x=1&buffer=COD_MSG%3D0202%2CBIT_012=1,BIT_012=9,BIT_013=2,",
       "COD_MSG=0212;BIT_012=1;BIT_013=2;BIT_039=00;BIT_127=000000007"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string r = "left over";
    // Reference 7 appears as BIT_127=000000007, nine zero-padded digits. Answer items are joined
    // by ';' although the request uses ','. The "left over" text must be replaced, not appended
    // to.
    ASSERT_TRUE(MontaResposta(c.corpo, 7, agora, &r));
    EXPECT_EQ(r, c.esperado);
  }
  // No four-digit code: an empty body, no COD_MSG, a non-digit, and only three digits.
  for (const char* sem_codigo : {"", "buffer=BIT_011=1,", "buffer=COD_MSG=02x0,", "buffer=COD_MSG=200,"}) {
    SCOPED_TRACE(sem_codigo);
    std::string r = "untouched";
    EXPECT_FALSE(MontaResposta(sem_codigo, 7, agora, &r));
    // On false the output string keeps its earlier contents.
    EXPECT_EQ(r, "untouched");
  }
}

TEST(HostProtocolo, AnswerHeadAnnouncesItsBody) {
  const std::string r = RespostaHttp(200, "COD_MSG=0210", true);
  // Content-Length 12 is the byte count of "COD_MSG=0210".
  EXPECT_EQ(r,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=windows-1252\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\nCOD_MSG=0210");
  // fecha false gives a keep-alive header as the last line before the blank line, whatever the
  // status.
  EXPECT_NE(RespostaHttp(400, "x", false).find("Connection: keep-alive\r\n\r\nx"), std::string::npos);
}

}  // namespace
