// Text trace records of the platform library.
//
// The library reports its failures as short texts ("Arquivo com tamanho
// incorreto.", ...) carried by a runtime trace record of the type below, so
// that whichever trace handler the program installs decides where they go.
#ifndef BIBLZUVAN_BZ_MENSAGEM_H
#define BIBLZUVAN_BZ_MENSAGEM_H

#include "vxpr/vx_trace.h"

inline constexpr const char BZ_TRACEMSG_TEXTO[] = "BZ_TRACEMSG_TEXTO";

struct BZ_TRACEMSG_TEXTO_T {
  VX_TRACEMSG_TYPE head;   // head.type_name == BZ_TRACEMSG_TEXTO
  const char* texto;       // NUL-terminated, at most 511 characters
};

// Formats the text (cut at 511 characters) and dispatches it at the level
// with the caller's module tag, function, file and line.
void BZ_TraceTexto(int level, const char* module, const char* function, const char* file, int line,
                   const char* format, ...) __attribute__((format(printf, 6, 7)));

// Text of a record when it is a BZ_TRACEMSG_TEXTO record, else null.
const char* BZ_TraceTextoDe(const VX_TRACEMSG* record);

#endif
