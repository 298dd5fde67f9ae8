// The fuel configuration files of the fleet units: where they are and the
// keys of a section in the order the INI service lists them.
#ifndef NORVASK_ROTFROTAS_ARQUIVOS_H
#define NORVASK_ROTFROTAS_ARQUIVOS_H

#include <string>
#include <vector>

#include "vxpr/vx_inifile.h"

namespace rotfrotas {

// "/Zuvan/config/combustivel/<nome>".
std::string ArquivoGlobal(const char* nome);
// The company's "/Zuvan/config/empresas/<empresa>/combustivel/<nome>" when
// it exists, else the global one when it exists, else empty. A company code
// that could name another directory only ever gets the global file.
std::string ArquivoCombustivel(const char* empresa, const char* nome);
bool Existe(const std::string& caminho);
// Key names of the section, in order (empty when none or unreadable).
std::vector<std::string> Chaves(const char* secao, const char* arquivo);

}  // namespace rotfrotas

#endif
