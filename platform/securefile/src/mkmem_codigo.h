// The coding of secure files and their reading and writing as INI text.
//
// A secure file is coded exactly as the switch's coded configuration files
// are: one stream over the whole file, each byte
//     coded = ((plain ^ 0x53 ^ key byte ^ chain) + 0x35) mod 256,
// the coded byte becoming the chain, which starts at 0x0D. The key bytes are
// used in turn. The module's reader takes an 8-byte key, so a password of up
// to 8 characters is zero-filled to 8 bytes (the same key the module uses for
// that password); a password of 9 or 10 characters is used whole, every
// character counting. Nothing is ever cut: longer passwords are refused.
#ifndef SECUREFILE_MKMEM_CODIGO_H
#define SECUREFILE_MKMEM_CODIGO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mkmem {

struct Chave {
  uint8_t bytes[10];
  size_t n;  // 8, 9 or 10
};
// password must hold at most 10 characters (checked by the caller).
Chave FazChave(const char* senha);

void Codifica(const Chave& k, uint8_t* data, size_t n);
void Decodifica(const Chave& k, uint8_t* data, size_t n);

// The module refuses coded files over this size; so do we.
inline constexpr size_t kMaxArquivo = 0xA00000;

// Reads and decodes the file at path (already resolved) into texto. A
// missing file is an empty text. 0 or a negative SECUREFILE_ERR_ code.
int Carrega(const std::string& caminho, const Chave& k, std::string& texto);

// Codes texto and replaces the file with it (temporary file and rename).
// 0 or a negative SECUREFILE_ERR_ code.
int Grava(const std::string& caminho, const Chave& k, const std::string& texto);

// Overwrites a buffer that held decoded text before it is released.
void Limpa(std::string& s);

}  // namespace mkmem

#endif
