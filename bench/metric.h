// Figures a benchmark reports: one "metric: value" line each on standard output.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::bench {

/// Prints "name: value" on standard output and flushes it. Values print in plain decimal
/// notation with about three significant digits (245, 12345, 1.7, 0.0123).
void printMetric(std::string_view name, double value);

/// The value of `name` over `baseline`, printed as "name_vs_baselineName: ratio". Larger is
/// better for rates, so pass a rate of ours over the baseline's rate.
void printRatio(std::string_view name, std::string_view baselineName, double ours, double baseline);

/// Figures held back while the code under measure runs: from its making until `print`,
/// whatever is written on standard output goes to standard error, so that the code's own
/// diagnostics never mix with the figures.
class HeldFigures {
 public:
  HeldFigures();
  ~HeldFigures();
  HeldFigures(const HeldFigures&) = delete;
  HeldFigures& operator=(const HeldFigures&) = delete;

  void add(std::string name, double value) { _figures.emplace_back(std::move(name), value); }
  /// Gives standard output back and prints the figures added, in order.
  void print();

 private:
  int _output;
  std::vector<std::pair<std::string, double>> _figures;
};

/// The median of `values` (the mean of the middle two for an even count).
/// Throws std::invalid_argument for an empty list.
double median(std::vector<double> values);

}  // namespace hv::bench
