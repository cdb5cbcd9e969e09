// Console reporter that also keeps each benchmark's items per second for the
// ratio lines a program prints at the end: the median of repeated runs when
// there is one, else the plain run (runs with errors left out).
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
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        rates[name] = it->second;
        medians[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !medians[name]) {
        rates[name] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Items per second of a benchmark that ran, else 0.
  double rate(const std::string &name) const {
    auto it = rates.find(name);
    return it == rates.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> rates;
  std::map<std::string, bool> medians;
};

}  // namespace tkbench

#endif
