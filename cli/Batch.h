// Converts the inputs on the run's servers, as many at once as there are servers, reports each
// failure and, on a terminal, each document's progress and end (ProgressLine); with --json,
// each document's end on standard output too (JsonReport).
#pragma once

#include "CommandLine.h"
#include "JsonReport.h"
#include "ProgressLine.h"
#include "Recipe.h"

#include "InterruptCleanup.h"
#include <kestrovane/office/ServerPool.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovane::cli {

class TBatch {
public:
    TBatch(const TOptions& options, TInterruptCleanup& cleanup);
    ~TBatch();
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

    // 0 when every job converted, 1 when any failed.
    int Run(const std::vector<TJob>& jobs);

private:
    // What a document keeps between its attempts: its input, read once (standard input
    // cannot be read twice), and what its last attempt did.
    struct TDocument;

    // Runs on the thread of the server that converts the document.
    void Convert(std::size_t index, const TJob& job, TDocument& document, TKestrovane& bridge,
                 const office::TPoolAttempt& attempt);
    // On the batch's own thread, as documents end.
    void Finished(std::size_t index, const TJob& job, const TDocument& document, const office::TPoolResult& result);
    void Failed(std::size_t index, const TJob& job, const TDocument& document, const office::TPoolResult& result);
    TProgressCallback ProgressFor(std::size_t index, TDocument& document);
    // Finishes a PDF in memory: kept for the merge, split into parts, or finished and written.
    void Finish(const TJob& job, TDocument& document, std::string pdf, const TDeadline& deadline);
    void WriteOutput(const std::string& output, const std::string& pdf, const TDeadline& deadline);
    // 0 when the merged PDF was written, 1 when a document failed or the merge did.
    int WriteMerged(const std::vector<TJob>& jobs, std::vector<TDocument>& documents, bool allConverted);
    static TDocumentReport Report(const TJob& job, const TDocument& document, const office::TPoolResult& result);

    const TOptions& FOptions;
    TInterruptCleanup& FCleanup;
    request::TConversionPlan FPlan;
    TProgressLine FDisplay;
    std::optional<TJsonReport> FJson;
};

}  // namespace kestrovane::cli
