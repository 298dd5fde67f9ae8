// The card-data key set and the opening of terminal PIN blocks.
#include "biblzuvan/bz_cartao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include <mbedtls/des.h>
#include <mbedtls/platform_util.h>

#include "bz_arquivo.h"
#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"
#include "vxpr/vx_trace.h"

namespace {

const char kModulo[] = "biblzuvan/cartao";
const char kFonte[] = "biblzuvan\\src\\bz_cartao";

// One network's key set: a double-length 3DES key, its two-hex-digit check value and a
// 20-character identifier. The zero initialisers leave a NUL after the two text fields once they
// are filled. ativa tells whether a set is loaded.
struct Chaves {
  bool ativa = false;
  unsigned char chave[16] = {};
  char kcv[3] = {};
  char id[21] = {};
};

// g_mutex guards every read and write of g_chaves. Callers copy what they need while holding it.
std::mutex g_mutex;
Chaves g_chaves;

// Returns the value of one hex digit in either case, or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs exactly 2n hex digits. For example, n=8 takes 16 characters. On false, the bytes decoded
// before the bad digit are already written to out.
bool de_hex(std::string_view s, unsigned char* out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    int a = hex(s[2 * i]), b = hex(s[2 * i + 1]);
    if (a < 0 || b < 0) return false;
    out[i] = static_cast<unsigned char>(a << 4 | b);
  }
  return true;
}

// ASCII-only case folding: a–z are raised before the compare, so "a3" matches "A3". All other
// bytes must be equal as they are.
bool iguais_sem_caixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// First byte of the key enciphering eight zero bytes, as two hex digits.
bool calcula_kcv(const unsigned char chave[16], char kcv[3]) {
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  unsigned char zeros[8] = {}, out[8];
  // set2key takes the 16 bytes as two DES keys. kcv is written only when both steps succeed, and
  // its three bytes hold two digits and the NUL.
  bool ok = mbedtls_des3_set2key_enc(&ctx, chave) == 0 && mbedtls_des3_crypt_ecb(&ctx, zeros, out) == 0;
  mbedtls_des3_free(&ctx);
  if (ok) std::snprintf(kcv, 3, "%02X", out[0]);
  mbedtls_platform_zeroize(out, sizeof out);
  return ok;
}

// Parses the key file's text into c; false when any line is missing or bad.
bool interpreta(std::string_view texto, Chaves* c) {
  bool tem_chave = false, tem_kcv = false, tem_id = false;
  // Lines split on '\n', and a trailing '\r' is dropped. Unknown lines are ignored. A repeated
  // line sets its flag again, so a bad KEY= after a good one leaves the file refused.
  while (!texto.empty()) {
    size_t fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    // With no newline left, the last line takes the rest of the text.
    texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (linha.rfind("KEY=", 0) == 0) {
      tem_chave = de_hex(linha.substr(4), c->chave, 16);
    } else if (linha.rfind("KCV=", 0) == 0) {
      std::string_view v = linha.substr(4);
      tem_kcv = v.size() == 2 && hex(v[0]) >= 0 && hex(v[1]) >= 0;
      if (tem_kcv) std::memcpy(c->kcv, v.data(), 2);
    } else if (linha.rfind("ID=", 0) == 0) {
      std::string_view v = linha.substr(3);
      tem_id = v.size() == 20;
      for (char ch : v)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) tem_id = false;
      if (tem_id) std::memcpy(c->id, v.data(), 20);
    }
  }
  if (!tem_chave || !tem_kcv || !tem_id) return false;
  char calculado[3];
  // The KCV in the file must match the one computed from the key in the file, case ignored. A
  // mistyped key is therefore refused instead of opening blocks wrongly.
  return calcula_kcv(c->chave, calculado) && iguais_sem_caixa(calculado, std::string_view(c->kcv, 2));
}

// ISO 9564-1 format 0: the block XOR the account block (four zero digits and
// the 12 digits before the card number's last) gives 0, the PIN length, the
// PIN digits and 'F' fill.
int abre_bloco(const unsigned char chave[16], std::string_view bloco_hex, std::string_view cartao,
               char claro[9]) {
  // Needs at least 13 digits: the 12 account digits plus the final check digit that is left out.
  if (cartao.size() < 13) return 0;
  for (char ch : cartao)
    if (ch < '0' || ch > '9') return 0;
  unsigned char bloco[8], aberto[8], conta[8] = {};
  if (!de_hex(bloco_hex, bloco, 8)) return 0;
  // For example, the card 4111111111111111 gives substr(3, 12), which is twelve 1s. The last digit
  // is excluded.
  std::string_view doze = cartao.substr(cartao.size() - 13, 12);
  for (size_t i = 0; i < 12; ++i) {
    unsigned char d = static_cast<unsigned char>(doze[i] - '0');
    // The digits fill nibbles 4 to 15, so conta[0] and conta[1] stay zero. The first digit goes
    // into the high half of conta[2].
    size_t nib = 4 + i;
    conta[nib / 2] |= (nib % 2) ? d : static_cast<unsigned char>(d << 4);
  }
  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  bool ok = mbedtls_des3_set2key_dec(&ctx, chave) == 0 && mbedtls_des3_crypt_ecb(&ctx, bloco, aberto) == 0;
  mbedtls_des3_free(&ctx);
  int resultado = 0;
  if (ok) {
    for (int i = 0; i < 8; ++i) aberto[i] ^= conta[i];
    auto nibble = [&](int i) { return (i % 2) ? (aberto[i / 2] & 0xF) : (aberto[i / 2] >> 4); };
    int n = nibble(1);
    // Nibble 0 must be 0 and the length 4 to 8. For example, n=4 requires nibbles 2–5 to be digits
    // and nibbles 6–15 to be all F.
    bool valido = nibble(0) == 0 && n >= 4 && n <= 8;
    for (int i = 2; valido && i < 16; ++i) {
      int d = nibble(i);
      valido = (i < 2 + n) ? d <= 9 : d == 0xF;
    }
    if (valido) {
      // At most 8 digits plus the NUL, which fits claro[9].
      for (int i = 0; i < n; ++i) claro[i] = static_cast<char>('0' + nibble(2 + i));
      claro[n] = '\0';
      resultado = 1;
    }
  }
  // Zeroed on every path that reached the decryption, whether the block was valid or not.
  mbedtls_platform_zeroize(aberto, sizeof aberto);
  mbedtls_platform_zeroize(conta, sizeof conta);
  return resultado;
}

}  // namespace

// Loads config/chaves/cartaoNNN.chv; for example, rede 7 reads cartao007.chv. The active set is
// cleared first, so any failure leaves no keys active. Returns VX_ENOENT when the file can't be
// opened, VX_EACCES for a wrong owner or mode, and VX_EINVAL for a read or parse failure.
int BZ_CartaoAtivaChaves(int rede) {
  VX_FRAME(kModulo, "BZ_CartaoAtivaChaves", kFonte);
  char caminho[64];
  std::snprintf(caminho, sizeof caminho, "config/chaves/cartao%03d.chv", rede);
  BZ_CartaoDesativaChaves();
  VX_FILE f{};
  int rc = BZ_ArquivoAbreLeitura(&f, caminho);
  if (rc != VX_SUCCESS) return VX_ENOENT;
  // Whoever else may read the key opens every PIN block of the network, and
  // whoever may write it chooses the key: such a file is not used. The open
  // file is what is checked, so a rename in between changes nothing.
  struct stat st{};
  if (fstat(f.handle, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    VX_FileClose(&f);
    return VX_EACCES;
  }
  char buf[512];
  size_t total = 0;
  rc = BZ_ArquivoLeAte(&f, buf, sizeof buf, &total);
  VX_FileClose(&f);
  Chaves c;
  // A file that fills all 512 bytes may be longer and is refused, so at most 511 bytes are ever
  // parsed.
  bool ok = rc == VX_SUCCESS && total < sizeof buf && interpreta(std::string_view(buf, total), &c);
  mbedtls_platform_zeroize(buf, sizeof buf);
  if (!ok) {
    mbedtls_platform_zeroize(&c, sizeof c);
    return VX_EINVAL;
  }
  c.ativa = true;
  // The lock is taken only for the copy. The local copy is wiped after it.
  std::lock_guard<std::mutex> l(g_mutex);
  g_chaves = c;
  mbedtls_platform_zeroize(&c, sizeof c);
  return VX_SUCCESS;
}

// Wipes the key bytes as well as clearing ativa, so no key stays in memory after deactivation.
void BZ_CartaoDesativaChaves() {
  std::lock_guard<std::mutex> l(g_mutex);
  mbedtls_platform_zeroize(&g_chaves, sizeof g_chaves);
  g_chaves.ativa = false;
}

int BZ_CartaoChavesAtivas() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_chaves.ativa ? 1 : 0;
}

// Both outputs become empty strings when no keys are active. Otherwise they are copied with their
// NULs.
int BZ_CartaoIdentificacao(char id[21], char kcv[3]) {
  std::lock_guard<std::mutex> l(g_mutex);
  id[0] = kcv[0] = '\0';
  if (!g_chaves.ativa) return 0;
  std::memcpy(id, g_chaves.id, 21);
  std::memcpy(kcv, g_chaves.kcv, 3);
  return 1;
}

// Writes the PIN in clear to claro, up to 8 characters. A field under 9 characters is taken as
// already clear. With keys active, an 18-character field ending in the key's KCV is opened as a
// format 0 block against the card number. Otherwise the first 8 characters are returned. Returns 0
// when the field is refused or does not open.
int BZ_CartaoAbreSenha(const char* empresa, const char* terminal, const char* cartao,
                       const char* pin, char claro[9]) {
  std::memset(claro, 0, 9);
  if (pin == nullptr) return 0;
  // At most 64 characters are examined, so an unterminated pin is never read past that.
  std::string_view campo(pin, strnlen(pin, 64));
  if (campo.size() < 9) {
    std::memcpy(claro, campo.data(), campo.size());
    return 1;
  }
  std::string_view numero;
  if (cartao != nullptr) {
    size_t n = 0;
    while (n < 19 && cartao[n] != '\0' && cartao[n] != '=' && cartao[n] != 'D') ++n;
    numero = std::string_view(cartao, n);
  }
  {
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_chaves.ativa) {
      // With keys active, a field longer than 11 characters that begins with S0: is refused
      // outright.
      if (campo.size() > 11 && campo.rfind("S0:", 0) == 0) return 0;
      if (campo.size() == 18 && iguais_sem_caixa(campo.substr(16), std::string_view(g_chaves.kcv, 2)))
        return abre_bloco(g_chaves.chave, campo.substr(0, 16), numero, claro);
    }
  }
  // The fallback for fields of 9 or more characters that were not opened as blocks: only the first
  // 8 are kept.
  std::memcpy(claro, campo.data(), 8);
  return 1;
}
