// What counting costs one sale: its request, its host post timed and put
// in the latency histogram, its answer; against a floor of the two
// monotonic clock reads that timing a post cannot do without. Prints the
// ratio of the two: the counting itself (atomic adds) should cost about as
// much as the clock reads, a tiny part of a sale's own microseconds.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>

#include "norvask/zuvnorvask_metricas.h"
#include "norvask/zuvnorvask_registros.h"
#include "relator_razao.h"

namespace {

void BM_Floor_DuasLeiturasRelogio(benchmark::State& state) {
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    clock_gettime(CLOCK_MONOTONIC, &b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Floor_DuasLeiturasRelogio)->Repetitions(5);

void BM_ContagemVenda(benchmark::State& state) {
  for (auto _ : state) {
    metricas_pedido_pdv(1, 32);
    const MedidaHost medida(SELETOR_FINANCEIRA);
    medida.Fim(0, true, "00");
    metricas_resposta_host_pdv("00");
  }
}
BENCHMARK(BM_ContagemVenda)->Repetitions(5);
// Many workers counting into the same cells at once.
BENCHMARK(BM_ContagemVenda)->Repetitions(5)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double piso = reporter.times_["BM_Floor_DuasLeiturasRelogio"];
  const double uma = reporter.times_["BM_ContagemVenda"];
  const double varias = reporter.times_["BM_ContagemVenda/threads"];
  if (piso > 0 && uma > 0)
    std::printf("ratio a sale's counting / two clock reads: %.2f (target <= 2)\n", uma / piso);
  if (piso > 0 && varias > 0)
    std::printf("ratio the same, 4 threads on the same cells / two clock reads: %.2f (target <= 4)\n", varias / piso);
  benchmark::Shutdown();
  return 0;
}
