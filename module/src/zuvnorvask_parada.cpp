// Named stop points for test programs (see the header).
#include "norvask/zuvnorvask_parada.h"

#include <atomic>

namespace {
std::atomic<ParadaFn> g_parada{nullptr};
}  // namespace

void parada_define(ParadaFn fn) { g_parada.store(fn, std::memory_order_release); }

void parada(const char* ponto) {
  if (ParadaFn fn = g_parada.load(std::memory_order_acquire)) fn(ponto);
}
