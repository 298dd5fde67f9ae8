// Card number masking and the PIN digest.
#include "norvask/zuvnorvask_cartao.h"

#include <cstring>

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>

// Masks a card number in place, stopping at the first NUL or at largura. Example:
// "4111111111111111" becomes "411111******1111". A number shorter than CARTAO_MIN_MASCARA_6_4
// keeps only its last four, and one of four or fewer characters is left unchanged.
void mascara_cartao(char* cartao, size_t largura) {
  size_t n = strnlen(cartao, largura);
  if (n <= 4) return;
  // Of a short number the first six and last four would be nearly all of
  // it: only its last four stay.
  const size_t inicio = n >= CARTAO_MIN_MASCARA_6_4 ? 6 : 0;
  for (size_t i = inicio; i < n - 4; ++i) cartao[i] = '*';
}

// The card number is the track's first characters up to a separator, the end of the text, or 19
// characters. The output is always padded with NULs to 20 bytes.
void cartao_da_trilha(const char* trilha2, char cartao[20]) {
  size_t n = 0;
  while (n < 19 && trilha2[n] != '\0' && !separador_trilha(trilha2[n])) ++n;
  std::memset(cartao, 0, 20);
  std::memcpy(cartao, trilha2, n);
}

// Writes the MD5 of the data as 32 uppercase hex characters plus a NUL. When the digest fails, the
// text is left empty and the function returns 0.
int md5_hex(const void* dados, size_t n, char hex[33]) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned char d[16];
  if (mbedtls_md5_ret(static_cast<const unsigned char*>(dados), n, d) != 0) {
    hex[0] = '\0';
    return 0;
  }
  for (size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kHex[d[i] >> 4];
    hex[2 * i + 1] = kHex[d[i] & 0xF];
  }
  hex[32] = '\0';
  mbedtls_platform_zeroize(d, sizeof d);
  return 1;
}

// Fills the PIN digest from the clear PIN that abre gives back. An empty PIN returns 1 with a
// zeroed digest, and a null abre returns 0. The clear value is cut to 8 characters before hashing.
// All local copies are wiped on both outcomes.
int calcula_digest_pin(DadosCartao* dc, const RegistroTrn* reg, AbreSenhaFn abre) {
  std::memset(dc->digest_pin, 0, sizeof dc->digest_pin);
  if (strnlen(dc->pin, sizeof dc->pin) == 0) return 1;
  if (abre == nullptr) return 0;
  char terminal[9] = {}, empresa[9] = {}, cartao[20], claro[9] = {};
  std::memcpy(terminal, reg->terminal, 8);
  std::memcpy(empresa, reg->empresa, 8);
  char trilha[41] = {};
  // The track and the PIN are copied into NUL-terminated buffers, since the fields themselves may
  // fill their whole width.
  std::memcpy(trilha, dc->trilha2, sizeof trilha - 1);
  char pin[19] = {};
  std::memcpy(pin, dc->pin, sizeof pin - 1);
  cartao_da_trilha(trilha, cartao);
  int ok = abre(empresa, terminal, cartao, pin, claro);
  claro[8] = '\0';
  if (ok) ok = md5_hex(claro, std::strlen(claro), dc->digest_pin);
  mbedtls_platform_zeroize(claro, sizeof claro);
  mbedtls_platform_zeroize(cartao, sizeof cartao);
  mbedtls_platform_zeroize(trilha, sizeof trilha);
  mbedtls_platform_zeroize(pin, sizeof pin);
  return ok;
}
