// The console reporter of the side-by-side benchmarks: it keeps the items
// per second of every run that succeeded (the mean of repeated runs), for
// the summary a benchmark prints after its runs (ratios ours/peer
// throughput).
#ifndef TKCRYPT_BENCH_BENCH_RATIO_H
#define TKCRYPT_BENCH_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tkbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("items_per_second");
      if (r.error_occurred || it == r.counters.end()) continue;
      // Repeated runs: the mean stands for them (it is reported after them).
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "mean") continue;
        name = name.substr(0, name.rfind("_mean"));
      }
      rates[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

// Runs the benchmarks the command line selects through the reporter; false
// when the command line has arguments it does not know.
inline bool RunBenchmarks(int *argc, char **argv, RatioReporter *reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace tkbench

#endif
