// What one benchmark run measured, as the report reads it.
#pragma once

#include "Routes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::bench {

struct TDocumentRuns {
    std::string File;
    std::array<std::vector<TConversion>, KRoutes.size()> Runs;  // by route, one per round
    std::array<int, KRoutes.size()> Pages{};  // by route, from pdfinfo
};

// The tool's process alone (kestrovane --version), without a conversion.
struct TIdleTool {
    long PeakKiB = 0;
    std::chrono::duration<double> Wall{};
    std::chrono::duration<double> Cpu{};
};

// The tool converting one generated input.
struct TMemoryRun {
    std::uint64_t InputBytes = 0;
    bool Stream = false;  // --stream instead of the default upload
    long PeakKiB = 0;
    std::chrono::duration<double> Wall{};
};

struct TResults {
    int Rounds = 0;
    bool Smoke = false;
    std::vector<std::string> LeftOut;  // corpus documents that convert but are not measured
    std::vector<TDocumentRuns> Documents;
    TIdleTool IdleTool;
    std::vector<TMemoryRun> Memory;  // by input size, the upload before --stream
};

}  // namespace kestrovane::bench
