// Taking and releasing an existing keyed-table entry from one thread, against
// a floor of what any locked keyed lookup costs: a mutex lock, an
// unordered_map lookup and an unlock. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "biblzuvan/bz_radix.h"
#include "relator_razao.h"

namespace {

// Number of distinct keys both sides cycle through.
constexpr int kKeys = 1000;

// Builds kKeys distinct path-like keys by putting a four-digit index into a fixed pattern.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) {
    char k[64];
    std::snprintf(k, sizeof k, "60config/empresas/loja%04d/norvask.dat", i);
    keys.emplace_back(k);
  }
  return keys;
}

void BM_Floor_MutexUnorderedMap(benchmark::State& state) {
  auto keys = Keys();
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], i);
  std::mutex mutex;
  size_t i = 0;
  for (auto _ : state) {
    // i++ % kKeys visits every key in turn, so both benchmarks look up the same sequence.
    const std::string& k = keys[i++ % kKeys];
    mutex.lock();
    auto it = map.find(k);
    // Keeps the lookup from being optimised away while the mutex is held.
    benchmark::DoNotOptimize(it);
    mutex.unlock();
  }
}
BENCHMARK(BM_Floor_MutexUnorderedMap)->Repetitions(5);

void BM_RadixTakeRelease(benchmark::State& state) {
  auto keys = Keys();
  BZ_RADIX* t = nullptr;
  BZ_RadixCria(&t, 312, nullptr);
  // Takes and releases every key once before timing, so the timed loop only meets entries that
  // already exist.
  for (const auto& k : keys) BZ_RadixLibera(BZ_RadixObtem(t, k.c_str()));
  size_t i = 0;
  for (auto _ : state) {
    void* e = BZ_RadixObtem(t, keys[i++ % kKeys].c_str());
    benchmark::DoNotOptimize(e);
    BZ_RadixLibera(e);
  }
  BZ_RadixDestroi(&t);
}
BENCHMARK(BM_RadixTakeRelease)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratio is printed only when both times are positive, that is, when both benchmarks reported
  // a time.
  double floor = reporter.times_["BM_Floor_MutexUnorderedMap"];
  double radix = reporter.times_["BM_RadixTakeRelease"];
  if (floor > 0 && radix > 0) {
    std::printf("ratio keyed-table take+release / (mutex + unordered_map lookup + unlock): %.2f (target <= 3)\n",
                radix / floor);
  }
  benchmark::Shutdown();
  return 0;
}
