// A cached read of one key in a loaded, unchanged 200-key file, against the
// floor of one stat() of the same file (the change check's own cost), and
// the direct reader against the cache. Prints the ratios of one run.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "vxpr/vx_inifile.h"

namespace {

std::string g_file;

void BM_StatFloor(benchmark::State& state) {
  struct stat st;
  for (auto _ : state) {
    int rc = stat(g_file.c_str(), &st);
    benchmark::DoNotOptimize(rc);
  }
}

void ReadOne(benchmark::State& state, int implementation) {
  VX_InifileConfigurePath("", 0x7FFF, implementation);
  char buf[64];
  for (auto _ : state) {
    uint32_t n = VX_InifileGetString("Sec7", "key150", "", buf, sizeof buf, g_file.c_str());
    if (n == 0) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(buf);
  }
  VX_InifileConfigurePath("", 0x7FFF, 2);
}

void BM_CachedGetString(benchmark::State& state) { ReadOne(state, 2); }
void BM_DirectGetString(benchmark::State& state) { ReadOne(state, 1); }

// Keeps the per-iteration times so main() can print the ratios.
class Collect : public benchmark::ConsoleReporter {
 public:
  double stat_ns = 0, cached_ns = 0, direct_ns = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      double ns = r.GetAdjustedRealTime();
      std::string name = r.benchmark_name();
      if (name.find("StatFloor") != std::string::npos) stat_ns = ns;
      if (name.find("Cached") != std::string::npos) cached_ns = ns;
      if (name.find("Direct") != std::string::npos) direct_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_StatFloor);
BENCHMARK(BM_CachedGetString);
BENCHMARK(BM_DirectGetString);

int main(int argc, char** argv) {
  char dir[] = "/tmp/vx_inibench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  g_file = std::string(dir) + "/bench.ini";
  {
    std::ofstream f(g_file, std::ios::binary);
    for (int s = 0; s < 10; ++s) {
      f << "[Sec" << s << "]\r\n";
      for (int k = 0; k < 20; ++k) f << "key" << (s * 20 + k) << "=value " << (s * 20 + k) << "\r\n";
    }
  }
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.stat_ns > 0 && reporter.cached_ns > 0) {
    printf("ratio cached/stat = %.2f (target at most 2.0)\n", reporter.cached_ns / reporter.stat_ns);
  }
  if (reporter.cached_ns > 0 && reporter.direct_ns > 0) {
    printf("ratio direct/cached = %.1f\n", reporter.direct_ns / reporter.cached_ns);
  }
  benchmark::Shutdown();
  std::string cmd = "rm -rf '" + std::string(dir) + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
