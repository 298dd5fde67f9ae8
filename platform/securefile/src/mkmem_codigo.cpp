// Coding and whole-file access of secure files (see mkmem_codigo.h).
#include "mkmem_codigo.h"

#include <cerrno>
#include <cstring>

#include "profile/profile.h"
#include "securefile/securefile.h"

namespace mkmem {

namespace {

constexpr uint8_t kChainInicial = 0x0D;

// INI text holds no control bytes but tab, line ends and the 0x1A that old
// editors leave at the end; a file decoded under another password is noise
// and shows them at once. Writing into such a text would re-code the noise
// and destroy the file for its real password, so it is refused.
bool PareceTexto(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A) return false;
  return true;
}

}  // namespace

Chave FazChave(const char* senha) {
  Chave k{};
  size_t len = strnlen(senha, sizeof k.bytes);
  memcpy(k.bytes, senha, len);
  k.n = len < 8 ? 8 : len;
  return k;
}

void Codifica(const Chave& k, uint8_t* data, size_t n) {
  uint8_t chain = kChainInicial;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = uint8_t((data[i] ^ 0x53 ^ k.bytes[i % k.n] ^ chain) + 0x35);
    data[i] = c;
    chain = c;
  }
}

void Decodifica(const Chave& k, uint8_t* data, size_t n) {
  uint8_t chain = kChainInicial;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    data[i] = uint8_t(uint8_t(c - 0x35) ^ 0x53 ^ k.bytes[i % k.n] ^ chain);
    chain = c;
  }
}

int Carrega(const std::string& caminho, const Chave& k, std::string& texto) {
  int rc = profile::ReadFile(caminho, texto);
  if (rc == ENOENT) {
    texto.clear();
    return 0;
  }
  if (rc != 0) return SECUREFILE_ERR_READ;
  if (texto.size() > kMaxArquivo) {
    Limpa(texto);
    return SECUREFILE_ERR_SIZE;
  }
  Decodifica(k, reinterpret_cast<uint8_t*>(texto.data()), texto.size());
  if (!PareceTexto(texto)) {
    Limpa(texto);
    return SECUREFILE_ERR_CONTENT;
  }
  return 0;
}

int Grava(const std::string& caminho, const Chave& k, const std::string& texto) {
  if (texto.size() > kMaxArquivo) return SECUREFILE_ERR_SIZE;
  std::string codificado(texto);
  Codifica(k, reinterpret_cast<uint8_t*>(codificado.data()), codificado.size());
  return profile::ReplaceFile(caminho, codificado) == 0 ? 0 : SECUREFILE_ERR_READ;
}

void Limpa(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace mkmem
