// The status line: row 22 of the operator's 80-column console, then the
// alert, which is what reaches an operator when no console is watched.
#include "basico/rot_aux.h"

#include "basico/console.h"
#include "basico/monitor.h"

namespace {
constexpr const char kFonte[] = "basico\\rot_aux";
}  // namespace

void env_lin_status(const char* texto) {
  if (texto == nullptr) texto = "";
  if (console_ativo()) {
    // Clear, message, clear again: the line is gone once the operator has
    // read it and pressed Enter.
    console_printf("\033[%u;%uH%80s", 22u, 0u, "");
    console_printf("\033[%u;%uH>> ERRO: %s. Digite Enter.", 22u, 1u, texto);
    console_printf("\033[%u;%uH%80s", 22u, 0u, "");
  }
  VX_Alerta("BASICO", "env_lin_status", kFonte, __LINE__, texto);
}
