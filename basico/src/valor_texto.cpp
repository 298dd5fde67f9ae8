// Amounts as a person reads them ("1.234,56").
#include "basico/valor_texto.h"

#include <cstring>

// Leading zeros are dropped, the last two digits become the cents, and the rest gets a dot every
// three digits: "0123456" gives "1.234,56" and "5" gives "0,05". Non-digits or too small a buffer
// return false.
bool formata_valor(const char* digitos, char* out, size_t out_size) {
  if (digitos == nullptr || out == nullptr || out_size == 0) return false;
  while (*digitos == '0') ++digitos;
  size_t n = strlen(digitos);
  for (size_t i = 0; i < n; ++i)
    if (digitos[i] < '0' || digitos[i] > '9') return false;
  char cents[3] = {'0', '0', '\0'};
  if (n >= 2) {
    cents[0] = digitos[n - 2];
    cents[1] = digitos[n - 1];
  } else if (n == 1) {
    cents[1] = digitos[0];
  }
  const size_t int_len = n > 2 ? n - 2 : 0;
  // Counts the integer digits plus their dots, the comma, two cents and the NUL: for 1234 that is
  // 4+1+3+1 = 9.
  const size_t need = (int_len == 0 ? 1 : int_len + (int_len - 1) / 3) + 3 + 1;
  if (need > out_size) return false;
  char* o = out;
  if (int_len == 0) {
    *o++ = '0';
  } else {
    for (size_t i = 0; i < int_len; ++i) {
      if (i > 0 && (int_len - i) % 3 == 0) *o++ = '.';
      *o++ = digitos[i];
    }
  }
  *o++ = ',';
  *o++ = cents[0];
  *o++ = cents[1];
  *o = '\0';
  return true;
}
