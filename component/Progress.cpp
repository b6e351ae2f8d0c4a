#include "Progress.h"

#include <algorithm>
#include <utility>

namespace kestrovane {

const char* PhaseName(TProgress::TPhase phase) {
    switch (phase) {
        case TProgress::TPhase::Uploading: return "uploading";
        case TProgress::TPhase::Loading: return "loading";
        case TProgress::TPhase::Exporting: return "exporting";
    }
    return "";
}

void TProgressReporter::Report(const TProgress& progress) noexcept {
    if (FKept) return;
    try {
        FCallback(progress);
    } catch (...) {
        FKept = std::current_exception();
    }
}

void TProgressReporter::RaiseKept() {
    if (const std::exception_ptr kept = std::exchange(FKept, nullptr)) std::rethrow_exception(kept);
}

TUploadProgress::TUploadProgress(TStream& source, std::shared_ptr<TProgressReporter> reporter)
    : FSource(source), FScope(std::move(reporter)), FStart(source.GetPosition()) {
    Report(TProgress::TStep::Started);
}

// The server may seek back and read again: the count grows only past what it already had.
std::size_t TUploadProgress::Read(void* buffer, std::size_t count) {
    const std::size_t read = FSource.Read(buffer, count);
    const std::int64_t sent = FSource.GetPosition() - FStart;
    if (sent > FSent) {
        FSent = sent;
        Report(TProgress::TStep::Advanced);
    }
    return read;
}

void TUploadProgress::Complete() {
    Report(TProgress::TStep::Ended);
    FScope.Complete();
}

void TUploadProgress::Report(TProgress::TStep step) {
    if (!FScope.Reporter()) return;
    FScope.Reporter()->Report({TProgress::TPhase::Uploading, step, {}, FSent,
                               std::max<std::int64_t>(0, FSource.GetSize() - FStart)});
}

}  // namespace kestrovane
