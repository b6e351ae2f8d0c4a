// Exceptions of the component: the general one carries the system's own texts, the
// assertion failure reports a broken internal invariant of the protocol state.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kestrovane {

class EKestrovane : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Timeout after N s": a call outlived the bridge's time limit.
class ETimeout : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

// An exception reply of the server: its text stays the general one, and the parts let a
// caller tell what the server refused.
class EServerException : public EKestrovane {
public:
    EServerException(std::string type, std::string message, const std::string& threadId)
        : EKestrovane(type + "\r\n" + message + "\r\n (Thread = " + threadId + ")"), Type(std::move(type)),
          Message(std::move(message)) {}

    std::string Type;
    std::string Message;
};

// A class of its own beside EKestrovane: callers that handle "normal" failures of a
// conversion should not swallow a desynchronised protocol state by accident.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Raises EAssertionFailed naming the place of the failed check. (The builtins stand in for
// std::source_location, which not every standard library here offers yet.)
inline void Assert(bool condition, const char* what, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    if (!condition)
        throw EAssertionFailed(std::string("Assertion failed: ") + what + " (" + file + ":" + std::to_string(line) +
                               ", " + function + ")");
}

}  // namespace kestrovane
