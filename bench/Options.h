// The benchmarks' command line, [--rounds N] [--smoke] [--document FILE]..., and their documents.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::bench {

struct TOptions {
    int Rounds = 3;
    bool Smoke = false;  // one round on a few documents, to keep the benchmark working
    std::vector<std::string> Documents;  // of the corpus; none: all that convert
};

// Raises EKestrovane on anything else.
TOptions ParseOptions(int argc, char** argv, int defaultRounds);

// The corpus documents that the manifest says convert (but the empty one, which the library
// refuses), or those of them chosen; random bytes laid out as text (10 s and more of garbage
// pages that would decide every figure) go to leftOut.
std::vector<std::string> BenchDocuments(const std::vector<std::string>& chosen, std::vector<std::string>& leftOut);

}  // namespace kestrovane::bench
