#include "Conversions.h"

#include "ErrorCode.h"
#include "JsonLog.h"
#include "Recipe.h"

#include <kestrovane/office/PoolEndpoint.h>
#include <kestrovane/office/ServerPolicy.h>

#include <algorithm>

namespace kestrovane::service {

namespace {

constexpr std::chrono::seconds KStartupLimit{120};
constexpr std::chrono::seconds KProbeInterval{10};

// What the pool does with its servers (started, replaced and why, left out) goes to the log.
void Note(const std::string& text) { WriteLogLine({{"event", "pool"}, {"message", text}}); }
void Warning(const std::string& text) { WriteLogLine({{"event", "warning"}, {"message", text}}, TLogLevel::Warning); }

long OfficeMemoryMiBOf(const TServiceOptions& options) {
    if (options.Jobs == 0) return 0;
    return options.MaxOfficeMemoryMiB.value_or(office::DefaultMemoryLimitMiB(options.Jobs));
}

std::vector<std::unique_ptr<office::TPoolEndpoint>> Endpoints(const TServiceOptions& options) {
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    for (const office::TServerAddress& address : options.Servers) {
        Warning(office::UnconfinedServerWarning(address));
        endpoints.push_back(std::make_unique<office::TExternalEndpoint>(address, Note));
    }
    for (int i = 0; i < options.Jobs; ++i)
        endpoints.push_back(std::make_unique<office::TOwnedEndpoint>(
            office::TOfficeServer::TListen::PrivatePipe, KStartupLimit,
            office::TRenewal{options.RestartAfter, options.RestartAboveMiB}, nullptr, Note,
            office::TServerPolicy{.MemoryLimitMiB = OfficeMemoryMiBOf(options)}));
    return endpoints;
}

office::TPoolSettings Settings(const TServiceOptions& options, TMetrics& metrics) {
    office::TPoolSettings settings;
    settings.DocumentLimit = options.Timeout;
    settings.QueueLimit = options.MaxQueue;
    if (options.MaxQueueWait.count() > 0) settings.ExpectedWaitLimit = options.MaxQueueWait;
    // A start takes seconds, and a server that cannot start is tried again by the pool; while
    // none is up, /health comes back without a client's document failing first.
    settings.TryAtStart = true;
    settings.ProbeInterval = KProbeInterval;
    settings.Note = Note;
    settings.Warning = Warning;
    settings.Finished = [&metrics](const office::TPoolResult& result) {
        metrics.Conversion(result.Took.count(), result.Failure ? request::ErrorCode(result.Failure) : "");
    };
    return settings;
}

void Convert(const TConversionJob& job, TKestrovane& bridge) {
    TFileStream source(job.SourcePath, TFileStream::TMode::OpenRead);
    TFileStream output(job.OutputPath, TFileStream::TMode::Create);
    if (job.Phase) job.Phase("load");
    // The server's bridge goes on to other requests' documents: the callback is this one's only.
    struct TUnwatched {
        TKestrovane& Bridge;
        ~TUnwatched() { Bridge.SetProgressCallback({}); }
    };
    std::optional<TUnwatched> unwatched;
    if (job.Progress) {
        bridge.SetProgressCallback(job.Progress);
        unwatched.emplace(bridge);
    }
    const request::TStepDone stepDone = [&job](const char* step) {
        if (job.Phase && std::string_view(step) == "load") job.Phase("export");
    };
    *job.Fonts = request::ConvertDocument(bridge, source, job.Name, job.Plan, output, false, stepDone);
}

}  // namespace

TConversions::TConversions(const TServiceOptions& options, TMetrics& metrics)
    : FOptions(options), FMetrics(metrics), FConfinement(ServiceConfinement(options)),
      FPdfTasks({options.MaxPdfTasks, options.MaxQueue, options.MaxPdfMemoryMiB, options.PdfTimeout}),
      FPool(Endpoints(options), Settings(options, metrics)) {}

long TConversions::OfficeMemoryMiB() const { return OfficeMemoryMiBOf(FOptions); }

std::shared_ptr<office::TPoolTicket> TConversions::Submit(std::vector<TConversionJob> jobs) {
    const auto submitted = std::chrono::steady_clock::now();
    std::vector<office::TPoolWork> works;
    for (TConversionJob& job : jobs)
        works.push_back([this, submitted, job = std::move(job)](TKestrovane& bridge,
                                                                const office::TPoolAttempt& attempt) {
            // The wait in the queue ends when a server begins the document the first time.
            if (attempt.Number == 1)
                FMetrics.QueueWait(std::chrono::duration<double>(std::chrono::steady_clock::now() - submitted).count());
            ++FBusy;
            struct TIdle {
                std::atomic<int>& Busy;
                ~TIdle() { --Busy; }
            } idle{FBusy};
            Convert(job, bridge);
        });
    return FPool.Submit(std::move(works));
}

int TConversions::ServersUp() const {
    const std::vector<office::TServerHealth> health = Health();
    return static_cast<int>(
        std::count_if(health.begin(), health.end(), [](const office::TServerHealth& h) { return h.State == "up"; }));
}

}  // namespace kestrovane::service
