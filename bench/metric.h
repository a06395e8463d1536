// Figures a benchmark reports: one "metric: value" line each on standard output.
#pragma once

#include <string_view>
#include <vector>

namespace hv::bench {

/// Prints "name: value" on standard output and flushes it. Values print in plain decimal
/// notation with about three significant digits (245, 12345, 1.7, 0.0123).
void printMetric(std::string_view name, double value);

/// The value of `name` over `baseline`, printed as "name_vs_baselineName: ratio". Larger is
/// better for rates, so pass a rate of ours over the baseline's rate.
void printRatio(std::string_view name, std::string_view baselineName, double ours, double baseline);

/// The median of `values` (the mean of the middle two for an even count).
/// Throws std::invalid_argument for an empty list.
double median(std::vector<double> values);

}  // namespace hv::bench
