// Names derived from numbers: the terminal queues of a network and the
// two-character number code that answers and confirmation references carry.
#include <cstdio>

#include "basico/interpdv.h"
#include "biblzuvan/msgqueue.h"
#include "vxpr/vx_errno.h"

namespace {

// Lower-case base 36, most significant digit first.
void Base36(unsigned v, char* out, size_t size) {
  char tmp[16];
  size_t n = 0;
  do {
    const unsigned d = v % 36;
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    v /= 36;
  } while (v != 0 && n < sizeof tmp);
  size_t i = 0;
  for (; i < n && i + 1 < size; ++i) out[i] = tmp[n - 1 - i];
  out[i] = '\0';
}

}  // namespace

int VX_PdvNomeFilas(int rede, char* escrita, size_t escrita_tam, char* leitura, size_t leitura_tam) {
  if (rede < 0 || escrita == nullptr || leitura == nullptr) return VX_EINVAL;
  char n[16];
  Base36(static_cast<unsigned>(rede), n, sizeof n);
  const int a = snprintf(escrita, escrita_tam, "Zuvan/queues/pdvwr.%s", n);
  const int b = snprintf(leitura, leitura_tam, "Zuvan/queues/pdvrd.%s", n);
  if (a < 0 || b < 0 || static_cast<size_t>(a) >= escrita_tam || static_cast<size_t>(b) >= leitura_tam)
    return VX_EINVAL;
  return VX_SUCCESS;
}

int VX_CodigoDoisCaracteres(int numero, char saida[2]) {
  if (saida == nullptr || numero < 0 || numero > 1035) return VX_EINVAL;
  if (numero < 100) {
    saida[0] = static_cast<char>('0' + numero / 10);
    saida[1] = static_cast<char>('0' + numero % 10);
    return VX_SUCCESS;
  }
  // 100 + 260 = 360 = "A0" in base 36; 1035 + 260 = 1295 = "ZZ".
  const int v = numero + 260;
  constexpr char kDig[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  saida[0] = kDig[v / 36];
  saida[1] = kDig[v % 36];
  return VX_SUCCESS;
}
