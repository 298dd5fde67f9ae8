// Host answers: parsing, bit 48 and the check against the request.
#include "norvask/rotinasXML.h"

#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "norvask/montahsbc.h"
#include "norvask/zuvnorvask_trace.h"

namespace {

const char kUnidade[] = "rotinasXML";

// Unsigned value of a run of decimal digits; -1 when any is not a digit.
int numero(std::string_view s) {
  if (s.empty()) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Value of a decimal text as the host writes a card kind: leading digits,
// 0 when there are none. Bounded so a long run cannot overflow.
int32_t inteiro(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > 100000000) break;
    v = v * 10 + (c - '0');
  }
  return static_cast<int32_t>(v);
}

bool iguais(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n) == 0; }

bool digito(char c) { return c >= '0' && c <= '9'; }
bool alfanumerico(char c) { return digito(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value of the first item "KEY=value" whose key is campo's: items are
// split at ';' and a key counts only at the start of an item, so a key
// written inside another item's value (a display text, a receipt) is never
// taken for a field. Spaces after the key are skipped.
bool valor_item(int campo, const char* texto, size_t tamanho, std::string_view* valor) {
  if (texto == nullptr) return false;
  char chave[16];
  const std::string_view k = campo == 0 ? std::string_view("COD_MSG=") : chave_bit(campo, chave);
  std::string_view t(texto, tamanho);
  for (;;) {
    const size_t fim = t.find(';');
    std::string_view item = t.substr(0, fim);
    if (item.substr(0, k.size()) == k) {
      item.remove_prefix(k.size());
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      *valor = item;
      return true;
    }
    if (fim == std::string_view::npos) return false;
    t.remove_prefix(fim + 1);
  }
}

// Fields whose whole value is checked character by character before any of
// it may reach the record: digits for the message code and bits 11, 12 and
// 13, letters and digits for bits 39, 41, 42 and 127.
struct CampoVerificado {
  int campo;
  bool (*permitido)(char);
  uint8_t marca;
};
constexpr CampoVerificado kVerificados[] = {
    {0, digito, RESP_INVALIDO_COD_MSG},     {11, digito, RESP_INVALIDO_BIT11},
    {12, digito, RESP_INVALIDO_BIT12},      {13, digito, RESP_INVALIDO_BIT13},
    {39, alfanumerico, RESP_INVALIDO_BIT39}, {41, alfanumerico, RESP_INVALIDO_BIT41},
    {42, alfanumerico, RESP_INVALIDO_BIT42}, {127, alfanumerico, RESP_INVALIDO_BIT127},
};

// The answer's items read in one pass: for each field number up to 127,
// the value of the first item with its key, as valor_item finds it. The
// answer is looked up a dozen times, and a pass for each cost more than
// the rest of its handling.
class Itens {
 public:
  Itens(const char* texto, size_t tamanho) {
    std::string_view t(texto, tamanho);
    for (;;) {
      const size_t fim = t.find(';');
      std::string_view item = t.substr(0, fim);
      const int campo = CampoDaChave(item);
      if (campo >= 0 && !achado_[static_cast<size_t>(campo)]) {
        item.remove_prefix(kTamanhoChave);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        valor_[static_cast<size_t>(campo)] = item;
        achado_.set(static_cast<size_t>(campo));
      }
      if (fim == std::string_view::npos) break;
      t.remove_prefix(fim + 1);
    }
  }
  bool valor(int campo, std::string_view* v) const {
    if (campo < 0 || static_cast<size_t>(campo) >= kCampos || !achado_[static_cast<size_t>(campo)]) return false;
    *v = valor_[static_cast<size_t>(campo)];
    return true;
  }

 private:
  static constexpr size_t kCampos = 128;
  static constexpr size_t kTamanhoChave = 8;   // "COD_MSG=", "BIT_nnn="
  // The field an item's key names (0: the message code), or -1: the
  // keys that chave_bit writes for 1..127 and "COD_MSG=", nothing else.
  static int CampoDaChave(std::string_view item) {
    if (item.size() < kTamanhoChave) return -1;
    if (item.substr(0, kTamanhoChave) == "COD_MSG=") return 0;
    if (item.substr(0, 4) != "BIT_" || item[7] != '=' || !digito(item[4]) || !digito(item[5]) ||
        !digito(item[6]))
      return -1;
    const int n = (item[4] - '0') * 100 + (item[5] - '0') * 10 + (item[6] - '0');
    return n >= 1 && static_cast<size_t>(n) < kCampos ? n : -1;
  }
  std::array<std::string_view, kCampos> valor_{};
  std::bitset<kCampos> achado_;
};

// Copies a field's value, cut to maximo characters, with its NUL; out holds
// "" when the field is absent.
int copia_campo(bool achado, std::string_view v, char* out, size_t maximo) {
  out[0] = '\0';
  if (!achado) return 0;
  size_t n = v.size() < maximo ? v.size() : maximo;
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
  return 1;
}

uint8_t verifica_caracteres(const Itens& itens) {
  uint8_t marcas = 0;
  for (const CampoVerificado& c : kVerificados) {
    std::string_view v;
    if (!itens.valor(c.campo, &v)) continue;
    for (char ch : v) {
      if (!c.permitido(ch)) {
        marcas |= c.marca;
        break;
      }
    }
  }
  // The message code is exactly four digits: a longer one is another code.
  std::string_view cod;
  if (itens.valor(0, &cod) && cod.size() != 4) marcas |= RESP_INVALIDO_COD_MSG;
  return marcas;
}

// The answer's message code for a request's selector: the request's plus 10.
const char* codigo_resposta(uint8_t seletor) {
  static const char* const kCodigos[] = {"0810", "0210", "0212", "0430", "0110"};
  return seletor < sizeof kCodigos / sizeof kCodigos[0] ? kCodigos[seletor] : nullptr;
}

}  // namespace

int32_t resp_tipo_cartao(const RespostaHost* r) {
  const uint8_t* p = r->tipo_cartao;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

void resp_poe_tipo_cartao(RespostaHost* r, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) r->tipo_cartao[i] = static_cast<uint8_t>(u >> (8 * i));
}

int le_campo_resposta(int campo, const char* texto, size_t tamanho, char* out, size_t maximo) {
  std::string_view v;
  const bool achado = valor_item(campo, texto, tamanho, &v);
  return copia_campo(achado, v, out, maximo);
}

void TrataBit48(RespostaHost* resp, const char* texto, size_t tamanho) {
  std::string_view t(texto, texto ? tamanho : 0);
  while (t.size() >= 7) {
    int tag = numero(t.substr(0, 3));
    int n = numero(t.substr(3, 3));
    if (n < 1 || static_cast<size_t>(n) > t.size() - 6) break;
    std::string_view valor = t.substr(6, static_cast<size_t>(n));
    if (tag == 5) {
      resp_poe_tipo_cartao(resp, inteiro(valor));
    } else if (tag != 6) {
      NORVASK_TRACE("TrataBit48", kUnidade, "Codigo invalido - Bit48. Registro ignorado");
    }
    t.remove_prefix(6 + static_cast<size_t>(n));
  }
  if (t.size() >= 7) {
    NORVASK_TRACE("TrataBit48", kUnidade, "Bit 48 inconsistente");
    resp_poe_tipo_cartao(resp, 0);
  }
}

void interpreta_resposta(const char* texto, size_t tamanho, RespostaHost* resp) {
  std::memset(resp, 0, sizeof *resp);
  if (texto == nullptr) return;
  const Itens itens(texto, tamanho);
  auto le = [&itens](int campo, char* out, size_t maximo) {
    std::string_view v;
    const bool achado = itens.valor(campo, &v);
    return copia_campo(achado, v, out, maximo);
  };
  le(0, resp->cod_msg, 4);
  le(3, resp->bit3, 6);
  le(11, resp->bit11, 6);
  le(12, resp->bit12, 6);
  le(13, resp->bit13, 4);
  le(39, resp->bit39, 2);
  le(41, resp->bit41, 8);
  le(42, resp->bit42, 15);
  le(52, resp->bit52, 16);
  le(127, resp->bit127, 9);

  resp->itens_invalidos = verifica_caracteres(itens);

  char buf[1000];
  if (le(48, buf, 999)) TrataBit48(resp, buf, std::strlen(buf));
  if (le(62, buf, 999)) {
    if (buf[0] == 'F') {
      std::snprintf(resp->cupom, sizeof resp->cupom, "%s", buf + 1);
    } else if (buf[0] == 'D') {
      std::snprintf(resp->display, sizeof resp->display, "%.149s", buf + 1);
    }
  }
}

int ValidaResp(RegistroTrn* reg, const RespostaHost* resp, uint8_t seletor) {
  // Every check comes before the first copy: an answer that fails leaves the
  // record as it was, so a reversal built from it carries the record's own
  // values and none of the host's.
  // A refusal is traced with the line of its check.
  auto Recusa = [](const char* texto, int linha) {
    norvask_trace("ValidaResp", kUnidade, linha, texto);
    return 0;
  };
  const uint8_t invalidos = resp->itens_invalidos;
  const char* esperado = codigo_resposta(seletor);
  if (esperado == nullptr || (invalidos & RESP_INVALIDO_COD_MSG) || std::strcmp(resp->cod_msg, esperado) != 0)
    return Recusa("Erro COD_MSG", __LINE__);
  if ((invalidos & RESP_INVALIDO_BIT11) || !iguais(resp->bit11, reg->nsu, 6)) return Recusa("Erro bit 11", __LINE__);
  if (invalidos & RESP_INVALIDO_BIT13) return Recusa("Erro bit 13", __LINE__);
  if (invalidos & RESP_INVALIDO_BIT12) return Recusa("Erro bit 12", __LINE__);
  if ((invalidos & RESP_INVALIDO_BIT41) || !iguais(resp->bit41, reg->terminal, 8))
    return Recusa("Erro bit 41", __LINE__);
  if ((invalidos & RESP_INVALIDO_BIT42) || !iguais(resp->bit42, reg->estab, 15))
    return Recusa("Erro bit 42", __LINE__);
  if (std::strlen(resp->bit39) != 2) return Recusa("Falta bit 39", __LINE__);
  if (invalidos & RESP_INVALIDO_BIT39) return Recusa("Erro bit 39", __LINE__);
  if (invalidos & RESP_INVALIDO_BIT127) return Recusa("Erro bit 127", __LINE__);
  // A reversal's answer carries no host reference.
  const bool estorno = seletor == SELETOR_DESFAZ;
  if (!estorno && resp->bit127[0] == '\0') return Recusa("Falta bit 127", __LINE__);
  if (std::strlen(resp->bit13) == 4) std::memcpy(reg->data, resp->bit13, 5);
  if (std::strlen(resp->bit12) == 6) std::memcpy(reg->hora, resp->bit12, 7);
  std::memcpy(reg->cod_resp, resp->bit39, 3);
  if (!estorno) std::memcpy(reg->ref_host, resp->bit127, sizeof resp->bit127);
  return 1;
}
