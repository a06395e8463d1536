// Google Benchmark programs that print only their own metric lines.
#pragma once

#include <map>
#include <string>

namespace hv::bench {

/// One benchmark's result; the median of its repetitions when it was repeated.
struct Measurement {
  double realSeconds = 0;  ///< wall time per iteration
  double cpuSeconds = 0;   ///< CPU time per iteration
  /// Counters as Google Benchmark finishes them: rates (items_per_second, bytes_per_second,
  /// kIsRate user counters) are already per second.
  std::map<std::string, double> counters;
};

/// The results of every registered Google Benchmark, keyed by benchmark name
/// ("BM_Probe", "BM_Scan/1000"). Google Benchmark's own report is not printed, so the
/// program's standard output carries only the metric lines it prints from these.
class BenchmarkResults {
 public:
  /// Runs the registered benchmarks, taking the usual --benchmark_* flags from the command
  /// line (e.g. --benchmark_repetitions=5). Throws std::runtime_error for an unknown
  /// argument, for a benchmark that reported an error, or when none ran.
  static BenchmarkResults runAll(int argc, char** argv);

  /// Throws std::out_of_range naming the benchmarks there are when `benchmark` did not run.
  const Measurement& at(const std::string& benchmark) const;
  /// Throws std::out_of_range when the benchmark or its counter is missing.
  double counter(const std::string& benchmark, const std::string& counterName) const;

 private:
  std::map<std::string, Measurement> _measurements;
};

}  // namespace hv::bench
