// Progress of a conversion: the bytes sent to the server, and what the server itself reports
// while it loads and exports.
#pragma once

#include "Api.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrovane {

struct TProgress {
    enum class TPhase { Uploading, Loading, Exporting };
    // Started: a new range; Advanced: the value or the text changed; Ended: the phase is over.
    enum class TStep { Started, Advanced, Ended };

    TPhase Phase = TPhase::Loading;
    TStep Step = TStep::Started;
    // The server's own words ("Loading document...", "Export as PDF"); empty while uploading.
    std::string Text;
    // Of Range: bytes while uploading, the server's units (pages of a PDF export...) otherwise.
    std::int64_t Value = 0;
    // 0 when the server gives none.
    std::int64_t Range = 0;

    bool operator==(const TProgress&) const = default;
};

using TProgressCallback = std::function<void(const TProgress&)>;

// "uploading", "loading", "exporting".
KESTROVANE_API const char* PhaseName(TProgress::TPhase phase);

}  // namespace kestrovane
