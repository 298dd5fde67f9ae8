// Text trace records of the platform library.
#include "biblzuvan/bz_mensagem.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void BZ_TraceTexto(int level, const char* module, const char* function, const char* file, int line,
                   const char* format, ...) {
  // vsnprintf always terminates the buffer, so a message longer than 511 characters is cut there.
  char texto[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(texto, sizeof texto, format, ap);
  va_end(ap);

  // Both records live on the stack, so every pointer handed to VX_TraceDispatch is good only
  // during that call.
  BZ_TRACEMSG_TEXTO_T tipo{};
  tipo.head.type_name = BZ_TRACEMSG_TEXTO;
  tipo.head.frame = VX_TraceFrameCurrent();
  tipo.texto = texto;

  VX_TRACEMSG rec{};
  // The copied size counts the terminating NUL, so the tag is stored as a terminated string.
  std::memcpy(rec.tag, "VX_TRACEMSG", sizeof "VX_TRACEMSG");
  rec.type = &tipo.head;
  rec.module = module;
  rec.function = function != nullptr ? function : "";
  rec.file = file;
  rec.line = line;
  rec.level = level;
  VX_TraceDispatch(&rec);
}

const char* BZ_TraceTextoDe(const VX_TRACEMSG* record) {
  // The cast reads the head as the start of a text record, because BZ_TraceTexto points type at
  // tipo.head.
  if (record == nullptr || record->type == nullptr || record->type->type_name == nullptr) return nullptr;
  if (std::strcmp(record->type->type_name, BZ_TRACEMSG_TEXTO) != 0) return nullptr;
  return reinterpret_cast<const BZ_TRACEMSG_TEXTO_T*>(record->type)->texto;
}
