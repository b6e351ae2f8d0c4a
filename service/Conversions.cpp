#include "Conversions.h"

#include "ErrorCode.h"
#include "JsonLog.h"
#include "Recipe.h"
#include "Sandbox.h"

#include <kestrovane/office/PoolEndpoint.h>

#include <algorithm>

namespace kestrovane::service {

namespace {

constexpr std::chrono::seconds KStartupLimit{120};
constexpr std::chrono::seconds KHandshakeLimit{10};
constexpr std::chrono::seconds KProbeInterval{10};

}  // namespace

std::string FailureCode(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EDropped&) {
        return "client-gone";
    } catch (...) {
        return request::ErrorCode(failure);
    }
}

bool TTicket::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, limit, [this] { return FRemaining == 0; });
}

void TTicket::Finish(std::size_t index, TConversionOutcome outcome) {
    {
        const std::lock_guard lock(FLock);
        FOutcomes[index] = std::move(outcome);
        --FRemaining;
    }
    FChanged.notify_all();
}

struct TConversions::TServerRecord {
    mutable std::mutex Lock;
    TServerHealth Health;

    void Set(const std::string& state, const std::string& reason = {}) {
        const std::lock_guard lock(Lock);
        Health.State = state;
        Health.Reason = reason;
    }
};

namespace {

// The pool's own endpoint, whose doings on the worker's thread are recorded for /health.
class TWatchedEndpoint : public TPoolEndpoint {
public:
    TWatchedEndpoint(std::unique_ptr<TPoolEndpoint> inner, std::shared_ptr<TConversions::TServerRecord> record)
        : FInner(std::move(inner)), FRecord(std::move(record)) {
        FRecord->Health.Server = FInner->Describe();
        FRecord->Health.State = "starting";
    }

    std::string Describe() const override { return FInner->Describe(); }
    bool Replaceable() const override { return FInner->Replaceable(); }
    void Prepare() override {
        Recorded([&] { FInner->Prepare(); });
        const std::lock_guard lock(FRecord->Lock);
        FRecord->Health.Server = FInner->Describe();
    }
    std::optional<TServerTurn> TakeTurn(const TDeadline& wait) override { return FInner->TakeTurn(wait); }
    std::unique_ptr<TKestrovane> Connect(std::chrono::seconds limit) override {
        std::unique_ptr<TKestrovane> bridge;
        Recorded([&] { bridge = FInner->Connect(limit); });
        return bridge;
    }
    bool IsRunning() override {
        const bool running = FInner->IsRunning();
        if (!running) FRecord->Set("down", "it ended");
        return running;
    }
    std::string WornOut() override {
        {
            const std::lock_guard lock(FRecord->Lock);
            ++FRecord->Health.Conversions;
        }
        return FInner->WornOut();
    }
    void Retire() override {
        {
            const std::lock_guard lock(FRecord->Lock);
            ++FRecord->Health.Restarts;
            FRecord->Health.State = "starting";
        }
        FInner->Retire();
    }
    std::string LogTail() override { return FInner->LogTail(); }

private:
    template <typename TStep>
    void Recorded(TStep step) {
        try {
            step();
            FRecord->Set("up");
        } catch (const std::exception& e) {
            FRecord->Set("down", e.what());
            throw;
        }
    }

    std::unique_ptr<TPoolEndpoint> FInner;
    std::shared_ptr<TConversions::TServerRecord> FRecord;
};

}  // namespace

TConversions::TConversions(const TServiceOptions& options, TMetrics& metrics) : FOptions(options), FMetrics(metrics) {
    // What the pool does with its servers (started, replaced and why, left out) goes to the log.
    const TNote note = [](const std::string& text) { WriteLogLine({{"event", "pool"}, {"message", text}}); };
    const TNote warning = [](const std::string& text) { WriteLogLine({{"event", "warning"}, {"message", text}}); };
    std::vector<std::unique_ptr<TPoolEndpoint>> endpoints;
    const auto watch = [&](std::unique_ptr<TPoolEndpoint> endpoint) {
        FRecords.push_back(std::make_shared<TServerRecord>());
        endpoints.push_back(std::make_unique<TWatchedEndpoint>(std::move(endpoint), FRecords.back()));
    };
    for (const TServerAddress& address : options.Servers) {
        warning(UnconfinedServerWarning(address));
        watch(std::make_unique<TExternalEndpoint>(address, note));
    }
    for (int i = 0; i < options.Jobs; ++i)
        watch(std::make_unique<TOwnedEndpoint>(TOfficeServer::TListen::PrivatePipe, KStartupLimit,
                                               TRenewal{options.RestartAfter, options.RestartAboveMiB}, nullptr, note));
    // Side by side: a start takes seconds, and a server that cannot start is tried again by the pool.
    {
        std::vector<std::jthread> starts;
        for (auto& endpoint : endpoints)
            starts.emplace_back([&endpoint, &warning] {
                try {
                    endpoint->Prepare();
                    endpoint->Connect(KHandshakeLimit);
                } catch (const std::exception& e) {
                    warning(endpoint->Describe() + " cannot be used yet: " + e.what());
                }
            });
    }
    TPoolSettings settings;
    settings.DocumentLimit = options.Timeout;
    settings.Note = note;
    settings.Warning = warning;
    FPool = std::make_unique<TServerPool>(std::move(endpoints), settings);
    FDispatcher = std::thread([this] { Dispatch(); });
    FProbe = std::thread([this] { Probe(); });
}

TConversions::~TConversions() {
    std::vector<std::shared_ptr<TTicket>> tickets;
    {
        const std::lock_guard lock(FLock);
        FStopping = true;
        for (const auto& [document, pending] : FPending) tickets.push_back(pending.Ticket);
    }
    for (const auto& ticket : tickets) Cancel(*ticket);
    FChanged.notify_all();
    // Nobody waits for the documents not begun: no server starts for them.
    FPool->Close();
    FProbe.join();
    FDispatcher.join();
    FPool.reset();
}

std::shared_ptr<TTicket> TConversions::Submit(std::vector<TConversionJob> jobs) {
    auto ticket = std::make_shared<TTicket>(jobs.size());
    {
        const std::lock_guard lock(FLock);
        if (FWaiting + jobs.size() > FOptions.MaxQueue)
            throw EQueueFull("the queue is full (" + std::to_string(FWaiting) + " documents wait for a server)");
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto started = std::make_shared<std::atomic<bool>>(false);
            const std::size_t document = FNextDocument++;
            FPending[document] = {ticket, i, started};
            ++FWaiting;
            FPool->Submit(document, [this, ticket, started, job = std::move(jobs[i])](TKestrovane& bridge, const TPoolAttempt&) {
                if (!started->exchange(true)) {
                    const std::lock_guard lock(FLock);
                    --FWaiting;
                }
                if (ticket->Cancelled()) throw EDropped("the client went away before a server began the document");
                Convert(job, bridge);
            });
        }
    }
    FChanged.notify_all();
    return ticket;
}

void TConversions::Probe() {
    std::unique_lock lock(FLock);
    while (!FChanged.wait_for(lock, KProbeInterval, [this] { return FStopping; })) {
        if (!FPending.empty()) continue;
        lock.unlock();
        const bool anyUp = ServersUp() > 0;
        lock.lock();
        if (anyUp || FStopping || !FPending.empty()) continue;
        const std::size_t document = FNextDocument++;
        FPending[document] = {std::make_shared<TTicket>(1), 0, std::make_shared<std::atomic<bool>>(true), true};
        FPool->Submit(document, [](TKestrovane&, const TPoolAttempt&) {});
        FChanged.notify_all();
    }
}

void TConversions::Convert(const TConversionJob& job, TKestrovane& bridge) {
    TFileStream source(job.SourcePath, TFileStream::TMode::OpenRead);
    TFileStream output(job.OutputPath, TFileStream::TMode::Create);
    request::ConvertDocument(bridge, source, job.Name, job.Plan, output);
}

// The pool reports every document that it was given, so the thread waits only while none is out.
void TConversions::Dispatch() {
    for (;;) {
        {
            std::unique_lock lock(FLock);
            FChanged.wait(lock, [this] { return FStopping || !FPending.empty(); });
            if (FStopping) return;
        }
        const std::optional<TPoolResult> result = FPool->Next();
        if (!result) continue;
        TPending pending;
        {
            const std::lock_guard lock(FLock);
            const auto found = FPending.find(result->Document);
            pending = std::move(found->second);
            FPending.erase(found);
            if (!pending.Started->exchange(true)) --FWaiting;
        }
        if (pending.Probe) continue;
        const double seconds = result->Took.count();
        FMetrics.Conversion(seconds, result->Failure ? FailureCode(result->Failure) : "");
        pending.Ticket->Finish(pending.Index, {result->Failure, result->Server, result->Attempts, seconds, result->NoServer});
    }
}

void TConversions::Cancel(TTicket& ticket) {
    ticket.Cancel();
    const std::lock_guard lock(FLock);
    for (auto& [document, pending] : FPending)
        if (pending.Ticket.get() == &ticket && !pending.Started->exchange(true)) --FWaiting;
}

bool TConversions::QueueFull() const {
    const std::lock_guard lock(FLock);
    return FWaiting >= FOptions.MaxQueue;
}

std::size_t TConversions::Waiting() const {
    const std::lock_guard lock(FLock);
    return FWaiting;
}

std::vector<TServerHealth> TConversions::Health() const {
    std::vector<TServerHealth> health;
    for (const auto& record : FRecords) {
        const std::lock_guard lock(record->Lock);
        health.push_back(record->Health);
    }
    return health;
}

int TConversions::ServersUp() const {
    const std::vector<TServerHealth> health = Health();
    return static_cast<int>(std::count_if(health.begin(), health.end(), [](const TServerHealth& h) { return h.State == "up"; }));
}

}  // namespace kestrovane::service
