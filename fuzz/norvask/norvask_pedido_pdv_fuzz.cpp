// Terminal requests: validation of codes 29, 32 and 56 on arbitrary bytes,
// then the host text of whatever passed. The first input byte picks the
// transaction code; the rest is the message, copied to a buffer of its
// exact size so any read past the bytes received is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "basico/servico.h"
#include "norvask/montahsbc.h"
#include "norvask/zuvnorvask_cartao.h"
#include "norvask/zuvnorvask_valida.h"

namespace {

int Produto(void*, const char*, const char* lista, size_t n, ProdutoFrota* out, const char**) {
  // Hand back pieces of the list itself, so that the checks see hostile text.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->codigo, lista, n < 20 ? n : 20);
  std::memcpy(out->quantidade, lista, n < 12 ? n : 12);
  std::memcpy(out->valor, lista + (n > 12 ? n - 12 : 0), n < 12 ? n : 12);
  return n > 0;
}

int Abre(void*, const char*, const RegistroTrn*, const char*, const char* cifrado, char* claro,
         size_t tam) {
  std::strncpy(claro, cifrado, tam - 1);
  return 1;
}

int AbreSenha(const char*, const char*, const char* cartao, const char* pin, char claro[9]) {
  std::strncpy(claro, pin, 8);
  return std::strlen(cartao) <= 19;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint8_t kCodigos[] = {29, 32, 56, 33};
  uint8_t codigo = kCodigos[data[0] % 4];
  std::vector<uint8_t> msg(data + 1, data + size);
  if (!consiste_msg_pdv(msg.data(), msg.size())) return 0;
  msg[3] = codigo;

  RegistroTrn reg;
  preenche_registro_pdv(&reg, msg.data());
  DadosCartao dc;
  const char* erro = nullptr;
  ApoioValidacao apoio{Produto, Abre, nullptr};
  if (valida_trn_pdv(&dc, &reg, msg.data(), msg.size(), &erro, &apoio)) {
    calcula_digest_pin(&dc, &reg, AbreSenha);
    mascara_cartao(reg.cartao, sizeof reg.cartao);
    MensagemHost m;
    if (!monta_msg_host(dc.seletor, &reg, &dc, &m)) __builtin_trap();
    // No byte that could end the form field, and every ',' is the codec's
    // own: it closes an item and the next begins with a key.
    for (size_t i = 0; i < m.tamanho; ++i) {
      unsigned char c = static_cast<unsigned char>(m.texto[i]);
      if (c < 0x20 || c >= 0x7F || c == '&' || c == '%' || c == '+') __builtin_trap();
      if (c == ',' && i + 1 < m.tamanho && std::strncmp(m.texto + i + 1, "BIT_", 4) != 0)
        __builtin_trap();
    }
  } else if (erro == nullptr || erro[0] == '\0') {
    __builtin_trap();
  }

  RespostaPerg perg[10];
  le_respostas_perg(msg.data(), msg.size(), perg, 10);
  return 0;
}
