#include <kestrovane/office/ServerPool.h>

#include "PoolQueue.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace kestrovane::office {

namespace {

// A server of someone else's may still be busy with a document that ran out of time on it for
// much longer than the limit that it ran out of: seen 25-35 s after 2 s.
constexpr std::chrono::seconds KLeastWaitLimit{120};

// How long a server that stopped answering may take to end, when it is ending: the office's
// launcher or sandbox ends just after the office.
constexpr std::chrono::seconds KEndingLimit{2};

// The signal by which an office server was killed from outside, from the wait status of its
// first process: SIGKILL or SIGTERM on that process, or, through the office's launcher or
// sandbox, on the office itself, which then ends with 137 (128 + SIGKILL) or 255 (the
// launcher's status after a SIGTERM). A document that breaks the office ends it with an abort
// (status 134), whichever its fault: the office's own handler turns a SIGSEGV into one.
std::optional<std::string> KilledFromOutside(int status) {
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (signal == SIGKILL || exit == 128 + SIGKILL) return "SIGKILL";
    if (signal == SIGTERM || exit == 255) return "SIGTERM";
    return std::nullopt;
}

bool IsTimeout(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ETimeout&) {
        return true;
    } catch (...) {
        return false;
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
    : FSettings(std::move(settings)), FWorkers(endpoints.size()),
      FQueue(std::make_shared<TPoolQueue>(FSettings.QueueLimit, FSettings.Finished)) {
    if (endpoints.empty()) throw EKestrovane("A pool needs at least one office server");
    const TClock::time_point now = TClock::now();
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        TWorker& worker = FWorkers[i];
        worker.Endpoint = std::move(endpoints[i]);
        worker.Health.Server = worker.Endpoint->Describe();
        worker.ProbeDue = FSettings.TryAtStart;
        if (FSettings.ProbeInterval) worker.NextProbe = now + *FSettings.ProbeInterval;
    }
    if (FSettings.ExpectedWaitLimit)
        FQueue->BoundWait(*FSettings.ExpectedWaitLimit, [this] {
            const TClock::time_point now = TClock::now();
            return static_cast<std::size_t>(std::count_if(FWorkers.begin(), FWorkers.end(),
                                                          [&](const TWorker& worker) { return worker.ReadyAt <= now; }));
        });
    for (TWorker& worker : FWorkers) worker.Thread = std::thread([this, &worker] { Work(worker); });
    if (!FSettings.TryAtStart) return;
    std::unique_lock lock(FQueue->Lock);
    FQueue->Changed.wait(lock, [this] {
        return std::none_of(FWorkers.begin(), FWorkers.end(), [](const TWorker& worker) { return worker.ProbeDue; });
    });
}

TServerPool::~TServerPool() {
    Close();
    for (TWorker& worker : FWorkers) worker.Thread.join();
    if (FSettings.StopInBackground)
        for (TWorker& worker : FWorkers) worker.Endpoint->RetireInBackground();
}

void TServerPool::Close() { FQueue->Close("the pool closed before a server began the document"); }

void TServerPool::Submit(std::size_t document, TPoolWork work) {
    std::vector<TPoolTask> tasks(1);
    tasks[0].Document = document;
    tasks[0].Work = std::move(work);
    FQueue->Add(std::move(tasks));
}

std::shared_ptr<TPoolTicket> TServerPool::Submit(std::vector<TPoolWork> documents) {
    auto ticket = std::make_shared<TPoolTicket>(FQueue, documents.size());
    std::vector<TPoolTask> tasks(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        tasks[i].Document = i;
        tasks[i].Work = std::move(documents[i]);
        tasks[i].Ticket = ticket;
    }
    FQueue->Add(std::move(tasks));
    return ticket;
}

std::optional<TPoolResult> TServerPool::Next() { return FQueue->Next(); }

std::size_t TServerPool::Waiting() const { return FQueue->Waiting(); }

bool TServerPool::Full() const { return FQueue->Full(); }

std::vector<TServerHealth> TServerPool::Health() const {
    const std::lock_guard lock(FQueue->Lock);
    std::vector<TServerHealth> health;
    for (const TWorker& worker : FWorkers) health.push_back(worker.Health);
    return health;
}

// No wait for a document lasts longer than its own limit.
std::chrono::seconds TServerPool::HealthLimit() const {
    return FSettings.DocumentLimit.count() > 0 ? std::min(FSettings.HealthLimit, FSettings.DocumentLimit)
                                               : FSettings.HealthLimit;
}

void TServerPool::Work(TWorker& worker) {
    std::optional<TPoolTask> task;
    while (Take(worker, task)) {
        if (task)
            Attempt(worker, *task);
        else
            Probe(worker);
        task.reset();
    }
}

bool TServerPool::OtherInRotation(const TWorker& worker) const {
    const TClock::time_point now = TClock::now();
    return std::any_of(FWorkers.begin(), FWorkers.end(),
                       [&](const TWorker& other) { return &other != &worker && other.ReadyAt <= now; });
}

// A server out of rotation waits for its back-off, unless no other server is in rotation:
// then trying it again is all there is to do. With nothing to do, each server is tried now and
// then: one that died or stalled while idle is seen (and replaced) before a document waits on
// it, and health says so; one that comes back is seen without a document failing on it.
// Servers that other runs share: a document goes to one whose turn is free, rather than wait for
// the turn on the one whose worker woke first.
bool TServerPool::OtherServerFree(TWorker& worker) {
    if (FWorkers.size() < 2 || worker.Endpoint->TurnFree()) return false;
    const TClock::time_point now = TClock::now();
    return std::any_of(FWorkers.begin(), FWorkers.end(), [&](TWorker& other) {
        return &other != &worker && !other.Busy && other.ReadyAt <= now && other.Endpoint->TurnFree();
    });
}

bool TServerPool::Take(TWorker& worker, std::optional<TPoolTask>& task) {
    std::unique_lock lock(FQueue->Lock);
    worker.Busy = false;
    for (;;) {
        if (FQueue->ClosingLocked()) return false;
        if (worker.ProbeDue) return true;
        const TClock::time_point now = TClock::now();
        if (!FQueue->EmptyLocked()) {
            if (worker.ReadyAt <= now || !OtherInRotation(worker)) {
                if (OtherServerFree(worker)) {
                    // Looked at again soon: the other run may take that turn first.
                    FQueue->Changed.wait_for(lock, std::chrono::milliseconds(20));
                    continue;
                }
                task = FQueue->TakeLocked();
                worker.Busy = true;
                return true;
            }
            FQueue->Changed.wait_until(lock, worker.ReadyAt);
        } else if (FSettings.ProbeInterval) {
            if (worker.NextProbe <= now) {
                worker.NextProbe = now + *FSettings.ProbeInterval;
                return true;
            }
            FQueue->Changed.wait_until(lock, worker.NextProbe);
        } else {
            FQueue->Changed.wait(lock);
        }
    }
}

void TServerPool::Probe(TWorker& worker) {
    bool wasUp;
    {
        const std::lock_guard lock(FQueue->Lock);
        wasUp = worker.Health.State == "up";
    }
    std::string failure;
    try {
        Ready(worker);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    bool atStart;
    {
        const std::lock_guard lock(FQueue->Lock);
        atStart = worker.ProbeDue;
        worker.ProbeDue = false;
        if (failure.empty()) {
            worker.BackOff = std::chrono::seconds{0};
            worker.ReadyAt = {};
        }
    }
    FQueue->Changed.notify_all();
    if (atStart && !failure.empty())
        FSettings.Warning(worker.Endpoint->Describe() + " cannot be used yet: " + failure);
    else if (!atStart && !wasUp && failure.empty())
        FSettings.Note(worker.Endpoint->Describe() + " answers again");
}

void TServerPool::Attempt(TWorker& worker, TPoolTask& task) {
    const TClock::time_point begin = TClock::now();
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
    if (failure)
        if (const std::optional<long> limit = server.CrossedMemoryLimit()) {
            bridge.reset();
            turn.reset();
            Replace(worker, "its document needed more than " + std::to_string(*limit) + " MiB");
            Finish(task, {task.Document, std::make_exception_ptr(EMemoryLimit(*limit)), attempt.Server, task.Attempts,
                          false, {}});
            return;
        }
    const bool timedOut = failure && IsTimeout(failure) && FSettings.DocumentLimit.count() > 0 &&
                          TClock::now() - start >= FSettings.DocumentLimit;
    if (!failure && !worker.Swept && !server.Replaceable()) SweepAbandoned(worker, *bridge);
    bridge.reset();
    if (turn && !failure) turn->RecordConversion();
    turn.reset();
    if (!failure) {
        {
            const std::lock_guard lock(FQueue->Lock);
            worker.BackOff = std::chrono::seconds{0};
            ++worker.Health.Conversions;
        }
        // Before the result, so that a caller who has every result has seen every replacement.
        if (const std::string worn = server.WornOut(); !worn.empty()) {
            FSettings.Note("replacing " + attempt.Server + " " + worn);
            Retire(worker);
        }
        Finish(task, {task.Document, nullptr, attempt.Server, task.Attempts, false, {}});
        return;
    }
    std::optional<std::string> killedBy;
    const std::string harm = Harm(worker, timedOut, killedBy);
    if (killedBy) task.KilledBy = killedBy;
    if (!harm.empty() && !timedOut && task.Attempts < FSettings.Attempts) {
        FSettings.Note("trying the document that failed on " + attempt.Server + " once more");
        FQueue->Requeue(std::move(task));
        return;
    }
    // Not the document's doing, whatever its other attempt did: sent again later, it may convert.
    if (task.KilledBy)
        failure = std::make_exception_ptr(EKestrovane(
            TErrorCode::ServerCrashed, "the office server was killed from outside (" + *task.KilledBy +
                                           ": an out-of-memory kill or an operator's stop) while it converted the document"));
    Finish(task, {task.Document, failure, attempt.Server, task.Attempts, timedOut && !server.Replaceable(), {}});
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

std::unique_ptr<TKestrovane> TServerPool::Open(TWorker& worker, std::optional<TServerTurn>& turn) {
    const TDeadline wait = WaitDeadline(*worker.Endpoint);
    turn = worker.Endpoint->TakeTurn(wait);
    std::unique_ptr<TKestrovane> bridge = Ready(worker);
    if (worker.MayBeBusy) {
        WaitUntilFree(*bridge, wait, worker.Endpoint->Describe());
        worker.MayBeBusy = false;
    }
    return bridge;
}

std::unique_ptr<TKestrovane> TServerPool::Ready(TWorker& worker) {
    Prepare(worker);
    try {
        return Connect(worker);
    } catch (const EKestrovane&) {
        // A replaceable server may have died or stalled while idle, after it was found running.
        if (!worker.Endpoint->Replaceable()) throw;
        Replace(worker, IsRunning(worker) ? "it no longer answers" : "it ended");
        Prepare(worker);
        return Connect(worker);
    }
}

void TServerPool::Prepare(TWorker& worker) {
    try {
        worker.Endpoint->Prepare();
    } catch (const std::exception& e) {
        Record(worker, "down", e.what());
        throw;
    }
}

// A server that does not finish the handshake in time never got the document, so it is not
// busy with it, and what ran out is the handshake's limit, not the document's.
std::unique_ptr<TKestrovane> TServerPool::Connect(TWorker& worker) {
    TPoolEndpoint& server = *worker.Endpoint;
    try {
        std::unique_ptr<TKestrovane> bridge = server.Connect(HealthLimit());
        Record(worker, "up");
        return bridge;
    } catch (const ETimeout&) {
        const std::string why = "No answer from " + server.Describe() + " within " + std::to_string(HealthLimit().count()) + " s";
        Record(worker, "down", why);
        throw EKestrovane(TErrorCode::ServerUnreachable, why);
    } catch (const std::exception& e) {
        Record(worker, "down", e.what());
        throw;
    }
}

bool TServerPool::AnswersHandshake(TWorker& worker) {
    try {
        Connect(worker);
        return true;
    } catch (...) {
        return false;
    }
}

bool TServerPool::IsRunning(TWorker& worker) {
    const bool running = worker.Endpoint->IsRunning();
    if (!running) Record(worker, "down", "it ended");
    return running;
}

// A server that is down stays so, with its reason, until its successor answers.
void TServerPool::Retire(TWorker& worker) {
    {
        const std::lock_guard lock(FQueue->Lock);
        ++worker.Health.Restarts;
        worker.Health.ProcessGroup.reset();
        if (worker.Health.State != "down") {
            worker.Health.State = "starting";
            worker.Health.Reason.clear();
        }
    }
    FQueue->Changed.notify_all();
    worker.Endpoint->Retire();
}

void TServerPool::Record(TWorker& worker, const std::string& state, const std::string& reason) {
    // Only this worker's thread uses its endpoint.
    const std::string server = worker.Endpoint->Describe();
    const std::optional<pid_t> group = worker.Endpoint->ProcessGroup();
    {
        const std::lock_guard lock(FQueue->Lock);
        worker.Health.Server = server;
        worker.Health.ProcessGroup = group;
        worker.Health.State = state;
        worker.Health.Reason = reason;
    }
    // A worker that waits for work may now have a server to try.
    FQueue->Changed.notify_all();
}

// Not the document's doing: it goes to another server when one is in rotation.
void TServerPool::Unusable(TWorker& worker, TPoolTask& task, const std::string& why) {
    TPoolEndpoint& server = *worker.Endpoint;
    const std::exception_ptr failure = std::current_exception();
    const std::string where = server.Describe();
    if (server.Replaceable()) Retire(worker);
    TakeOut(worker, "it cannot be used: " + why);
    bool anotherServer;
    {
        const std::lock_guard lock(FQueue->Lock);
        anotherServer = OtherInRotation(worker);
    }
    if (anotherServer)
        FQueue->Requeue(std::move(task));
    else
        Finish(task, {task.Document, failure, where, task.Attempts, IsTimeout(failure) && !server.Replaceable(), {}, true});
}

std::string TServerPool::Harm(TWorker& worker, bool timedOut, std::optional<std::string>& killedBy) {
    TPoolEndpoint& server = *worker.Endpoint;
    std::string why;
    if (timedOut) {
        why = "it ran out of time";
    } else if (IsRunning(worker) && !AnswersHandshake(worker)) {
        // A server of the pool's own killed under its document may not have ended yet: how it
        // ends tells who killed it.
        const TClock::time_point deadline = TClock::now() + KEndingLimit;
        while (server.Replaceable() && IsRunning(worker) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        why = IsRunning(worker) ? "it no longer answers" : "it ended";
    } else if (!IsRunning(worker)) {
        why = "it ended";
    } else {
        return {};
    }
    if (const std::optional<int> status = server.EndStatus(); why == "it ended" && status)
        if ((killedBy = KilledFromOutside(*status))) why = "it was killed from outside (" + *killedBy + ")";
    if (!server.Replaceable()) {
        worker.MayBeBusy = timedOut;
        worker.Swept = worker.Swept && !timedOut;
        TakeOut(worker, why);
        return why;
    }
    Replace(worker, why);
    return why;
}

void TServerPool::Replace(TWorker& worker, const std::string& why) {
    TPoolEndpoint& server = *worker.Endpoint;
    if (!server.IsRunning()) FSettings.Warning("the office server ended; the end of its log:\n" + server.LogTail());
    FSettings.Note("replacing " + server.Describe() + ": " + why);
    Retire(worker);
}

void TServerPool::TakeOut(TWorker& worker, const std::string& why) {
    std::chrono::seconds backOff;
    {
        const std::lock_guard lock(FQueue->Lock);
        worker.BackOff = worker.BackOff.count() == 0 ? FSettings.BackOff : std::min(worker.BackOff * 2, FSettings.BackOffLimit);
        worker.ReadyAt = TClock::now() + worker.BackOff;
        backOff = worker.BackOff;
    }
    FQueue->Changed.notify_all();
    FSettings.Note("leaving " + worker.Endpoint->Describe() + " out for " + std::to_string(backOff.count()) + " s: " + why);
}

void TServerPool::Finish(TPoolTask& task, TPoolResult result) {
    result.Took = TClock::now() - *task.Started;
    result.Waited = *task.Started - task.Submitted;
    FQueue->Finish(task, std::move(result));
}

}  // namespace kestrovane::office
