// The W3C Trace Context `traceparent` header (version-traceid-parentid-flags, lower-case hex):
// a client's tracing system names the trace, which the log then carries, and gets the header
// back to tie the answer to its request.
#pragma once

#include <optional>
#include <string>

namespace kestrovane::service {

inline const std::string KTraceParentHeader = "traceparent";

struct TTraceParent {
    std::string Header;   // as received, valid
    std::string TraceId;  // 32 hex digits
};

// None for a missing or malformed header, which the recommendation says to ignore.
std::optional<TTraceParent> ParseTraceParent(const char* header);

}  // namespace kestrovane::service
