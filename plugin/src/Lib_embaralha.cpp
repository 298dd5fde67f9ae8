// Scrambling shared with the switch's other files. Both transforms chain the
// bytes through a running value r that starts at 0:
//     r = r ^ ((byte ^ A) + B)  (mod 256), and r is the output byte,
// so one output byte and the one before it give back the input byte. The
// constants are those the module's readers use: the channel configuration's
// scrambled URLs (Encripta) and the company files' merchant password
// (CodificaZuvan). Changing them makes what the other side wrote unreadable.
#include <algorithm>

#include "Lib.h"
#include "info.h"

namespace {

constexpr uint8_t kSenhaA = 0x5A, kSenhaB = 0x3C;

}  // namespace

// The channel file's URL form: the same scrambling and hexadecimal text as
// the plug-in interface's URL functions (info_url.cpp), which own them.
std::string Encripta(const std::string& texto) { return conv_binario_zonado(Codifica(texto)); }

std::string Desencripta(const std::string& hex) { return Decodifica(conv_zonado_binario(hex)); }

void CodificaZuvan(std::span<uint8_t> buffer, size_t n) {
  if (buffer.empty()) return;
  n = std::min(n, buffer.size() - 1);
  uint8_t r = 0;
  for (size_t i = 1; i <= n; ++i) {
    r = static_cast<uint8_t>(r ^ static_cast<uint8_t>((buffer[i] ^ kSenhaA) + kSenhaB));
    buffer[i] = r;
  }
}
