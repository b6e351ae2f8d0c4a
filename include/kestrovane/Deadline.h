// The time limit of a conversion as a point in time, shared by the transports and by local
// waits on pipes and devices.
#pragma once

#include "Api.h"

#include <chrono>
#include <optional>

namespace kestrovane {

using TClock = std::chrono::steady_clock;

struct KESTROVANE_API TDeadline {
    std::optional<TClock::time_point> At;  // none: wait for ever
    std::chrono::seconds Limit{0};  // the figure that the timeout message names

    // limit from now; none for a limit of 0.
    static TDeadline After(std::chrono::seconds limit);
    bool Passed() const { return At && TClock::now() >= *At; }
    // Raises ETimeout, "Timeout after N s".
    [[noreturn]] void Raise() const;
};

}  // namespace kestrovane
