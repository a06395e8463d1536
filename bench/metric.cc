/*
 * Turns figures into "name: value" lines and holds them back while measured code runs. Ratios go
 * through printMetric, so they get the same rounding and flush. HeldFigures swaps file descriptor
 * 1 itself, so output that bypasses stdio is diverted too. If print is never reached, the
 * destructor restores standard output and the figures go unprinted.
 */
#include "bench/metric.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace hv::bench {
namespace {

std::string formatValue(double value) {
  const double magnitude = std::fabs(value);
  char text[64];
  if (magnitude != 0 && magnitude < 1) {
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
  }
  const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result = text;
  // Only text with a decimal point is trimmed, so 100 keeps its zeros, while 1.7 goes from "1.70"
  // to "1.7" and 2 from "2.00" to "2".
  if (result.find('.') != std::string::npos) {
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
  }
  return result;
}

}  // namespace

void printMetric(std::string_view name, double value) {
  std::printf("%.*s: %s\n", static_cast<int>(name.size()), name.data(), formatValue(value).c_str());
  std::fflush(stdout);
}

void printRatio(std::string_view name, std::string_view baselineName, double ours,
                double baseline) {
  std::string ratioName(name);
  ratioName += "_vs_";
  ratioName += baselineName;
  printMetric(ratioName, ours / baseline);
}

HeldFigures::HeldFigures() {
  // Text still in the stdio buffer belongs to the real standard output, so it must leave before
  // the descriptor changes.
  std::fflush(stdout);
  _output = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

HeldFigures::~HeldFigures() {
  if (_output < 0) return;
  std::fflush(stdout);
  dup2(_output, STDOUT_FILENO);
  close(_output);
}

void HeldFigures::print() {
  std::fflush(stdout);
  dup2(_output, STDOUT_FILENO);
  close(_output);
  // Marks the descriptor as given back, so the destructor does not restore or close it again.
  _output = -1;
  for (const auto& [name, value] : _figures) printMetric(name, value);
}

double median(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("median of no values");
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  // nth_element leaves the smaller half before middle, unsorted, so its largest value is the lower
  // of the two middles: {4, 1, 3, 2} gives (3 + 2) / 2 = 2.5.
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

}  // namespace hv::bench
