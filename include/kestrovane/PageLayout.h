// The paper and orientation that TKestrovane::SetPageLayout gives a loaded document.
#pragma once

#include "Api.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrovane {

// A sheet of paper in hundredths of a millimetre, as the office measures pages; which side is
// the width does not matter, the orientation decides.
struct TPaperSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TPaperSize&) const = default;
};

struct TPageLayout {
    // None: every page keeps its size.
    std::optional<TPaperSize> Paper;
    // The long side across; false: every page keeps its orientation.
    bool Landscape = false;
};

// "a4", "a3", "letter", "legal" or "WIDTHxHEIGHTmm" ("210x297mm", "215.9x279.4mm"), each side
// from 10 to 3000 mm. Raises EKestrovane naming the forms it takes.
KESTROVANE_API TPaperSize ParsePaperSize(std::string_view text);

}  // namespace kestrovane
