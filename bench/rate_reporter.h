// The console reporter of the benchmarks that end with a summary: it also
// keeps the items per second of each run that succeeded, by run name, and
// runs the whole program (so a filtered run summarises only what it ran).
#ifndef TKCRYPT_BENCH_RATE_REPORTER_H
#define TKCRYPT_BENCH_RATE_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tkbench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("items_per_second");
      if (r.error_occurred || it == r.counters.end()) continue;
      // Repeated runs: the mean stands for them (it is reported after them,
      // and the other aggregates must not overwrite it).
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "mean") continue;
        name = name.substr(0, name.rfind("_mean"));
      }
      rates[name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Items per second of a run, 0 when it did not run.
  double rate(const std::string &name) const {
    auto it = rates.find(name);
    return it == rates.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> rates;
};

// Initialise, run the (filtered) benchmarks with a RateReporter, shut down;
// false for unrecognised arguments.
inline bool RunWithRates(int &argc, char **argv, RateReporter &reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace tkbench

#endif
