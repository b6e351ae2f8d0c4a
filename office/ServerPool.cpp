#include <kestrovane/office/ServerPool.h>

#include <kestrovane/Errors.h>

#include <algorithm>

namespace kestrovane {

namespace {

// A server of someone else's may still be busy with a document that ran out of time on it for
// much longer than the limit that it ran out of: seen 25-35 s after 2 s.
constexpr std::chrono::seconds KLeastWaitLimit{120};

bool IsTimeout(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ETimeout&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool AnswersHandshake(TPoolEndpoint& server, std::chrono::seconds limit) {
    try {
        server.Connect(limit);
        return true;
    } catch (...) {
        return false;
    }
}

// A server that does not finish the handshake in time never got the document, so it is not
// busy with it, and what ran out is the handshake's limit, not the document's.
std::unique_ptr<TKestrovane> Connect(TPoolEndpoint& server, std::chrono::seconds limit) {
    try {
        return server.Connect(limit);
    } catch (const ETimeout&) {
        throw EKestrovane("No answer from " + server.Describe() + " within " + std::to_string(limit.count()) + " s");
    }
}

// The office works on a document that ran out of time after its client has gone, and takes
// the next one only after it: a load of an empty text returns once it is free, without the
// next document's time running meanwhile.
void WaitUntilFree(TKestrovane& bridge, const TDeadline& wait, const std::string& server) {
    bridge.SetTimeLimit(wait.At ? std::chrono::ceil<std::chrono::seconds>(*wait.At - TClock::now()) : std::chrono::seconds{0});
    try {
        bridge.LoadFromText("");
        bridge.CloseDocument();
    } catch (const ETimeout&) {
        throw EServerWait("waited " + std::to_string(wait.Limit.count()) + " s for a server: " + server +
                          " was still busy with a document that had run out of time");
    }
}

}  // namespace

TServerPool::TServerPool(std::vector<std::unique_ptr<TPoolEndpoint>> endpoints, TPoolSettings settings)
    : FSettings(std::move(settings)), FWorkers(endpoints.size()) {
    if (endpoints.empty()) throw EKestrovane("A pool needs at least one office server");
    for (std::size_t i = 0; i < endpoints.size(); ++i) FWorkers[i].Endpoint = std::move(endpoints[i]);
    for (TWorker& worker : FWorkers) worker.Thread = std::thread([this, &worker] { Work(worker); });
}

TServerPool::~TServerPool() {
    Close();
    for (TWorker& worker : FWorkers) worker.Thread.join();
    if (FSettings.StopInBackground)
        for (TWorker& worker : FWorkers) worker.Endpoint->RetireInBackground();
}

void TServerPool::Close() {
    {
        const std::lock_guard lock(FLock);
        FClosing = true;
    }
    FChanged.notify_all();
}

void TServerPool::Submit(std::size_t document, TPoolWork work) {
    {
        const std::lock_guard lock(FLock);
        FQueue.push_back({document, std::move(work), 0, std::nullopt});
        ++FUnreported;
    }
    FChanged.notify_all();
}

std::optional<TPoolResult> TServerPool::Next() {
    std::unique_lock lock(FLock);
    if (FUnreported == 0) return std::nullopt;
    FChanged.wait(lock, [this] { return !FDone.empty() || (FClosing && FUnderway == 0); });
    if (FDone.empty()) return std::nullopt;
    TPoolResult result = std::move(FDone.front());
    FDone.pop_front();
    --FUnreported;
    return result;
}

// No wait for a document lasts longer than its own limit.
std::chrono::seconds TServerPool::HealthLimit() const {
    return FSettings.DocumentLimit.count() > 0 ? std::min(FSettings.HealthLimit, FSettings.DocumentLimit)
                                               : FSettings.HealthLimit;
}

void TServerPool::Work(TWorker& worker) {
    while (std::optional<TTask> task = Take(worker)) Attempt(worker, *task);
}

bool TServerPool::OtherInRotation(const TWorker& worker) const {
    const TClock::time_point now = TClock::now();
    return std::any_of(FWorkers.begin(), FWorkers.end(),
                       [&](const TWorker& other) { return &other != &worker && other.ReadyAt <= now; });
}

// A server out of rotation waits for its back-off, unless no other server is in rotation:
// then trying it again is all there is to do.
std::optional<TServerPool::TTask> TServerPool::Take(TWorker& worker) {
    std::unique_lock lock(FLock);
    for (;;) {
        if (FClosing) return std::nullopt;
        if (FQueue.empty()) {
            FChanged.wait(lock);
        } else if (worker.ReadyAt <= TClock::now() || !OtherInRotation(worker)) {
            TTask task = std::move(FQueue.front());
            FQueue.pop_front();
            ++FUnderway;
            return task;
        } else {
            FChanged.wait_until(lock, worker.ReadyAt);
        }
    }
}

void TServerPool::Attempt(TWorker& worker, TTask& task) {
    const TClock::time_point begin = TClock::now();
    if (!task.Started) task.Started = begin;
    TPoolEndpoint& server = *worker.Endpoint;
    std::optional<TServerTurn> turn;
    std::unique_ptr<TKestrovane> bridge;
    try {
        bridge = Open(worker, turn);
    } catch (const EServerWait&) {
        // The server is busy, not broken: nothing to replace or leave out.
        Finish(task, {task.Document, std::current_exception(), server.Describe(), task.Attempts, false, {}});
        return;
    } catch (const std::exception& e) {
        Unusable(worker, task, e.what());
        return;
    }

    const TPoolAttempt attempt{server.Describe(), task.Attempts + 1, TDeadline::After(FSettings.DocumentLimit),
                               TClock::now() - begin};
    bridge->SetTimeLimit(FSettings.DocumentLimit);
    const TClock::time_point start = TClock::now();
    ++task.Attempts;
    std::exception_ptr failure;
    try {
        task.Work(*bridge, attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool timedOut = failure && IsTimeout(failure) && FSettings.DocumentLimit.count() > 0 &&
                          TClock::now() - start >= FSettings.DocumentLimit;
    if (!failure && !worker.Swept && !server.Replaceable()) SweepAbandoned(worker, *bridge);
    bridge.reset();
    if (turn && !failure) turn->RecordConversion();
    turn.reset();
    if (!failure) {
        {
            const std::lock_guard lock(FLock);
            worker.BackOff = std::chrono::seconds{0};
        }
        // Before the result, so that a caller who has every result has seen every replacement.
        if (const std::string worn = server.WornOut(); !worn.empty()) {
            FSettings.Note("replacing " + attempt.Server + " " + worn);
            server.Retire();
        }
        Finish(task, {task.Document, nullptr, attempt.Server, task.Attempts, false, {}});
    } else if (Harm(worker, timedOut).empty() || task.Attempts >= FSettings.Attempts || !Retriable(worker, timedOut)) {
        Finish(task, {task.Document, failure, attempt.Server, task.Attempts, timedOut && !server.Replaceable(), {}});
    } else {
        FSettings.Note("trying the document that failed on " + attempt.Server + " once more");
        Requeue(std::move(task));
    }
}

// Once per server of someone else's, and again after a document ran out of time there, while
// the server has just shown that it answers: what the run's documents (or earlier runs') left
// open when they ran out of time goes. Its failure is no failure of the document.
void TServerPool::SweepAbandoned(TWorker& worker, TKestrovane& bridge) {
    worker.Swept = true;
    try {
        if (const int closed = bridge.CloseAbandonedDocuments(); closed > 0)
            FSettings.Note("closed " + std::to_string(closed) + " document(s) that clients had left open on " +
                           worker.Endpoint->Describe() + " when they ran out of time");
    } catch (const std::exception& e) {
        FSettings.Note("could not close the documents left open on " + worker.Endpoint->Describe() + ": " + e.what());
    }
}

TDeadline TServerPool::WaitDeadline(const TPoolEndpoint& server) const {
    if (FSettings.WaitLimit) return TDeadline::After(*FSettings.WaitLimit);
    if (server.Replaceable()) return {};
    return TDeadline::After(std::max(FSettings.DocumentLimit, KLeastWaitLimit));
}

// A second attempt on the server that is still busy with the first would only wait for it and
// do the same work again.
bool TServerPool::Retriable(const TWorker& worker, bool timedOut) {
    if (!timedOut || worker.Endpoint->Replaceable()) return true;
    const std::lock_guard lock(FLock);
    return OtherInRotation(worker);
}

std::unique_ptr<TKestrovane> TServerPool::Open(TWorker& worker, std::optional<TServerTurn>& turn) {
    TPoolEndpoint& server = *worker.Endpoint;
    const TDeadline wait = WaitDeadline(server);
    server.Prepare();
    turn = server.TakeTurn(wait);
    std::unique_ptr<TKestrovane> bridge;
    try {
        bridge = Connect(server, HealthLimit());
    } catch (const EKestrovane&) {
        // A replaceable server may have died or stalled while idle, after it was found running.
        if (!server.Replaceable()) throw;
        Replace(server, server.IsRunning() ? "it no longer answers" : "it ended");
        server.Prepare();
        bridge = Connect(server, HealthLimit());
    }
    if (worker.MayBeBusy) {
        WaitUntilFree(*bridge, wait, server.Describe());
        worker.MayBeBusy = false;
    }
    return bridge;
}

// Not the document's doing: it goes to another server when one is in rotation.
void TServerPool::Unusable(TWorker& worker, TTask& task, const std::string& why) {
    TPoolEndpoint& server = *worker.Endpoint;
    const std::exception_ptr failure = std::current_exception();
    const std::string where = server.Describe();
    if (server.Replaceable()) server.Retire();
    TakeOut(worker, "it cannot be used: " + why);
    bool anotherServer;
    {
        const std::lock_guard lock(FLock);
        anotherServer = OtherInRotation(worker);
    }
    if (anotherServer)
        Requeue(std::move(task));
    else
        Finish(task, {task.Document, failure, where, task.Attempts, IsTimeout(failure) && !server.Replaceable(), {}, true});
}

void TServerPool::Requeue(TTask task) {
    {
        const std::lock_guard lock(FLock);
        FQueue.push_front(std::move(task));
        --FUnderway;
    }
    FChanged.notify_all();
}

std::string TServerPool::Harm(TWorker& worker, bool timedOut) {
    TPoolEndpoint& server = *worker.Endpoint;
    std::string why;
    if (timedOut)
        why = "it ran out of time";
    else if (!server.IsRunning())
        why = "it ended";
    else if (!AnswersHandshake(server, HealthLimit()))
        why = "it no longer answers";
    else
        return {};
    if (!server.Replaceable()) {
        worker.MayBeBusy = timedOut;
        worker.Swept = worker.Swept && !timedOut;
        TakeOut(worker, why);
        return why;
    }
    Replace(server, why);
    return why;
}

void TServerPool::Replace(TPoolEndpoint& server, const std::string& why) {
    if (!server.IsRunning()) FSettings.Warning("the office server ended; the end of its log:\n" + server.LogTail());
    FSettings.Note("replacing " + server.Describe() + ": " + why);
    server.Retire();
}

void TServerPool::TakeOut(TWorker& worker, const std::string& why) {
    std::chrono::seconds backOff;
    {
        const std::lock_guard lock(FLock);
        worker.BackOff = worker.BackOff.count() == 0 ? FSettings.BackOff : std::min(worker.BackOff * 2, FSettings.BackOffLimit);
        worker.ReadyAt = TClock::now() + worker.BackOff;
        backOff = worker.BackOff;
    }
    FChanged.notify_all();
    FSettings.Note("leaving " + worker.Endpoint->Describe() + " out for " + std::to_string(backOff.count()) + " s: " + why);
}

void TServerPool::Finish(TTask& task, TPoolResult result) {
    result.Took = TClock::now() - *task.Started;
    // What the work holds (a request's files) goes before its result is known.
    task.Work = nullptr;
    {
        const std::lock_guard lock(FLock);
        FDone.push_back(std::move(result));
        --FUnderway;
    }
    FChanged.notify_all();
}

}  // namespace kestrovane
