/*
 * Runs the registered benchmarks with a reporter that stores results in place of printing them,
 * then serves those results by name. `runAll` hands the reporter to the library, which calls
 * `ReportRuns` as benchmarks finish, and turns collected errors or an empty result into an
 * exception. Lookups then read a map that no longer changes.
 */
#include "bench/benchmark_results.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace hv::bench {
namespace {

constexpr const char* kMedianAggregate = "median";

Measurement measurementOf(const benchmark::BenchmarkReporter::Run& run) {
  // Adjusted times are per iteration in the run's own unit: 2.5 in milliseconds is divided by 1000
  // to give 0.0025 s.
  const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
  Measurement measurement;
  measurement.realSeconds = run.GetAdjustedRealTime() / perSecond;
  measurement.cpuSeconds = run.GetAdjustedCPUTime() / perSecond;
  for (const auto& [name, counter] : run.counters) measurement.counters[name] = counter.value;
  return measurement;
}

// Keeps the runs instead of printing them; a repeated benchmark's median replaces its runs.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  // False would tell the library not to run the benchmarks.
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.error_occurred) {
        _errors += name + ": " + run.error_message + "\n";
      } else if (run.run_type == Run::RT_Iteration) {
        // Repetitions share a name, so the last one stays here until `results` puts the median
        // over it.
        _runs[name] = measurementOf(run);
      } else if (run.aggregate_name == kMedianAggregate) {
        // Other aggregates, such as the mean, are dropped. `run_name` leaves out the aggregate's
        // suffix, so the median gets the same key as its runs.
        _medians[name] = measurementOf(run);
      }
    }
  }

  std::map<std::string, Measurement> results() const {
    auto results = _runs;
    for (const auto& [name, measurement] : _medians) results[name] = measurement;
    return results;
  }

  const std::string& errors() const { return _errors; }

 private:
  std::map<std::string, Measurement> _runs;
  std::map<std::string, Measurement> _medians;
  std::string _errors;
};

}  // namespace

BenchmarkResults BenchmarkResults::runAll(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // `Initialize` removes the flags it knows and lowers `argc`, so whatever remains after the
  // program name is unknown.
  if (argc > 1) throw std::runtime_error(std::string("unknown argument: ") + argv[1]);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // One failed benchmark discards the results of all the others.
  if (!reporter.errors().empty()) throw std::runtime_error(reporter.errors());
  BenchmarkResults results;
  results._measurements = reporter.results();
  // Happens, for example, when a filter matches nothing.
  if (results._measurements.empty()) throw std::runtime_error("no benchmark ran");
  return results;
}

const Measurement& BenchmarkResults::at(const std::string& benchmark) const {
  const auto found = _measurements.find(benchmark);
  if (found != _measurements.end()) return found->second;
  std::string known;
  for (const auto& [name, measurement] : _measurements) known += " " + name;
  throw std::out_of_range("no result for " + benchmark + "; ran:" + known);
}

double BenchmarkResults::counter(const std::string& benchmark,
                                 const std::string& counterName) const {
  const Measurement& measurement = at(benchmark);
  const auto found = measurement.counters.find(counterName);
  if (found == measurement.counters.end())
    throw std::out_of_range(benchmark + " has no counter " + counterName);
  return found->second;
}

}  // namespace hv::bench
