// Scrambled URLs of the channel file. Each byte is folded into a running
// byte r (r = r ^ ((b ^ 0x2C) + 0x53)) and r is stored, so one stored byte
// and the one before it give back the URL byte.
#include <cstdint>
#include <cstring>

#include "basico/canal.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool CanalEmbaralhaUrl(const char* url, char* out, size_t out_tam) {
  if (out == nullptr || out_tam == 0) return false;
  out[0] = '\0';
  if (url == nullptr) return false;
  size_t n = std::strlen(url);
  if (n > CANAL_URL_MAX || out_tam < 2 * n + 1) return false;
  uint8_t r = 0;
  for (size_t i = 0; i < n; i++) {
    uint8_t b = static_cast<uint8_t>(url[i]);
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((b ^ 0x2C) + 0x53));
    out[2 * i] = kHex[r >> 4];
    out[2 * i + 1] = kHex[r & 0x0F];
  }
  out[2 * n] = '\0';
  return true;
}

bool CanalDesembaralhaUrl(const char* hex, char* out, size_t out_tam) {
  if (out == nullptr || out_tam == 0) return false;
  out[0] = '\0';
  if (hex == nullptr) return false;
  size_t n = std::strlen(hex);
  if (n % 2 != 0 || n > CANAL_URL_HEX_MAX || out_tam < n / 2 + 1) return false;
  uint8_t anterior = 0;
  for (size_t i = 0; i < n / 2; i++) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
    uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>((anterior ^ b) - 0x53) ^ 0x2C);
    // A NUL inside would cut the URL short without anyone noticing.
    if (hi < 0 || lo < 0 || c == 0) {
      std::memset(out, 0, n / 2 + 1);
      return false;
    }
    out[i] = static_cast<char>(c);
    anterior = b;
  }
  out[n / 2] = '\0';
  return true;
}
