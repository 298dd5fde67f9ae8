// The seven functions of libmkmem.so, as the library defines them. The
// plug-in never links the library: it looks the names up with dlsym and uses
// the pointer types of securefile.h.
#ifndef SECUREFILE_MKMEM_H
#define SECUREFILE_MKMEM_H

#include "securefile/securefile.h"

#define MKMEM_EXPORT __attribute__((visibility("default")))

extern "C" {
MKMEM_EXPORT int32_t MkMem(void);
MKMEM_EXPORT int32_t OpMem(void);
MKMEM_EXPORT int16_t AbrirArquivo(const char* file_name, const char* password);
MKMEM_EXPORT int32_t FecharArquivo(int16_t handle);
MKMEM_EXPORT int32_t LerArquivoVar(int16_t handle, const char* section, const char* key, char* value,
                                   const char* default_value);
MKMEM_EXPORT int32_t LerArquivoSecs(int16_t handle, char* buffer, int32_t size);
MKMEM_EXPORT int32_t EscreverArquivoVar(const char* file_name, const char* password, const char* section,
                                        const char* key, const char* value);
}

#endif
