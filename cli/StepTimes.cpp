#include "StepTimes.h"

#include <cstdio>

namespace kestrovane::cli {

void TStepTimes::Mark(const char* key) {
    const TClock::time_point now = TClock::now();
    Add(key, key, now - FLast);
    FLast = now;
}

void TStepTimes::Add(const char* key, const char* label, std::chrono::duration<double> took) {
    FSteps.push_back({key, label, took.count()});
}

std::string TStepTimes::Text() const {
    std::string text;
    for (const TStepTime& step : FSteps) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.3f s", text.empty() ? "" : ", ", step.Label, step.Seconds);
        text += part;
    }
    return text;
}

}  // namespace kestrovane::cli
