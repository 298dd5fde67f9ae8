// The plug-in's records as the stand-in prints them for a person: every
// field of TInfoModulo with its offset, the package description, and the
// entries of a company-data list. Texts are converted to UTF-8.
#ifndef CFZUVAN_IMPRESSAO_H
#define CFZUVAN_IMPRESSAO_H

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "vxnorvask/registros.h"

namespace cfzuvan {

void ImprimeInfoModulo(const TInfoModulo& info, std::FILE* saida);
void ImprimePacote(const TPackageInfo* pacote, std::FILE* saida);

// The entries of a list of NUL-terminated "company;code" texts, up to the
// empty entry or the end of the buffer.
std::vector<std::string> EntradasDaLista(std::span<const char> buffer);

// The request's buffer from an import file's bytes: one entry per line
// (line feed or CR LF), blank lines left out, converted from UTF-8 to
// Windows-1252, the list closed with an empty entry.
std::vector<char> ListaDeImportacao(const std::string& arquivo_utf8);

}  // namespace cfzuvan

#endif
