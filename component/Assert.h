// Checks of the protocol state's own invariants.
#pragma once

#include <kestrovane/Errors.h>

#include <string>

namespace kestrovane {

// Raises EAssertionFailed naming the place of the failed check. (The builtins stand in for
// std::source_location, which not every standard library here offers yet.)
inline void Assert(bool condition, const char* what, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    if (!condition)
        throw EAssertionFailed(std::string("Assertion failed: ") + what + " (" + file + ":" + std::to_string(line) +
                               ", " + function + ")");
}

}  // namespace kestrovane
