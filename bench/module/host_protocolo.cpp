/*
 * Parses HTTP/1.x requests and builds plain-text answers for a test peer. LePedidoHttp frames one
 * request at the start of a byte buffer and reports where its body lies and how long it is.
 * MontaResposta turns a form body into a reply message of numbered fields. RespostaHttp wraps any
 * body in a status line and headers. A caller feeds the bytes a request used back into
 * LePedidoHttp to frame the next pipelined request.
 */
#include "host_protocolo.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Folds only ASCII A to Z; every other byte is returned unchanged, so header names compare
// case-insensitively without locale.
char Minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  return true;
}

// Strips spaces and tabs from both ends only; an all-blank value becomes empty.
std::string_view Apara(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Whether a comma-separated header value lists the token.
bool TemToken(std::string_view valor, std::string_view token) {
  // Each piece between commas is trimmed and compared ignoring case, so "Keep-Alive , close" holds
  // both "close" and "keep-alive".
  while (!valor.empty()) {
    const size_t v = valor.find(',');
    if (IgualSemCaixa(Apara(valor.substr(0, v)), token)) return true;
    if (v == std::string_view::npos) break;
    valor.remove_prefix(v + 1);
  }
  return false;
}

// Empty is rejected, so a header such as "Content-Length:" with no value fails.
bool Digitos(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Minuscula(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The form field's value with its %XX escapes decoded (a '%' that starts
// no escape stays as it is).
std::string Decodifica(std::string_view v) {
  std::string s;
  s.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Needs two more characters after the '%', so "%4" at the end, or "%zz", is copied literally;
    // "%41" becomes one byte of value 0x41.
    if (v[i] == '%' && i + 2 < v.size() && Hex(v[i + 1]) >= 0 && Hex(v[i + 2]) >= 0) {
      s += static_cast<char>(Hex(v[i + 1]) * 16 + Hex(v[i + 2]));
      i += 2;
    } else {
      s += v[i];
    }
  }
  return s;
}

// The message text: the "buffer" field of the form, else a body that is the
// text itself.
std::string TextoDoCorpo(std::string_view corpo) {
  // Walks '&'-separated parts, and the first part beginning "buffer=" wins; an empty body runs
  // once with an empty part, then p becomes 1 and the loop ends.
  for (size_t p = 0; p <= corpo.size();) {
    size_t fim = corpo.find('&', p);
    if (fim == std::string_view::npos) fim = corpo.size();
    const std::string_view parte = corpo.substr(p, fim - p);
    if (parte.substr(0, 7) == "buffer=") return Decodifica(parte.substr(7));
    p = fim + 1;
  }
  // Without a "buffer" field, a body starting "COD_MSG=" is used whole; any other body yields
  // empty text, which MontaResposta then rejects for lacking a code.
  return corpo.substr(0, 8) == "COD_MSG=" ? std::string(corpo) : std::string();
}

// Fields copied from the request into the answer when the request carries them.
constexpr int kEcoados[] = {3, 4, 11, 12, 13, 41, 42};

}  // namespace

EstadoPedido LePedidoHttp(std::string_view dados, PedidoHttp* pedido) {
  *pedido = PedidoHttp{};
  // A request with no header terminator is incomplete until the buffer outgrows kCabecalhoMax,
  // then invalid, so a client cannot grow the buffer without bound.
  const size_t fim_cab = dados.find("\r\n\r\n");
  if (fim_cab == std::string_view::npos)
    return dados.size() > kCabecalhoMax ? EstadoPedido::kInvalido : EstadoPedido::kIncompleto;
  if (fim_cab + 4 > kCabecalhoMax) return EstadoPedido::kInvalido;
  // Keeps the CRLF of the last header, so every header line below ends in CRLF and the loop's eol
  // is always found.
  std::string_view cab = dados.substr(0, fim_cab + 2);

  // Request line: method, target, version.
  size_t eol = cab.find("\r\n");
  const std::string_view linha = cab.substr(0, eol);
  const size_t s1 = linha.find(' ');
  const size_t s2 = s1 == std::string_view::npos ? s1 : linha.find(' ', s1 + 1);
  // Rejects an empty method (s1 == 0), a line with one space, and an empty target (two spaces
  // together).
  if (s1 == 0 || s2 == std::string_view::npos || s2 == s1 + 1) return EstadoPedido::kInvalido;
  const std::string_view versao = linha.substr(s2 + 1);
  if (versao != "HTTP/1.1" && versao != "HTTP/1.0") return EstadoPedido::kInvalido;
  pedido->post = linha.substr(0, s1) == "POST";
  bool http10 = versao == "HTTP/1.0", mantem = false, tem_tamanho = false;
  size_t tamanho = 0;

  for (cab.remove_prefix(eol + 2); !cab.empty(); cab.remove_prefix(eol + 2)) {
    eol = cab.find("\r\n");
    const std::string_view h = cab.substr(0, eol);
    const size_t dp = h.find(':');
    if (dp == std::string_view::npos || dp == 0) return EstadoPedido::kInvalido;
    const std::string_view nome = h.substr(0, dp), valor = Apara(h.substr(dp + 1));
    if (IgualSemCaixa(nome, "content-length")) {
      // Digits only, and one value: anything else could frame the body in
      // two ways.
      if (!Digitos(valor) || valor.size() > 9) return EstadoPedido::kInvalido;
      const size_t n = std::strtoul(std::string(valor).c_str(), nullptr, 10);
      if (tem_tamanho && n != tamanho) return EstadoPedido::kInvalido;
      tem_tamanho = true;
      tamanho = n;
    } else if (IgualSemCaixa(nome, "transfer-encoding")) {
      // Chunked or any other transfer coding is refused outright rather than framed.
      return EstadoPedido::kInvalido;
    } else if (IgualSemCaixa(nome, "connection")) {
      if (TemToken(valor, "close")) pedido->fecha = true;
      if (TemToken(valor, "keep-alive")) mantem = true;
    }
  }
  // HTTP/1.0 closes unless it asked for keep-alive; HTTP/1.1 closes only on "Connection: close".
  if (http10 && !mantem) pedido->fecha = true;
  if (tamanho > kCorpoMax) return EstadoPedido::kInvalido;
  pedido->corpo_inicio = fim_cab + 4;
  pedido->corpo_tamanho = tamanho;
  pedido->tamanho = pedido->corpo_inicio + tamanho;
  // With a 100-byte header block and a 300-byte body, tamanho is 400; a buffer of 399 bytes is
  // still incomplete.
  return dados.size() < pedido->tamanho ? EstadoPedido::kIncompleto : EstadoPedido::kCompleto;
}

bool MontaResposta(std::string_view corpo, uint32_t referencia, time_t agora, std::string* resposta) {
  const std::string texto = TextoDoCorpo(corpo);
  std::string codigo;
  std::array<std::string, 129> bits;
  std::array<bool, 129> tem{};
  std::string_view t(texto);
  // Items are comma-separated KEY=VALUE; items without '=' are skipped, and for COD_MSG and each
  // field the first occurrence wins.
  while (!t.empty()) {
    size_t fim = t.find(',');
    const std::string_view item = t.substr(0, fim);
    t.remove_prefix(fim == std::string_view::npos ? t.size() : fim + 1);
    const size_t igual = item.find('=');
    if (igual == std::string_view::npos) continue;
    const std::string_view chave = item.substr(0, igual), valor = item.substr(igual + 1);
    if (chave == "COD_MSG") {
      if (codigo.empty()) codigo = std::string(valor);
    } else if (chave.size() == 7 && chave.substr(0, 4) == "BIT_" && Digitos(chave.substr(4))) {
      const int n = std::atoi(std::string(chave.substr(4)).c_str());
      if (n >= 1 && n <= 128 && !tem[n]) {
        bits[n] = std::string(valor);
        tem[n] = true;
      }
    }
  }
  // The code must be exactly four digits, so "200" or "02a0" makes the whole answer fail.
  if (codigo.size() != 4 || !Digitos(codigo)) return false;

  const int cod = std::atoi(codigo.c_str());
  char cod_resp[8];
  // The answer code is the request code plus 10, kept to four digits: 0200 gives 0210, 9995 gives
  // 0005.
  std::snprintf(cod_resp, sizeof cod_resp, "%04d", (cod + 10) % 10000);
  std::array<std::string, 129> r;
  std::array<bool, 129> poe{};
  for (int n : kEcoados) {
    if (tem[n]) {
      r[n] = bits[n];
      poe[n] = true;
    }
  }
  struct tm lt {};
  localtime_r(&agora, &lt);
  char hora[16], dia[16];
  std::snprintf(hora, sizeof hora, "%02d%02d%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::snprintf(dia, sizeof dia, "%02d%02d", lt.tm_mon + 1, lt.tm_mday);
  // Fields 12 and 13 are filled from local time (HHMMSS and MMDD) only when the request did not
  // supply them to echo.
  if (!poe[12]) r[12] = hora, poe[12] = true;
  if (!poe[13]) r[13] = dia, poe[13] = true;
  r[39] = "00";
  poe[39] = true;
  if (cod == 800) r[52] = "0123456789ABCDEF", poe[52] = true;
  if (cod == 100 && tem[3] && bits[3] == "999000") r[48] = "00500202", poe[48] = true;
  // A request code of 0420 gets no field 127; otherwise 0202 echoes its own field 127 when
  // present, and every other code gets the reference.
  if (cod + 10 != 430) {
    if (cod == 202 && tem[127]) {
      r[127] = bits[127];
    } else {
      char ref[16];
      // Only the last nine decimal digits are kept, zero-padded: reference 1234 becomes
      // "000001234".
      std::snprintf(ref, sizeof ref, "%09u", referencia % 1000000000u);
      r[127] = ref;
    }
    poe[127] = true;
  }
  resposta->assign("COD_MSG=").append(cod_resp);
  // Fields are written in ascending order as ";BIT_003=value" after the code, whatever order the
  // request used.
  for (int n = 1; n <= 128; ++n) {
    if (!poe[n]) continue;
    char chave[16];
    std::snprintf(chave, sizeof chave, ";BIT_%03d=", n);
    resposta->append(chave).append(r[n]);
  }
  return true;
}

std::string RespostaHttp(int status, std::string_view corpo, bool fecha) {
  // Statuses other than 200, 400 and 405 get the generic phrase "Error".
  const char* frase = status == 200 ? "OK" : status == 400 ? "Bad Request" : status == 405 ? "Method Not Allowed"
                                                                                           : "Error";
  char cab[256];
  const int n = std::snprintf(cab, sizeof cab,
                              "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=windows-1252\r\n"
                              "Content-Length: %zu\r\nConnection: %s\r\n\r\n",
                              status, frase, corpo.size(), fecha ? "close" : "keep-alive");
  // Content-Length is taken from the body's size, so the header always matches the bytes appended
  // after it.
  std::string s(cab, static_cast<size_t>(n));
  s.append(corpo);
  return s;
}
