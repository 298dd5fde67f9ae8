// The whole component layer in one include.
#ifndef VCL_VCL_H
#define VCL_VCL_H

#include "vcl/buttons.h"
#include "vcl/classes.h"
#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/dialogo.h"
#include "vcl/forms.h"
#include "vcl/plataforma.h"
#include "vcl/stdctrls.h"
#include "vcl/texto1252.h"

#endif
