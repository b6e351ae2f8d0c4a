// Exceptions of the component: the general one carries the system's own texts, the
// assertion failure reports a broken internal invariant of the protocol state.
#pragma once

#include "Api.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace kestrovane {

class KESTROVANE_API EKestrovane : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // what() is for the user; detail is the whole text for a developer, such as a server
    // exception with its source locations and thread name.
    EKestrovane(const std::string& message, std::string detail)
        : std::runtime_error(message), FDetail(std::move(detail)) {}

    // The developer's text; what() when there is no more to say.
    const char* Detail() const noexcept { return FDetail.empty() ? what() : FDetail.c_str(); }

private:
    std::string FDetail;
};

// "Timeout after N s": a call, or a local wait, outlived its time limit.
class KESTROVANE_API ETimeout : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

// A server's exception message without what only its developers can use: source locations
// (" at ./framework/source/loadenv/loadenv.cxx:189") and line breaks.
KESTROVANE_API std::string ServerMessageForUser(const std::string& message);

// An exception reply of the server: what() is "type: message" for the user; the general text
// with the thread stays in Detail(), and the parts let a caller tell what the server refused.
class KESTROVANE_API EServerException : public EKestrovane {
public:
    EServerException(std::string type, std::string message, const std::string& threadId)
        : EKestrovane(type + ": " + ServerMessageForUser(message),
                      type + "\r\n" + message + "\r\n (Thread = " + threadId + ")"),
          Type(std::move(type)), Message(std::move(message)) {}

    std::string Type;
    std::string Message;
};

// A class of its own beside EKestrovane: callers that handle "normal" failures of a
// conversion should not swallow a desynchronised protocol state by accident.
class KESTROVANE_API EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace kestrovane
