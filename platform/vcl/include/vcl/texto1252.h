// Windows-1252 text, as every interface of the component layer holds it, to
// and from UTF-8, which a window system draws and reads.
#ifndef VCL_TEXTO1252_H
#define VCL_TEXTO1252_H

#include <string>
#include <string_view>

namespace vcl {

// Each byte becomes its character; the five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the
// same number, as Windows itself converts them.
std::string Utf8De1252(std::string_view texto1252);

// Each character becomes its Windows-1252 byte; a character that the code
// page cannot hold, and any malformed UTF-8 sequence, becomes '?'.
std::string Cp1252DeUtf8(std::string_view textoUtf8);

}  // namespace vcl

#endif
