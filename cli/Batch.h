// Converts the inputs on the run's servers, as many at once as there are servers, reports each
// failure and, on a terminal, each document as it finishes.
#pragma once

#include "CommandLine.h"
#include "InterruptCleanup.h"
#include "ServerPool.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrovane::cli {

// Up to this size a document is uploaded to the server in one call and the server reads its
// own copy, which avoids thousands of round trips per load; above it, the server holding the
// whole document in memory costs more than the round trips, and it reads from this client.
inline constexpr std::int64_t KUploadLimit = std::int64_t{256} << 20;

class TBatch {
public:
    TBatch(const TOptions& options, TInterruptCleanup& cleanup);

    // 0 when every job converted, 1 when any failed.
    int Run(const std::vector<TJob>& jobs);

private:
    class TStepTimes;
    // What a document keeps between its attempts: its input, read once (standard input
    // cannot be read twice), and the steps of the last attempt.
    struct TDocument;

    void Convert(const TJob& job, TDocument& document, TKestrovane& bridge, const TPoolAttempt& attempt);

    // Where a document's state changes. Started and Step run on the thread of the server that
    // converts it, Finished, Failed and Skipped on the batch's own.
    void Started(const TJob& job, const TPoolAttempt& attempt);
    void Step(const TJob& job, TDocument& document, const char* step);
    void Finished(const TJob& job, const TDocument& document, const TPoolResult& result);
    void Failed(const TJob& job, const TPoolResult& result);
    void Skipped(const TJob& job);

    // A whole line on standard error, from any thread.
    void Say(const std::string& line) const;
    bool ShowsProgress() const;

    const TOptions& FOptions;
    TInterruptCleanup& FCleanup;
    TLoadOptions FLoad;
    std::optional<TExportOptions> FExport;  // none: the plain PDF export
    std::size_t FJobs = 0;
    std::size_t FDone = 0;  // finished, failed or skipped
    mutable std::mutex FSaying;
};

}  // namespace kestrovane::cli
