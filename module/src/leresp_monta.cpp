// The answer to a financial request built from a valid host answer: header,
// display text, receipt lines, answer block and confirmation reference.
//
// The answer must fit in one terminal message (MSGPDV_MAX bytes) whatever
// the host sends: the display is cut to 64 characters, at most five header
// lines of 50 come from the company record, and receipt lines stop (with a
// trace) as soon as the next one would leave no room for the closing line,
// the answer block and the reference. Every field written is in the short
// form (data of at most 254 bytes).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basico/interpdv.h"
#include "basico/servico.h"
#include "basico/valor_texto.h"
#include "biblzuvan/bz_empresacnf.h"
#include "norvask/leresp.h"
#include "norvask/zuvnorvask_trace.h"

namespace {

constexpr const char kUnidade[] = "leresp";
constexpr const char kFechamento[] = "                               (Zuvan)";   // 31 spaces
static_assert(sizeof kFechamento - 1 == 38);
constexpr const char kNomeRede[] = "NORVASK         ";                           // 7 + 9 spaces
static_assert(sizeof kNomeRede - 1 == 16);

// Offsets in the company record (".cnf" layout).
constexpr size_t kCnfTipoTerminal = 18;   // 8 hexadecimal characters
constexpr size_t kCnfLinHeader = 260;     // 16-bit LE count of header lines
constexpr size_t kCnfMsgHeader = 262;     // 5 lines of 50 bytes
static_assert(offsetof(RegistroCnf, reg_oper) + offsetof(BZ_RegOper, tipo_terminal) == kCnfTipoTerminal);
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, lin_header) == kCnfLinHeader);
static_assert(offsetof(RegistroCnf, reg_loj) + offsetof(BZ_RegLoj, msg_header) == kCnfMsgHeader);

// Bytes a short-form field of n data bytes takes.
constexpr size_t Campo(size_t n) { return n + 2; }

// Writes answer fields after the header and knows how much room is left.
class Escritor {
 public:
  explicit Escritor(uint8_t* base) : base_(base), pos_(MSGPDV_CABECALHO) {}
  bool Cabe(size_t n, size_t reserva) const { return pos_ + Campo(n) + reserva <= MSGPDV_MAX; }
  void Grava(uint8_t tipo, const void* dados, size_t n) {
    pos_ += grava_campo_resposta(base_ + pos_, tipo, dados, n);
  }
  size_t pos() const { return pos_; }

 private:
  uint8_t* base_;
  size_t pos_;
};

// Receipt lines ('I') with a fixed reserve behind them. Once one line does
// not fit, no further line is written: a receipt with a hole in the middle
// would be worse than one cut at the end.
class Cupom {
 public:
  Cupom(Escritor* e, size_t reserva) : e_(e), reserva_(reserva) {}
  void Linha(const char* texto, size_t n) {
    if (cortado_) return;
    if (n > LERESP_MAX_LINHA) n = LERESP_MAX_LINHA;
    if (!e_->Cabe(n, reserva_)) {
      cortado_ = true;
      return;
    }
    e_->Grava('I', texto, n);
  }
  void Linha(const char* texto) { Linha(texto, std::strlen(texto)); }
  bool cortado() const { return cortado_; }

 private:
  Escritor* e_;
  size_t reserva_;
  bool cortado_ = false;
};

// Copies up to largura characters of a NUL-terminated field (fewer when it
// ends sooner); what is not written keeps the destination's filler.
void Copia(char* dst, const char* src, size_t largura) {
  size_t n = strnlen(src, largura);
  std::memcpy(dst, src, n);
}

bool Aprovada(const RegistroTrn* reg) { return std::memcmp(reg->cod_resp, "00", 3) == 0; }

void CodigoRede(char out[2]) {
  if (VX_CodigoDoisCaracteres(NORVASK_REDE, out) != 0) std::memcpy(out, "00", 2);
}

// 'H': 85 characters, '0' wherever nothing else is written.
void BlocoResposta(const RegistroTrn* reg, char h[RESP_BLOCO]) {
  std::memset(h, '0', RESP_BLOCO);
  Copia(h + 0, reg->cod_resp, 2);
  Copia(h + 2, reg->data, 4);      // the host's date when its answer carried one
  Copia(h + 6, reg->hora, 6);
  size_t n = strnlen(reg->ref_host, 9);
  std::memcpy(h + 12 + (9 - n), reg->ref_host, n);   // right-aligned, '0'-padded
  std::memcpy(h + 61, kNomeRede, 16);
  Copia(h + 77, reg->nsu, 6);
  CodigoRede(h + 83);
}

// Host receipt text cut into lines: up to the next '@', the end or the
// width; a '@' that ends a line is consumed. Width 0 cuts only at '@' (and at
// the longest short-form line). Every line consumes at least one character
// or one '@', so the loop ends.
void LinhasDoHost(Cupom* c, const char* texto, size_t tam, int largura) {
  size_t limite = largura > 0 ? static_cast<size_t>(largura) : LERESP_MAX_LINHA;
  if (limite > LERESP_MAX_LINHA) limite = LERESP_MAX_LINHA;
  size_t pos = 0;
  while (pos < tam && !c->cortado()) {
    size_t k = 0;
    while (pos + k < tam && k < limite && texto[pos + k] != '@') ++k;
    c->Linha(texto + pos, k);
    pos += k;
    if (pos < tam && texto[pos] == '@') ++pos;
  }
}

// The card number as the reduced receipt shows it: its first 2 and last 4
// digits, '*' between (the record already holds it masked).
void CartaoReduzido(const RegistroTrn* reg, char* out, size_t tam_out) {
  const char* c = reg->cartao;
  size_t n = strnlen(c, sizeof reg->cartao);
  if (n > 0 && c[0] == ';') {
    ++c;
    --n;
  }
  if (n >= tam_out) n = tam_out - 1;
  for (size_t i = 0; i < n; ++i) out[i] = (i < 2 || i + 4 >= n) && n > 6 ? c[i] : '*';
  out[n] = '\0';
}

void CupomReduzido(Cupom* c, const RegistroTrn* reg) {
  char linha[128];
  char cartao[24];
  CartaoReduzido(reg, cartao, sizeof cartao);
  std::snprintf(linha, sizeof linha, "NORVASK   %19s A:%.6s", cartao, reg->cod_proc);
  c->Linha(linha);
  if (reg->tipo == TIPO_VENDA_SENHA) {
    char p[4] = {};
    std::memcpy(p, reg->parcelas, 3);
    int parcelas = std::atoi(p);
    if (parcelas >= 2) {
      std::snprintf(linha, sizeof linha, "CREDITO PAR.EST. EM %d PARCELAS", parcelas);
    } else {
      std::snprintf(linha, sizeof linha, "CREDITO A VISTA");
    }
  } else {
    std::snprintf(linha, sizeof linha, "%38s", "");
  }
  c->Linha(linha);
  std::snprintf(linha, sizeof linha, "DATA: %.4s HORA: %.6s", reg->data, reg->hora);
  c->Linha(linha);
  char valor[24];
  char digitos[13] = {};
  std::memcpy(digitos, reg->valor, 12);
  if (!formata_valor(digitos, valor, sizeof valor)) valor[0] = '\0';
  std::snprintf(linha, sizeof linha, "VALOR: %s", valor);
  c->Linha(linha);
  std::snprintf(linha, sizeof linha, "%.15s DOC:%9.9s  (Zuvan)", reg->estab, reg->ref_host);
  c->Linha(linha);
}

// The count comes from a file: more than the five lines the record holds
// are never read.
void LinhasCabecalho(Cupom* c, const uint8_t* cnf) {
  if (cnf == nullptr) return;
  int n = le16(cnf + kCnfLinHeader);
  if (n > LERESP_MAX_CABECALHO) n = LERESP_MAX_CABECALHO;
  for (int i = 0; i < n; ++i) {
    const char* l = reinterpret_cast<const char*>(cnf + kCnfMsgHeader + i * LERESP_LARGURA_CABECALHO);
    c->Linha(l, strnlen(l, LERESP_LARGURA_CABECALHO));
  }
}

}  // namespace

int LarguraCupom(const uint8_t* cnf) {
  if (cnf == nullptr) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char ch = static_cast<char>(cnf[kCnfTipoTerminal + i]);
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return static_cast<int>((v >> 9) & 0x7F);
}

void CabecalhoRespostaTrn(uint8_t out[MSGPDV_CABECALHO], const RegistroTrn* reg) {
  std::memset(out, 0, MSGPDV_CABECALHO);
  std::memcpy(out + 0, reg->formato, 2);
  out[3] = reg->tipo;
  std::memcpy(out + 4, reg->terminal, 8);
  std::memcpy(out + 12, reg->canal, 3);
  out[15] = reg->sequencia;
  std::memcpy(out + 20, reg->empresa, 8);
}

size_t MontaRespostaTrn(uint8_t* out, const RegistroTrn* reg, const RespostaHost* resp,
                        const ContextoResp* ctx) {
  std::memset(out, 0, MSGPDV_MAX);
  const bool aprovada = Aprovada(reg);
  CabecalhoRespostaTrn(out, reg);
  out[2] = aprovada ? RESP_ACEITA : RESP_RECUSADA;

  Escritor e(out);
  size_t nd = strnlen(resp->display, sizeof resp->display);
  if (nd > 0) {
    e.Grava('D', resp->display, nd > LERESP_MAX_DISPLAY ? LERESP_MAX_DISPLAY : nd);
  } else if (aprovada) {
    e.Grava('D', "Transacao OK", 12);
  }

  const size_t reserva = Campo(RESP_BLOCO) + (aprovada ? Campo(LERESP_REFERENCIA) : 0);
  size_t nc = strnlen(resp->cupom, sizeof resp->cupom);
  if (nc > 0) {
    const bool reduzido = ctx != nullptr && ctx->ticket_reduzido == 1 && aprovada &&
                          (reg->tipo == TIPO_VENDA || reg->tipo == TIPO_VENDA_SENHA);
    if (reduzido) {
      // Its last line carries the closing mark itself.
      Cupom c(&e, reserva);
      CupomReduzido(&c, reg);
    } else {
      Cupom c(&e, reserva + Campo(sizeof kFechamento - 1));
      LinhasCabecalho(&c, ctx != nullptr ? ctx->cnf : nullptr);
      c.Linha("", 0);
      LinhasDoHost(&c, resp->cupom, nc, LarguraCupom(ctx != nullptr ? ctx->cnf : nullptr));
      if (c.cortado()) {
        NORVASK_TRACE("TrataResp", kUnidade, "Cupom excede o tamanho da resposta; linhas descartadas");
      }
      e.Grava('I', kFechamento, sizeof kFechamento - 1);   // room reserved above
    }
  }

  char h[RESP_BLOCO];
  BlocoResposta(reg, h);
  e.Grava('H', h, sizeof h);
  if (aprovada) {
    char z[LERESP_REFERENCIA];
    std::memcpy(z, "0000", 4);
    if (ctx != nullptr) Copia(z, ctx->data_log, 4);
    std::memset(z + 4, '0', 6);
    Copia(z + 4, reg->nsu, 6);
    CodigoRede(z + 10);
    e.Grava('Z', z, sizeof z);
  }
  poe16(out + 28, static_cast<uint16_t>(e.pos() - MSGPDV_CABECALHO));
  return e.pos();
}
