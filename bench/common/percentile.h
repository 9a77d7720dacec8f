#pragma once
// Percentiles of timing samples, shared by the plain timing programs of bench/.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamsel::bench {

// Nearest rank: the smallest sample with at least the share `p` (0…1) of the samples at or
// below it; 0 without samples.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
  rank = std::clamp<size_t>(rank, 1, values.size());
  return values[rank - 1];
}

}  // namespace tamsel::bench
