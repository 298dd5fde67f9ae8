/*
 * Unbuffered reading of whole files: opens an existing file, then loops reads into the caller's
 * buffer until it is full, because one read can return fewer bytes than asked.
 */
#include "bz_arquivo.h"

#include "vxpr/vx_errno.h"

int BZ_ArquivoAbreLeitura(VX_FILE* f, const char* caminho) {
  VX_FILE_OPTIONS opts{};
  VX_FileOptionsDefault(&opts);
  opts.flags = VX_FOPT_NOBUFFER;
  return VX_FileOpen(f, caminho, VX_FILE_READ | VX_FILE_OPEN_EXISTING, &opts);
}

int BZ_ArquivoLeAte(VX_FILE* f, void* buf, size_t tamanho, size_t* lidos) {
  auto* p = static_cast<char*>(buf);
  size_t total = 0;
  int rc = VX_SUCCESS;
  while (total < tamanho) {
    size_t got = 0;
    rc = VX_FileRead(f, p + total, tamanho - total, &got);
    // A zero-byte read means the end of the file. Stopping there keeps the loop from spinning on a
    // file that is shorter than the buffer.
    if (rc != VX_SUCCESS || got == 0) break;
    total += got;
  }
  *lidos = total;
  return rc;
}
