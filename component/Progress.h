// The bridge's progress callback and what feeds it: the bytes of an upload as they leave.
#pragma once

#include <kestrovane/Progress.h>
#include <kestrovane/Streams.h>

#include <exception>
#include <memory>
#include <utility>

namespace kestrovane {

// The caller's callback. It runs while the server waits for an answer, or in the middle of a
// message, so what it raises must not travel up from there: it is kept until the call to the
// server is complete, and the callback hears nothing more meanwhile.
class TProgressReporter {
public:
    explicit TProgressReporter(TProgressCallback callback) : FCallback(std::move(callback)) {}

    void Report(const TProgress& progress) noexcept;
    // Raises what the callback raised since the last call, and hears it again.
    void RaiseKept();
    void ForgetKept() noexcept { FKept = nullptr; }

private:
    TProgressCallback FCallback;
    std::exception_ptr FKept;
};

// One call to the server that reports progress. Complete, once the server has answered it,
// raises what the callback raised; a call that fails otherwise reports its own error.
class TProgressScope {
public:
    explicit TProgressScope(std::shared_ptr<TProgressReporter> reporter) : FReporter(std::move(reporter)) {}
    ~TProgressScope() {
        if (FReporter) FReporter->ForgetKept();
    }
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

    const std::shared_ptr<TProgressReporter>& Reporter() const { return FReporter; }
    void Complete() {
        if (FReporter) FReporter->RaiseKept();
    }

private:
    std::shared_ptr<TProgressReporter> FReporter;
};

// The bytes of an upload from the source's position, reported as they are read from it, on
// the way to the server. Complete, once the server has them all, makes the last report.
class TUploadProgress : public TStream {
public:
    TUploadProgress(TStream& source, std::shared_ptr<TProgressReporter> reporter);

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override { FSource.Write(buffer, count); }
    std::int64_t GetPosition() const override { return FSource.GetPosition(); }
    void SetPosition(std::int64_t position) override { FSource.SetPosition(position); }
    std::int64_t GetSize() const override { return FSource.GetSize(); }

    void Complete();

private:
    void Report(TProgress::TStep step);

    TStream& FSource;
    TProgressScope FScope;
    std::int64_t FStart;
    std::int64_t FSent = 0;
};

}  // namespace kestrovane
