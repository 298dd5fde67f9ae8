// Small console and text routines of the base library.
#ifndef BASICO_ROT_AUX_H
#define BASICO_ROT_AUX_H

#include <cstddef>

// True when the environment variable ZUTRACE is "ON".
bool console_ativo();

// Consistency error: audit text of kind 17 "Erro Consistencia: %s\n".
void erro_consist(const char* texto);

// Console status line (when the console is on), then an alert.
void env_lin_status(const char* texto);

// Text of a fatal exit code 1..9 (null for others).
const char* texto_erro_fatal(int codigo);

// env_lin_status with the code's text, the audit trail flushed, then the
// process ends with that code. Worker threads may still be running, so the
// end is _exit: nothing shared is freed under them.
[[noreturn]] void sai_erro_fatal(int codigo);

// Amount text: digits (cents last) to "1.234,56". out must hold the digits'
// length + its thousands separators + 3; returns false when it does not fit
// or the text holds a non-digit.
bool formata_valor(const char* digitos, char* out, size_t out_size);

#endif
