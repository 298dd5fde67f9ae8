// Service fields of terminal requests, their tokens, prompt answers and the
// module's answer fields.
#include "basico/servico.h"

#include <cstring>

namespace {

// The data area as it may be read: [ini, fim).
struct AreaDados {
  const char* ini;
  const char* fim;
};

// The area starts SERVICO_CABECALHO bytes into msg and spans the declared data length, capped by
// what arrived, so no search reads past the received bytes.
AreaDados area_dados(const uint8_t* msg, size_t recebidos) {
  const char* ini = reinterpret_cast<const char*>(msg) + SERVICO_CABECALHO;
  return {ini, ini + servico_tamanho_dados(msg, recebidos)};
}

// Lowers ASCII letters only, so comeca_com matches tags regardless of case ("perg:" matches
// "PERG:").
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool comeca_com(const char* s, size_t n, const char* tag, size_t ntag) {
  if (n < ntag) return false;
  for (size_t i = 0; i < ntag; ++i)
    if (minuscula(s[i]) != minuscula(tag[i])) return false;
  return true;
}

// Position of sep in [texto, texto + n), or n.
size_t procura(const char* texto, size_t n, const char* sep, size_t nsep) {
  // An empty separator, or one longer than the text, is never found; proximo_token then takes the
  // whole text as one token.
  if (nsep == 0 || nsep > n) return n;
  for (size_t i = 0; i + nsep <= n; ++i)
    if (std::memcmp(texto + i, sep, nsep) == 0) return i;
  return n;
}

}  // namespace

size_t servico_tamanho_dados(const uint8_t* msg, size_t recebidos) {
  if (msg == nullptr || recebidos < SERVICO_CABECALHO) return 0;
  // The length is 16-bit little-endian in bytes 28 and 29 and is capped by the bytes after the
  // header: a field of 300 with 250 arrived gives 250.
  size_t campo = static_cast<size_t>(msg[28]) | (static_cast<size_t>(msg[29]) << 8);
  size_t chegou = recebidos - SERVICO_CABECALHO;
  return campo < chegou ? campo : chegou;
}

const char* busca_campo_servico(const char* tag, const char* inicio, const uint8_t* msg,
                                size_t recebidos, size_t* tamanho) {
  if (tag == nullptr || msg == nullptr) return nullptr;
  AreaDados a = area_dados(msg, recebidos);
  // inicio may equal a.fim; the loop then does not run and the result is null.
  if (inicio == nullptr || inicio < a.ini || inicio > a.fim) return nullptr;
  size_t ntag = std::strlen(tag);
  // The data area is a run of NUL-terminated strings; the first one starting with the tag wins,
  // and *tamanho gets the length of what follows the tag within that string.
  for (const char* p = inicio; p < a.fim;) {
    size_t n = strnlen(p, static_cast<size_t>(a.fim - p));
    if (comeca_com(p, n, tag, ntag)) {
      if (tamanho) *tamanho = n - ntag;
      return p + ntag;
    }
    p += n + 1;  // past the string and its NUL (or beyond the end)
  }
  return nullptr;
}

const char* busca_campo_servico_inicio(const char* tag, const uint8_t* msg, size_t recebidos,
                                       size_t* tamanho) {
  if (msg == nullptr) return nullptr;
  return busca_campo_servico(tag, area_dados(msg, recebidos).ini, msg, recebidos, tamanho);
}

// Returns how many characters to skip: up to and past the separator, or all of the text when there
// is none. buf gets the token cut to tam_buf - 1 characters, e.g. "01,Valor,N;" with "," gives
// "01" and returns 3.
size_t proximo_token(const char* texto, size_t tamanho, char* buf, size_t tam_buf, const char* sep) {
  if (texto == nullptr) tamanho = 0;
  size_t n = tamanho ? strnlen(texto, tamanho) : 0;
  size_t nsep = sep ? std::strlen(sep) : 0;
  size_t p = procura(texto, n, sep, nsep);
  size_t consumido = (p < n) ? p + nsep : n;
  if (buf != nullptr && tam_buf > 0) {
    size_t c = p < tam_buf - 1 ? p : tam_buf - 1;
    if (c) std::memcpy(buf, texto, c);
    buf[c] = '\0';
  }
  return consumido;
}

int le_respostas_perg(const uint8_t* msg, size_t recebidos, RespostaPerg* tabela, int maximo) {
  static const char kTag[] = "PERG:";
  if (tabela == nullptr || maximo <= 0) return 0;
  AreaDados a = area_dados(msg, recebidos);
  size_t nvalor = 0;
  const char* valor = busca_campo_servico(kTag, a.ini, msg, recebidos, &nvalor);
  int contagem = 0;
  while (valor != nullptr) {
    const char* p = valor;
    size_t resta = nvalor;
    char numero[60], texto[60], tipo[60];
    size_t c = proximo_token(p, resta, numero, sizeof numero, ",");
    p += c, resta -= c;
    c = proximo_token(p, resta, texto, sizeof texto, ",");
    p += c, resta -= c;
    c = proximo_token(p, resta, tipo, sizeof tipo, ";");
    p += c, resta -= c;
    size_t nn = std::strlen(numero), nt = std::strlen(texto), nk = std::strlen(tipo);
    // A token that is empty or too long for its field (numero 4, texto 40, tipo 5 characters) ends
    // the reading; the entries already stored are kept and counted.
    if (nn == 0 || nn > 4 || nt == 0 || nt > 40 || nk == 0 || nk > 5) break;
    RespostaPerg& e = tabela[contagem];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.numero, numero, nn);
    std::memcpy(e.texto, texto, nt);
    std::memcpy(e.tipo, tipo, nk);
    // A full table stops the reading even when more PERG: fields follow.
    if (++contagem >= maximo) break;
    // The current position may be inside a string ("PERG:01,..;PERG:05,..;")
    // or at its NUL; the search then takes the rest of the string, or the
    // empty string at the NUL, and moves on from there.
    valor = busca_campo_servico(kTag, p, msg, recebidos, &nvalor);
  }
  return contagem;
}

size_t grava_campo_resposta(uint8_t* pos, uint8_t tipo, const void* dados, size_t tamanho) {
  // Short form: a length byte of tamanho + 1, the type, then the data. Type 'X' or more than 254
  // bytes takes the long form: 1, 'X', a 16-bit little-endian length, the type unless it is 'X',
  // then the data. For example, 300 bytes of 'A' give 1,'X',0x2D,0x01,'A' plus the data, and 305
  // is returned.
  if (tipo == 'X' || tamanho > 254) {
    size_t campo = tipo == 'X' ? tamanho : tamanho + 1;
    pos[0] = 1;
    pos[1] = 'X';
    pos[2] = static_cast<uint8_t>(campo & 0xFF);
    pos[3] = static_cast<uint8_t>((campo >> 8) & 0xFF);
    size_t i = 4;
    if (tipo != 'X') pos[i++] = tipo;
    if (tamanho) std::memcpy(pos + i, dados, tamanho);
    return tamanho + i;
  }
  pos[0] = static_cast<uint8_t>(tamanho + 1);
  pos[1] = tipo;
  if (tamanho) std::memcpy(pos + 2, dados, tamanho);
  return tamanho + 2;
}
