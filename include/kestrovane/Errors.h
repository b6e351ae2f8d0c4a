// Exceptions of the component: the general one carries the system's own texts and a code that
// callers switch on, the assertion failure reports a broken internal invariant of the protocol
// state.
#pragma once

#include "Api.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace kestrovane {

// Why a conversion failed, for a program to act on: the message is for people and may be
// reworded, the code is not. ErrorCodeName gives each its stable name ("password-required").
enum class TErrorCode {
    Other,                // a failure without a class of its own
    Usage,                // a request that cannot be acted on as given
    PasswordRequired,     // a protected document, and no password
    WrongPassword,
    PasswordFile,         // the file or variable that should hold a password does not
    UnreadableDocument,   // not a document the office can read: garbage, or a format it does not know
    UnknownImportFilter,
    UnsupportedFormat,    // the document cannot be exported to the format or filter asked for
    InputError,           // the input file cannot be opened or read
    OutputError,          // the output cannot be created or written
    ServerUnreachable,    // no server, a refused connection, or no office at the other end
    ServerException,      // the server raised an exception of its own
    Timeout,
    PageRange,            // a page range that selects no page, a split beyond the pages
    ClientGone,           // a pool dropped the document: its client went away before a server began it
    MissingFonts,         // fonts the document names were missing, without a metric-compatible substitute, and that was to fail it
    ServerCrashed,        // its server was killed from outside (an out-of-memory kill, an operator's stop)
    MemoryLimit,          // the document took its server past the memory limit of a server of ours
};

// "password-required", "timeout"...; "error" for Other.
KESTROVANE_API const char* ErrorCodeName(TErrorCode code);

class KESTROVANE_API EKestrovane : public std::runtime_error {
public:
    explicit EKestrovane(const std::string& message) : std::runtime_error(message) {}
    EKestrovane(TErrorCode code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    // what() is for the user; detail is the whole text for a developer, such as a server
    // exception with its source locations and thread name.
    EKestrovane(const std::string& message, std::string detail)
        : std::runtime_error(message), FDetail(std::move(detail)) {}
    EKestrovane(TErrorCode code, const std::string& message, std::string detail)
        : std::runtime_error(message), FCode(code), FDetail(std::move(detail)) {}

    TErrorCode Code() const noexcept { return FCode; }
    // The developer's text; what() when there is no more to say.
    const char* Detail() const noexcept { return FDetail.empty() ? what() : FDetail.c_str(); }

private:
    TErrorCode FCode = TErrorCode::Other;
    std::string FDetail;
};

// "Timeout after N s": a call, or a local wait, outlived its time limit.
class KESTROVANE_API ETimeout : public EKestrovane {
public:
    explicit ETimeout(const std::string& message) : EKestrovane(TErrorCode::Timeout, message) {}
};

// A document of no bytes, refused before the server sees it, which would make a blank page of
// it: every front end refuses it alike.
class KESTROVANE_API EEmptyDocument : public EKestrovane {
public:
    explicit EEmptyDocument(const std::string& name)
        : EKestrovane(TErrorCode::UnreadableDocument, "the file \"" + name + "\" is empty") {}
};

// A server's exception message without what only its developers can use: source locations
// (" at ./framework/source/loadenv/loadenv.cxx:189") and line breaks.
KESTROVANE_API std::string ServerMessageForUser(const std::string& message);

// An exception reply of the server: what() is "type: message" for the user; the general text
// with the thread stays in Detail(), and the parts let a caller tell what the server refused.
class KESTROVANE_API EServerException : public EKestrovane {
public:
    EServerException(std::string type, std::string message, const std::string& threadId)
        : EKestrovane(TErrorCode::ServerException, type + ": " + ServerMessageForUser(message),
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
