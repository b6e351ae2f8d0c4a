// A short, stable name for why a document failed, for scripts that act on it (--json, the
// service's answers): the message is for people and may be reworded, the code is not. The names
// are the library's (ErrorCodeName); what the tool and the service make of each code is here.
#pragma once

#include <kestrovane/Errors.h>

#include <exception>
#include <string>
#include <vector>

namespace kestrovane::request {

// The exception's own code: Other for one that is no EKestrovane, or none at all.
TErrorCode ErrorCodeOf(const std::exception_ptr& failure);

// "timeout", "password-required", "page-range", "client-gone" (the pool dropped it: its client
// went away before a server began it), ... "error" for a failure without a name of its own.
std::string ErrorCode(const std::exception_ptr& failure);

// What the tool exits with for a failure of this code: 2 for a usage error, 1 otherwise.
int ExitStatus(TErrorCode code);

// What the service answers for it when the server itself is not to blame: 400 for what the
// request or its document got wrong, 409 for a document whose fonts were missing and that was
// to fail for it, 503 for a server that is not there or too slow, 500 else.
int HttpStatus(TErrorCode code);

// Every code, for descriptions of the answers.
std::vector<TErrorCode> ErrorCodes();

// The code of that name; Other for a name no code has.
TErrorCode ErrorCodeNamed(const std::string& name);

}  // namespace kestrovane::request
