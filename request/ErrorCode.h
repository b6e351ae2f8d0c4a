// A short, stable name for why a document failed, for scripts that act on it (--json): the
// message is for people and may be reworded, the code is not.
#pragma once

#include <exception>
#include <string>

namespace kestrovane::request {

// "timeout", "password-required", "page-range", "client-gone" (the pool dropped it: its client
// went away before a server began it), ... "error" for a failure without a name of its own.
std::string ErrorCode(const std::exception_ptr& failure);

}  // namespace kestrovane::request
