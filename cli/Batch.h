// Converts the inputs one after another, reports each failure and, on a terminal, each
// document's progress and end (ProgressLine).
#pragma once

#include "CommandLine.h"
#include "InterruptCleanup.h"
#include "ProgressLine.h"
#include "ServerSession.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrovane::cli {

// Up to this size a document is uploaded to the server in one call and the server reads its
// own copy, which avoids thousands of round trips per load; above it, the server holding the
// whole document in memory costs more than the round trips, and it reads from this client.
inline constexpr std::int64_t KUploadLimit = std::int64_t{256} << 20;

class TBatch {
public:
    TBatch(const TOptions& options, TServerSession& session, TInterruptCleanup& cleanup);

    // 0 when every job converted, 1 when any failed.
    int Run(const std::vector<TJob>& jobs);

private:
    class TStepTimes;
    void Convert(const TJob& job, TStepTimes& steps, const TProgressCallback& progress);

    const TOptions& FOptions;
    TServerSession& FSession;
    TInterruptCleanup& FCleanup;
    TLoadOptions FLoad;
    std::optional<TExportOptions> FExport;  // none: the plain PDF export
    TProgressLine FDisplay;
};

}  // namespace kestrovane::cli
