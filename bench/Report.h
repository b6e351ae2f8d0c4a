// The benchmark's output: a fixed-width table per document with the corpus medians, the tool's
// peak memory, and the goals against what was measured. The same shape on every run.
#pragma once

#include "Results.h"

namespace kestrovane::bench {

void PrintReport(const TResults& results);

}  // namespace kestrovane::bench
