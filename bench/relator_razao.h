// The reporter of the Google Benchmark programs that print a ratio: keeps,
// for each benchmark, the CPU time per iteration of its fastest repetition
// (the one least disturbed by other work on a shared machine), under its
// function name, with "/threads" added for a run on several threads.
#ifndef BENCH_RELATOR_RAZAO_H
#define BENCH_RELATOR_RAZAO_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string nome = r.run_name.function_name + (r.threads > 1 ? "/threads" : "");
      auto [it, fresh] = times_.try_emplace(nome, r.GetAdjustedCPUTime());
      if (!fresh && r.GetAdjustedCPUTime() < it->second) it->second = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

#endif
