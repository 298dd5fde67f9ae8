// Coded configuration files and the switch's module short names.
//
// A coded file is INI text transformed byte by byte with an 8-byte password
// and a chaining value, so that it cannot be read or edited as plain text.
// The whole file is one stream: each coded byte depends on every earlier one.
#ifndef BIBLZUVAN_BZ_NOME_ZUV_H
#define BIBLZUVAN_BZ_NOME_ZUV_H

#include <cstddef>
#include <cstdint>

// Codes or decodes n bytes in place as the start of a stream.
void BZ_CodificaBytes(const char senha[8], uint8_t* data, size_t n);
void BZ_DecodificaBytes(const char senha[8], uint8_t* data, size_t n);

// Opens a coded file through the INI service: configures the service's codec
// for directory/name so that its reads return the decoded values. Returns the
// file reference (its path, allocated) for the INI reads, or null when the
// codec could not be configured. Also deletes "bz_iniseg_1_??????" files in
// the current directory that are more than one day old.
char* BZ_AbreArquivoCodificado(const char* diretorio, const char* nome, const char senha[8]);
void BZ_LiberaArquivoCodificado(char* referencia);

// Short name of a network from comuniccnf.bin (section nomecurtoimutavel,
// key "%03d"); the default when the file, the key or the value is missing.
void BZ_LeNomeZuvCurto(int rede, const char* padrao, char* out, size_t size);

#endif
