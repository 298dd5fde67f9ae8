// Whole-file reads of the platform library (key sets, company records, a
// company's file for the hash base): opened unbuffered, read into the
// caller's buffer, which is the only place the bytes go.
#ifndef BIBLZUVAN_BZ_ARQUIVO_H
#define BIBLZUVAN_BZ_ARQUIVO_H

#include <cstddef>

#include "vxpr/vx_file.h"

// Opens an existing file for reading without buffering.
int BZ_ArquivoAbreLeitura(VX_FILE* f, const char* caminho);

// Reads until buf is full, the end of the file or an error; *lidos the bytes
// read. VX_SUCCESS or the failed read's error. A caller that must tell a
// longer file from one that fits passes one byte more than it accepts.
int BZ_ArquivoLeAte(VX_FILE* f, void* buf, size_t tamanho, size_t* lidos);

#endif
