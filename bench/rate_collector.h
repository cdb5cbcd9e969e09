// A console reporter that also keeps the best bytes per second of every
// benchmark by name (with repetitions the best run counts: the machine is
// shared and noise only ever slows a run down), for ratio summaries.
#ifndef TKCRYPT_BENCH_RATE_COLLECTOR_H
#define TKCRYPT_BENCH_RATE_COLLECTOR_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchutil {

class RateCollector : public benchmark::ConsoleReporter {
 public:
  explicit RateCollector(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end() || r.run_type != Run::RT_Iteration) continue;
      double &best = rates[r.run_name.str()];
      if (it->second.value > best) best = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace benchutil

#endif
