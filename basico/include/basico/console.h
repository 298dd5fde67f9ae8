// What the module writes for a person at its console. The system's texts
// are Windows-1252 (files, records, queue messages keep it); a console on
// this platform reads UTF-8, so every console line is converted on its way
// out and never elsewhere.
#ifndef BASICO_CONSOLE_H
#define BASICO_CONSOLE_H

#include <string>
#include <string_view>

// The Windows-1252 text in UTF-8. Bytes that Windows-1252 leaves undefined
// become '?'.
std::string console_utf8(std::string_view texto);

// printf-style text written to stdout in UTF-8, then flushed.
void console_printf(const char* formato, ...) __attribute__((format(printf, 1, 2)));

#endif
