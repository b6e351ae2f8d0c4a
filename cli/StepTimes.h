// The steps of one document's conversion, each with the time it took: for --verbose as a line
// of text, for --json as figures.
#pragma once

#include <kestrovane/Deadline.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrovane::cli {

struct TStepTime {
    const char* Key;    // for scripts: open, connect, load, export, write
    const char* Label;  // for people
    double Seconds;
};

class TStepTimes {
public:
    // The step that ends now, timed from the end of the one before.
    void Mark(const char* key);
    void Add(const char* key, const char* label, std::chrono::duration<double> took);

    const std::vector<TStepTime>& Steps() const { return FSteps; }
    // "open 0.001 s, load 0.120 s, ..."; empty before the first step.
    std::string Text() const;

private:
    TClock::time_point FLast = TClock::now();
    std::vector<TStepTime> FSteps;
};

}  // namespace kestrovane::cli
