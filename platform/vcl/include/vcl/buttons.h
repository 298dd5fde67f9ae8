// The bitmap button: a button that may also draw a glyph (not drawn here).
#ifndef VCL_BUTTONS_H
#define VCL_BUTTONS_H

#include "vcl/stdctrls.h"

namespace vcl {

class TBitBtn : public TButton {
  VCL_CLASSE(TBitBtn, TButton)

 public:
  explicit TBitBtn(TComponent* AOwner) : TButton(AOwner) {}
};

}  // namespace vcl

#endif
