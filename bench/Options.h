// The benchmarks' command line: [--rounds N] [--smoke].
#pragma once

namespace kestrovane::bench {

struct TOptions {
    int Rounds = 3;
    bool Smoke = false;  // one round on a few documents, to keep the benchmark working
};

// Raises EKestrovane on anything else.
TOptions ParseOptions(int argc, char** argv, int defaultRounds);

}  // namespace kestrovane::bench
