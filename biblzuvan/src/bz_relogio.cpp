// The platform library's clock, which tests may replace.
#include "bz_relogio.h"

#include <atomic>

namespace {
std::atomic<BZ_RelogioFn> g_relogio{nullptr};
}  // namespace

void BZ_RelogioAgora(timespec* agora) {
  BZ_RelogioFn fn = g_relogio.load(std::memory_order_acquire);
  if (fn != nullptr) {
    fn(agora);
    return;
  }
  clock_gettime(CLOCK_REALTIME, agora);
}

int64_t BZ_RelogioSegundos() {
  timespec ts{};
  BZ_RelogioFn fn = g_relogio.load(std::memory_order_acquire);
  if (fn != nullptr) {
    fn(&ts);
  } else {
    // The coarse clock is a plain memory read through the vDSO; release
    // times only need whole seconds.
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  }
  return static_cast<int64_t>(ts.tv_sec);
}

void BZ_RelogioDefine(BZ_RelogioFn fn) { g_relogio.store(fn, std::memory_order_release); }
