// What a request may get wrong, and the defaults that the tool, the service and their help name.
#pragma once

#include <kestrovane/Errors.h>

#include <chrono>
#include <cstdint>

namespace kestrovane::request {

// A request that cannot be acted on: the tool reports it with the usage line, exit status 2;
// the service answers 400.
class EUsage : public EKestrovane {
public:
    explicit EUsage(const std::string& message) : EKestrovane(TErrorCode::Usage, message) {}
};

// What the request asks of a document's pages, which the document does not have: a page range
// that selects none of them, a split's range beyond them.
class EPageMismatch : public EKestrovane {
public:
    explicit EPageMismatch(const std::string& message) : EKestrovane(TErrorCode::PageRange, message) {}
};

inline constexpr const char* KDefaultHost = "127.0.0.1";
inline constexpr int KDefaultPort = 8100;

// Five minutes: long enough for the next conversion of an edit-and-convert cycle or a script,
// short enough that a server's few hundred megabytes go back soon after.
inline constexpr std::chrono::seconds KDefaultKeepServer{300};
inline constexpr const char* KKeepServerVariable = "KESTROVANE_KEEP_SERVER";
// A run's own servers are replaced after this many documents: half of a run of one server
// that converted 1,008 documents without a failure or a slowdown, its memory growing slowly
// all along; a start, about 2 s, is under 3% of this many documents' time.
inline constexpr int KDefaultRestartAfter = 500;
// Or once the office's processes hold more than this much memory after a document.
inline constexpr long KDefaultRestartAboveMiB = 1024;
// A server at rest holds 150-400 MB; below this, ordinary documents would fail.
inline constexpr long KLeastOfficeMemoryMiB = 256;

}  // namespace kestrovane::request
