// Runs the registered benchmarks and then prints throughput ratios between them, taken from the
// same run: the median of the repetitions when there are several, else the single result.
//
//   int main(int argc, char** argv) {
//     return corva::bench::runAndReport(argc, argv, {{"ours / peer", "BM_Ours/1024",
//     "BM_Peer/1024"}});
//   }
//
// Names are "<function>/<args>" as the console shows them, without the "_median" suffix.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchmarkCompat.h"

namespace corva::bench {

// The result a report reads from a run: the median when there are repetitions, else the one.
inline bool isReportedResult(const benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  if (compat::runHasNoResult(run)) return false;
  const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
  const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
  return median || single;
}

struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
};

class RateCollector : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, like the library's own console output.
  RateCollector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!isReportedResult(run)) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      rates_[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Bytes per second of a benchmark, or 0 when it did not run.
  double rate(const std::string& name) const {
    const auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
};

inline int runAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\nThroughput (median, GB/s = 1e9 bytes/s) and ratios from this run:\n");
  std::printf("%-44s %10s %10s %8s\n", "ratio", "numer.", "denom.", "ratio");
  for (const Ratio& r : ratios) {
    const double a = collector.rate(r.numerator);
    const double b = collector.rate(r.denominator);
    if (a == 0.0 || b == 0.0) continue;  // filtered out
    std::printf("%-44s %10.2f %10.2f %7.2fx\n", r.label.c_str(), a / 1e9, b / 1e9, a / b);
  }
  return 0;
}

}  // namespace corva::bench
