// For the end-to-end tests only, linked with the module's entry point into
// the program zuvnorvask_paradas (never installed): it kills itself with
// SIGKILL on reaching the stop point named by $ZUVNORVASK_PARADA, the way a
// crash or a power cut would stop it there, so that a test can show what
// the next start finds. Without the variable it is the module program.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "norvask/zuvnorvask_parada.h"

namespace {

const char* g_ponto = nullptr;

void Para(const char* ponto) {
  if (g_ponto != nullptr && std::strcmp(ponto, g_ponto) == 0) std::raise(SIGKILL);
}

// Before main: the point is set before any worker can reach it.
const bool g_instalada = [] {
  g_ponto = std::getenv("ZUVNORVASK_PARADA");
  if (g_ponto != nullptr) parada_define(Para);
  return true;
}();

}  // namespace
