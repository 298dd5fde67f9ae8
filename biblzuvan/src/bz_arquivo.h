// Whole-file reads of the platform library (key sets, company records, a
// company's file for the hash base): opened unbuffered, read into the
// caller's buffer, which is the only place the bytes go. Inline, so that a
// target compiling one of those sources alone (the fuzz targets) needs
// nothing more.
#ifndef BIBLZUVAN_BZ_ARQUIVO_H
#define BIBLZUVAN_BZ_ARQUIVO_H

#include <cstddef>

#include "vxpr/vx_errno.h"
#include "vxpr/vx_file.h"

// Opens an existing file for reading without buffering.
inline int BZ_ArquivoAbreLeitura(VX_FILE* f, const char* caminho) {
  VX_FILE_OPTIONS opts{};
  VX_FileOptionsDefault(&opts);
  opts.flags = VX_FOPT_NOBUFFER;
  return VX_FileOpen(f, caminho, VX_FILE_READ | VX_FILE_OPEN_EXISTING, &opts);
}

// Reads until buf is full, the end of the file or an error; *lidos the bytes
// read. VX_SUCCESS or the failed read's error. A caller that must tell a
// longer file from one that fits passes one byte more than it accepts.
inline int BZ_ArquivoLeAte(VX_FILE* f, void* buf, size_t tamanho, size_t* lidos) {
  auto* p = static_cast<char*>(buf);
  size_t total = 0;
  int rc = VX_SUCCESS;
  while (total < tamanho) {
    size_t got = 0;
    rc = VX_FileRead(f, p + total, tamanho - total, &got);
    if (rc != VX_SUCCESS || got == 0) break;
    total += got;
  }
  *lidos = total;
  return rc;
}

#endif
