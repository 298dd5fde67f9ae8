// The module's process-wide settings.
#include "norvask/zuvnorvask_processo.h"

#include <atomic>

#include "vxpr/vx_inifile.h"

namespace {

InfoHttp g_info_http{};
std::atomic<bool> g_simulador{false};
int32_t g_console = 0;
constexpr int kPausaPadraoMs = 500;
std::atomic<int> g_pausa_ms{kPausaPadraoMs};

}  // namespace

InfoHttp* norvask_info_http() { return &g_info_http; }

bool norvask_simulador() { return g_simulador.load(std::memory_order_relaxed); }
void norvask_define_simulador(bool s) { g_simulador.store(s, std::memory_order_relaxed); }
int32_t* norvask_console() { return &g_console; }

int norvask_pausa_leitura_ms() { return g_pausa_ms.load(std::memory_order_relaxed); }

void norvask_le_pausa_leitura() {
  // Only a shorter pause may be chosen: a value out of range keeps the
  // default rather than turning the loop into a busy one or a stall.
  int v = VX_InifileGetInt("Geral", "PausaLeituraMs", kPausaPadraoMs, NORVASK_INI);
  if (v < 0 || v > kPausaPadraoMs) v = kPausaPadraoMs;
  g_pausa_ms.store(v, std::memory_order_relaxed);
}
