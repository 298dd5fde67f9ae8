// Host request texts.
#include "norvask/montahsbc.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <mbedtls/platform_util.h>

namespace {

// A view of a fixed-width field that ends at its first NUL, or at largura when the array is full
// and has none.
std::string_view campo(const char* c, size_t largura) { return {c, strnlen(c, largura)}; }

// Builds the request in m_->texto and keeps a NUL after the text. Once an append would overflow or
// a value is refused, estourou_ stays set and every later append does nothing, so the caller
// checks it just once, at the end.
class Texto {
 public:
  explicit Texto(MensagemHost* m) : m_(m) {}

  void poe(std::string_view s) {
    // The >= keeps one byte for the NUL: with 5 bytes left, at most 4 are taken.
    if (estourou_ || s.size() >= MSGHOST_MAX - n_) {
      estourou_ = true;
      return;
    }
    std::memcpy(m_->texto + n_, s.data(), s.size());
    n_ += s.size();
    m_->texto[n_] = '\0';
  }
  // "BIT_%03d=%s," unless the value is empty; returns the value's position.
  // A value that could end the item or the form field is not written: the
  // whole text is refused instead.
  size_t bit(int n, std::string_view v) {
    // An empty value writes no key and returns 0, so a caller that uses the position must check
    // for empty itself, as bit35 and bits48e52 do.
    if (v.empty()) return 0;
    // After a refusal, the poe calls below return at once, so nothing of the item is written.
    if (!valor_host_valido(v)) estourou_ = true;
    char chave[16];
    poe(chave_bit(n, chave));
    // This is the offset of the value's first byte in texto, taken after the key. Callers use it
    // to place mask ranges.
    size_t pos = n_;
    poe(v);
    poe(",");
    return pos;
  }
  size_t tamanho() const { return n_; }
  bool estourou() const { return estourou_; }  // too long, or a value refused

 private:
  MensagemHost* m_;
  size_t n_ = 0;
  bool estourou_ = false;
};

// Start and length are each stored as two bytes, low byte first. Values above 65535 lose their
// high bits.
void faixa(FaixaMascara* f, size_t inicio, size_t tamanho) {
  f->inicio[0] = static_cast<uint8_t>(inicio & 0xFF);
  f->inicio[1] = static_cast<uint8_t>(inicio >> 8);
  f->tamanho[0] = static_cast<uint8_t>(tamanho & 0xFF);
  f->tamanho[1] = static_cast<uint8_t>(tamanho >> 8);
  f->zero = 0;
}

}  // namespace

std::string_view chave_bit(int n, char (&buf)[16]) {
  // Numbers outside 0..999 go through snprintf, and their length is taken by strlen on buf; for
  // example, 1000 gives "BIT_1000=".
  if (n < 0 || n > 999) {
    std::snprintf(buf, sizeof buf, "BIT_%03d=", n);
    return buf;   // a key too long for buf is cut, as it always was
  }
  // For example, 48 gives "BIT_048=", always 8 characters.
  std::memcpy(buf, "BIT_", 4);
  buf[4] = static_cast<char>('0' + n / 100);
  buf[5] = static_cast<char>('0' + n / 10 % 10);
  buf[6] = static_cast<char>('0' + n % 10);
  buf[7] = '=';
  buf[8] = '\0';
  return {buf, 8};
}

bool valor_host_valido(std::string_view valor) {
  for (char ch : valor) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == ',' || c == '&' || c == '%' || c == '+') return false;
  }
  return true;
}

size_t compoe_bit48(const DadosCartao* dc, char* out, size_t tam) {
  // When tam is not 0, out always ends with a NUL, and the return value is the text's length.
  if (tam == 0) return 0;
  out[0] = '\0';
  if (dc == nullptr) return 0;
  bool tem_produto = le16(dc->num_produtos) > 0;
  if (dc->seletor == SELETOR_FINANCEIRA && !tem_produto) {
    // Financial cards without a product get the fixed 8 characters "00500201", which need tam of
    // at least 9.
    if (tam <= 8) return 0;
    std::memcpy(out, "00500201", 9);
    return 8;
  }

  // Sub-fields are appended whole or not at all, so a short buffer never
  // leaves half a sub-field behind.
  size_t n = 0;
  auto anexa = [&](std::string_view cabeca, std::string_view valor) {
    if (n + cabeca.size() + valor.size() >= tam) return;
    std::memcpy(out + n, cabeca.data(), cabeca.size());
    std::memcpy(out + n + cabeca.size(), valor.data(), valor.size());
    n += cabeca.size() + valor.size();
    out[n] = '\0';
  };
  std::string_view matricula = campo(dc->matricula, sizeof dc->matricula);
  std::string_view odometro = campo(dc->odometro, sizeof dc->odometro);
  if (!matricula.empty()) anexa("001011", matricula);
  if (!odometro.empty()) anexa("002008", odometro);
  if (tem_produto) {
    // The product's number at the network: its first four characters.
    unsigned num = 0;
    // Stops at the first non-digit: "12AB" gives 12, written as "0012".
    for (size_t i = 0; i < 4 && dc->produto.codigo[i] >= '0' && dc->produto.codigo[i] <= '9'; ++i)
      num = num * 10 + static_cast<unsigned>(dc->produto.codigo[i] - '0');
    char numero[5];
    std::snprintf(numero, sizeof numero, "%04u", num % 10000);  // four digits at most, as read
    anexa("003004", numero);
    anexa("004012", campo(dc->produto.quantidade, sizeof dc->produto.quantidade));
  }
  // The closing sub-field follows only when something was written, and it is left out if it does
  // not fit.
  if (n > 0) anexa("00500202", "");
  return n;
}

int monta_msg_host(uint8_t seletor, const RegistroTrn* reg, const DadosCartao* dc,
                   MensagemHost* out) {
  std::memset(out, 0, sizeof *out);
  // Indexed by the selector, which the check below bounds by SELETOR_AUTORIZACAO.
  static const char* const kCodigos[] = {"0800", "0200", "0202", "0420", "0100"};
  if (seletor > SELETOR_AUTORIZACAO || reg == nullptr) return 0;
  // Financial and authorization requests read card data, so they need dc.
  if ((seletor == SELETOR_FINANCEIRA || seletor == SELETOR_AUTORIZACAO) && dc == nullptr) return 0;

  Texto t(out);
  t.poe("buffer=COD_MSG=");
  t.poe(kCodigos[seletor]);
  t.poe(",");

  auto proc = campo(reg->cod_proc, sizeof reg->cod_proc);
  auto valor = campo(reg->valor, sizeof reg->valor);
  auto nsu = campo(reg->nsu, sizeof reg->nsu);
  auto hora = campo(reg->hora, sizeof reg->hora);
  auto data = campo(reg->data, sizeof reg->data);
  auto modo = campo(reg->modo_entrada, sizeof reg->modo_entrada);
  auto terminal = campo(reg->terminal, sizeof reg->terminal);
  auto estab = campo(reg->estab, sizeof reg->estab);

  // Only the first four characters of track 2 stay outside the mask. A 37-character track whose
  // value starts at 100 masks 33 bytes from 104, and a track of four or fewer gives an empty range
  // at its end.
  auto bit35 = [&]() {
    auto trilha = campo(dc->trilha2, sizeof dc->trilha2);
    size_t pos = t.bit(35, trilha);
    if (!trilha.empty()) {
      if (trilha.size() > 4) faixa(&out->mascaras[0], pos + 4, trilha.size() - 4);
      else faixa(&out->mascaras[0], pos + trilha.size(), 0);
    }
  };
  auto bits48e52 = [&]() {
    char b48[128];
    size_t n48 = compoe_bit48(dc, b48, sizeof b48);
    t.bit(48, std::string_view(b48, n48));
    auto digest = campo(dc->digest_pin, sizeof dc->digest_pin);
    // The PIN digest is masked whole.
    size_t pos = t.bit(52, digest);
    if (!digest.empty()) faixa(&out->mascaras[1], pos, digest.size());
  };

  switch (seletor) {
    case SELETOR_ABERTURA:
      t.bit(3, proc), t.bit(11, nsu), t.bit(12, hora), t.bit(13, data);
      t.bit(41, terminal), t.bit(42, estab);
      break;
    case SELETOR_FINANCEIRA:
      t.bit(3, proc), t.bit(4, valor), t.bit(11, nsu), t.bit(12, hora), t.bit(13, data);
      t.bit(22, modo);
      bit35();
      t.bit(41, terminal), t.bit(42, estab);
      bits48e52();
      break;
    case SELETOR_CONFIRMACAO:
      t.bit(3, proc), t.bit(4, valor), t.bit(11, nsu), t.bit(12, hora), t.bit(13, data);
      t.bit(39, campo(reg->cod_resp, sizeof reg->cod_resp));
      t.bit(41, terminal), t.bit(42, estab);
      t.bit(127, campo(reg->ref_host, sizeof reg->ref_host));
      break;
    case SELETOR_DESFAZ: {
      char b90[64];
      // With a 6-digit NSU, a 4-digit date and a 6-digit time, this gives "0200" followed by those
      // 16 digits and 22 zeros: 42 characters.
      int n = std::snprintf(b90, sizeof b90, "0200%.*s%.*s%.*s0000000000000000000000",
                            static_cast<int>(nsu.size()), nsu.data(), static_cast<int>(data.size()),
                            data.data(), static_cast<int>(hora.size()), hora.data());
      t.bit(3, proc), t.bit(4, valor), t.bit(11, nsu), t.bit(12, hora), t.bit(13, data);
      t.bit(41, terminal), t.bit(42, estab);
      t.bit(90, std::string_view(b90, static_cast<size_t>(n)));
      break;
    }
    case SELETOR_AUTORIZACAO:
      t.bit(3, proc), t.bit(11, nsu), t.bit(12, hora), t.bit(13, data), t.bit(22, modo);
      bit35();
      t.bit(41, terminal), t.bit(42, estab);
      // An authorization with processing code "999000" carries no bit 48 or 52.
      if (proc != "999000") bits48e52();
      break;
  }
  if (t.estourou()) {
    // A failed text is wiped in full, including any track or digest already written, so no partial
    // request is left in out.
    mbedtls_platform_zeroize(out, sizeof *out);
    return 0;
  }
  // The size does not count the trailing NUL.
  out->tamanho = t.tamanho();
  return 1;
}
