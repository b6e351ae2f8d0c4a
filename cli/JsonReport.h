// --json: on standard output, a line with a JSON object for each document as it ends, then one
// for the run. The schema is versioned ("schema"); docs/tool.md describes it.
#pragma once

#include "StepTimes.h"

#include <kestrovane/FontReport.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrovane::cli {

inline constexpr int KJsonSchema = 1;

// What became of one document.
struct TDocumentReport {
    std::string Input;
    std::vector<std::string> Outputs;  // the files written: none for a failure, each part of a split
    std::optional<std::int64_t> Pages;  // as the server counted them while it exported
    std::optional<std::uintmax_t> Bytes;
    std::optional<TFontReport> Fonts;  // those the office did not have; none for a failure
    const TStepTimes* Steps = nullptr;  // of the last attempt; none when skipped
    std::chrono::duration<double> Took{};
    std::string Server;
    int Attempts = 0;
    std::exception_ptr Failure;  // none: converted
};

class TJsonReport {
public:
    explicit TJsonReport(std::ostream& out);

    void Converted(const TDocumentReport& report);
    void Failed(const TDocumentReport& report, const std::string& message);
    void Skipped(const std::string& input, const std::string& output);
    // The counts and the run's time, from the construction on.
    void Summary();

private:
    std::ostream& FOut;
    const TClock::time_point FBegin = TClock::now();
    std::size_t FConverted = 0;
    std::size_t FFailed = 0;
    std::size_t FSkipped = 0;
};

}  // namespace kestrovane::cli
