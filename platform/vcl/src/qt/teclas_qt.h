// A Qt key event as the platform's key: virtual key, shift state, character.
#ifndef VCL_QT_TECLAS_QT_H
#define VCL_QT_TECLAS_QT_H

#include <QKeyEvent>
#include <optional>

#include "vcl/controls.h"

namespace vcl::qt {

struct Tecla {
  Word key = 0;
  TShiftState shift = 0;
  std::optional<char> caractere;  // none: the layer derives it from the key
};

Tecla TeclaDe(const QKeyEvent& e);

}  // namespace vcl::qt

#endif
