// Dialogs through the dialog service, and waiting.
#include <time.h>

#include <algorithm>

#include "Lib.h"
#include "vcl/dialogo.h"

int32_t CaixaDlgMensagemEx(const std::string& titulo, const std::string& texto,
                           const std::vector<std::string>& botoes, int32_t padrao) {
  // Only the first three captions are used; with no captions no box is shown and the result is 0.
  std::vector<std::string> usados(botoes.begin(), botoes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(botoes.size(), 3)));
  if (usados.empty()) return 0;
  const int n = static_cast<int>(usados.size());
  // The default button is clamped into range: 0 becomes 1, and 5 with two buttons becomes 2.
  const int r = vcl::MostraCaixa(titulo, texto, vcl::Icone::nenhum, usados, std::clamp(padrao, 1, n));
  // Any result outside 1 to n, such as the box being closed, is reported as 0.
  return r >= 1 && r <= n ? r : 0;
}

void Delay(int32_t ms) {
  timespec agora{}, fim{};
  clock_gettime(CLOCK_MONOTONIC, &fim);
  // The deadline is the monotonic time plus ms, with nanoseconds carried: 0.7 s plus 1500 ms gives
  // 1.2 s extra, so 2 s and 0.2 s.
  fim.tv_sec += ms / 1000;
  fim.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (fim.tv_nsec >= 1000000000L) {
    fim.tv_sec += 1;
    fim.tv_nsec -= 1000000000L;
  }
  const timespec passo{0, 5 * 1000000L};
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &agora);
    // A zero or negative ms returns at this first check; the monotonic clock keeps changes to the
    // wall clock from affecting the wait.
    if (agora.tv_sec > fim.tv_sec || (agora.tv_sec == fim.tv_sec && agora.tv_nsec >= fim.tv_nsec)) return;
    nanosleep(&passo, nullptr);
  }
}
