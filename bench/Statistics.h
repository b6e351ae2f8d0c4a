// The middle of a set of measurements, robust against the odd slow run.
#pragma once

#include <vector>

namespace kestrovane::bench {

// Of a list that is not empty; for an even count, the mean of the two middle values.
double Median(std::vector<double> values);

}  // namespace kestrovane::bench
