// Documents spread over several office servers: a queue of documents, a worker thread per
// server with a bridge of its own for each document, one document per server at a time (a
// server converts one at a time anyway).
//
// A program that takes the results as they finish:
//   TServerPool pool(std::move(endpoints), settings);
//   pool.Submit(0, [](TKestrovane& bridge, const TPoolAttempt&) { bridge.LoadFromFile(...); ... });
//   while (const std::optional<TPoolResult> result = pool.Next()) ...
// One that waits for a set of documents, and may give up on them:
//   const std::shared_ptr<TPoolTicket> ticket = pool.Submit({work, work});
//   if (!ticket->WaitFor(limit)) ticket->Cancel();
//
// A server gets a document only when it answers a handshake within HealthLimit. A server that
// a document killed, left stuck past its time limit or left unanswering is replaced when the
// pool owns it, else left out of rotation for a back-off. A document whose server ended or
// stopped answering is tried once more, on whichever server is free, and only then reported as
// failed; one that ran out of time is not (it would again, and its client would wait twice).
// A server of the pool's own that ended by SIGKILL or SIGTERM was killed from outside (an
// out-of-memory kill, an operator's stop), not by its document, which then fails with
// ServerCrashed when its second attempt fails too. One that took its server past the server's
// memory limit is not tried again (EMemoryLimit). A server that cannot be reached does not
// fail documents that another one can take.
#pragma once

#include "PoolEndpoint.h"

#include <kestrovane/Api.h>
#include <kestrovane/Deadline.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::office {

// What the pool records of each of its servers, from what it asks of them.
struct KESTROVANE_API TServerHealth {
    std::string Server;  // Describe()
    std::string State = "starting";  // "up", "down", "starting"
    std::string Reason;  // why it is down
    int Restarts = 0;
    int Conversions = 0;
    // Of a server of the pool's own while it holds one (TPoolEndpoint::ProcessGroup).
    std::optional<pid_t> ProcessGroup;
};

// The resident memory of every process in a server's group, in bytes; 0 when none runs.
KESTROVANE_API std::uint64_t GroupResidentBytes(pid_t group);

struct TPoolResult;
using TPoolFinished = std::function<void(const TPoolResult&)>;

struct KESTROVANE_API TPoolSettings {
    // The limit of one document, from its connection to its end; 0: none.
    std::chrono::seconds DocumentLimit{120};
    // For the handshake that tells whether a server is fit for work: a live server answers at
    // once. Never more than DocumentLimit.
    std::chrono::seconds HealthLimit{10};
    // How long a server that could not be reached or failed is left out at first; it doubles
    // with each further failure, up to BackOffLimit.
    std::chrono::seconds BackOff{5};
    std::chrono::seconds BackOffLimit{120};
    // The limit of a document's wait for a server to take it, once the pool has given it one:
    // another run's turn on the server, or the end of a document that ran out of time on it.
    // None: DocumentLimit, at least 120 s, on a server of someone else's; no limit on one that
    // the pool starts or replaces, which always becomes free.
    std::optional<std::chrono::seconds> WaitLimit{};
    // Attempts of one document on servers that it broke, or that broke under it.
    int Attempts = 2;
    // At the pool's end, its own servers stop while the program goes on to its end.
    bool StopInBackground = false;
    // The most documents that wait for a server; none: no bound.
    std::optional<std::size_t> QueueLimit{};
    // A submission whose last document would wait longer than this for a server is refused at
    // once (EQueueFull) rather than left to time out: the wait foreseen from its place in the
    // queue, the mean time of the last documents, and the servers in rotation. None: no bound.
    std::optional<std::chrono::duration<double>> ExpectedWaitLimit{};
    // The constructor has every server tried (started, and a handshake), side by side, and
    // returns once each is up or down, so that Health() tells from the start.
    bool TryAtStart = false;
    // While a server has no document, it is tried this often (a handshake), so that one that
    // died or stalled while idle is seen and replaced before a document waits on it, and one
    // that comes back is up again without a document failing first. None: never.
    std::optional<std::chrono::seconds> ProbeInterval{};
    TNote Note = [](const std::string&) {};     // what the pool does and why
    TNote Warning = [](const std::string&) {};  // what a user should know: a server that ended
    // Told of every document that ends, converted, failed or dropped, before its result is given.
    TPoolFinished Finished = [](const TPoolResult&) {};
};

// What a document's work learns of its attempt.
struct KESTROVANE_API TPoolAttempt {
    std::string Server;  // Describe() of the server
    int Number = 1;      // 2 on the retry
    TDeadline Deadline;  // of this attempt, also for the work's own waits
    std::chrono::duration<double> Connecting{};  // the turn and the handshake before the work
};

// The work of one document on a connected bridge: load, export, write. Raises on failure. It
// may run twice: it must not consume what a second attempt needs.
using TPoolWork = std::function<void(TKestrovane& bridge, const TPoolAttempt& attempt)>;

struct KESTROVANE_API TPoolResult {
    std::size_t Document = 0;  // as submitted, or the place in its ticket
    std::exception_ptr Failure;  // none: converted
    std::string Server;          // where it ended
    int Attempts = 0;
    // The failure was the time limit, on a server that the pool does not replace: it may still be busy.
    bool LeftServerBusy = false;
    // From the first attempt's start to the end.
    std::chrono::duration<double> Took{};
    // The failure was no server that could take it (one that did not start or answer), not
    // the document's: trying again later may well succeed.
    bool NoServer = false;
    // In the queue: from the submission until a server first took it.
    std::chrono::duration<double> Waited{};
};

// The queue lacks room for every document of a submission: none of them was queued.
class KESTROVANE_API EQueueFull : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

// The failure of a document that left the queue before a server began it.
class KESTROVANE_API EDropped : public EKestrovane {
public:
    explicit EDropped(const std::string& message) : EKestrovane(TErrorCode::ClientGone, message) {}
};

// The failure of a document that took a server of the pool's own past its memory limit: the
// server is replaced, and the document is not tried again, for it would do the same there.
class KESTROVANE_API EMemoryLimit : public EKestrovane {
public:
    explicit EMemoryLimit(long mib)
        : EKestrovane(TErrorCode::MemoryLimit, "the document needs more than " + std::to_string(mib) + " MiB") {}
};

class TPoolQueue;  // the pool's, shared with its tickets
struct TPoolTask;

// Documents submitted together, and their results in the order submitted.
class KESTROVANE_API TPoolTicket {
public:
    TPoolTicket(std::shared_ptr<TPoolQueue> queue, std::size_t documents);

    // Until every document has ended.
    void Wait();
    // True once every document has ended, after waiting at most limit.
    bool WaitFor(std::chrono::milliseconds limit);
    // The client went away: its documents that no server has begun leave the queue now, with
    // an EDropped failure; those underway end as they would have.
    void Cancel();
    // One per document, in the order submitted: complete once Wait or WaitFor has said so.
    const std::vector<TPoolResult>& Results() const { return FResults; }

private:
    friend class TPoolQueue;
    std::shared_ptr<TPoolQueue> FQueue;
    std::vector<TPoolResult> FResults;  // under the queue's lock
    std::size_t FRemaining;
};

class KESTROVANE_API TServerPool {
public:
    // One worker per endpoint, from now on; raises EKestrovane without endpoints.
    TServerPool(std::vector<std::unique_ptr<TPoolEndpoint>> endpoints, TPoolSettings settings);
    // Waits for the documents underway, drops those not started, stops the servers it owns.
    ~TServerPool();
    TServerPool(const TServerPool&) = delete;
    TServerPool& operator=(const TServerPool&) = delete;

    // A document whose result Next() gives; EQueueFull when the queue has no room for it.
    void Submit(std::size_t document, TPoolWork work);
    // Documents whose results their ticket gives: all queued, or, when the queue lacks room for
    // every one, none (EQueueFull).
    std::shared_ptr<TPoolTicket> Submit(std::vector<TPoolWork> documents);
    // The next document given to Submit(document, work) that finished, converted or failed;
    // none once every one has been returned, or, once closed, every one underway.
    std::optional<TPoolResult> Next();
    // Takes no more documents: those not begun are never tried (nor given by Next(); a
    // ticket's are dropped), so that a program that stops does not start a server for them.
    void Close();

    // Documents submitted that no server has begun.
    std::size_t Waiting() const;
    // No room for one more document.
    bool Full() const;
    std::vector<TServerHealth> Health() const;

private:
    struct TWorker {
        std::unique_ptr<TPoolEndpoint> Endpoint;
        TServerHealth Health;
        TClock::time_point ReadyAt{};  // out of rotation until then
        std::chrono::seconds BackOff{0};
        TClock::time_point NextProbe{};  // while no server is up and nothing waits
        bool ProbeDue = false;           // the try at the pool's start
        // A document ran out of time on this server, which it does not replace: the server may
        // still be busy with it, and the next document's time starts only once it is free.
        bool MayBeBusy = false;
        // Documents that clients left open on this server (of someone else's) have been closed
        // since the last time out here.
        bool Swept = false;
        bool Busy = false;  // with a task, from its take to the next Take
        std::thread Thread;
    };
    void Work(TWorker& worker);
    // False once closing; else a task, or none when the server is to be tried without one.
    bool Take(TWorker& worker, std::optional<TPoolTask>& task);
    void Attempt(TWorker& worker, TPoolTask& task);
    // Tries the server without a document, for its health.
    void Probe(TWorker& worker);
    // A bridge to a server that answers, once it is ready, the turn on it is taken and it is
    // free; raises EServerWait when that takes longer than the wait's limit.
    std::unique_ptr<TKestrovane> Open(TWorker& worker, std::optional<TServerTurn>& turn);
    // Started when none runs, and answering a handshake: a replaceable server that does not is
    // replaced once.
    std::unique_ptr<TKestrovane> Ready(TWorker& worker);
    // The endpoint's steps whose outcome the health shows.
    void Prepare(TWorker& worker);
    std::unique_ptr<TKestrovane> Connect(TWorker& worker);
    bool AnswersHandshake(TWorker& worker);
    bool IsRunning(TWorker& worker);
    void Retire(TWorker& worker);
    void Record(TWorker& worker, const std::string& state, const std::string& reason = {});
    TDeadline WaitDeadline(const TPoolEndpoint& server) const;
    void SweepAbandoned(TWorker& worker, TKestrovane& bridge);
    // Called in a handler of the failure: the task goes back to the queue, or fails when no
    // other server can take it.
    void Unusable(TWorker& worker, TPoolTask& task, const std::string& why);
    // Why the failed attempt harmed the server, or empty when the document failed on its own;
    // killedBy: the signal, when the server was killed from outside.
    std::string Harm(TWorker& worker, bool timedOut, std::optional<std::string>& killedBy);
    void TakeOut(TWorker& worker, const std::string& why);
    // An owned server that a document broke, or that broke while idle, gives way to a fresh one.
    void Replace(TWorker& worker, const std::string& why);
    void Finish(TPoolTask& task, TPoolResult result);
    bool OtherInRotation(const TWorker& worker) const;
    // Another worker, idle and in rotation, whose server's turn is free while this one's is not.
    bool OtherServerFree(TWorker& worker);
    std::chrono::seconds HealthLimit() const;

    TPoolSettings FSettings;
    std::vector<TWorker> FWorkers;
    // Its lock guards the workers' state too.
    std::shared_ptr<TPoolQueue> FQueue;
};

}  // namespace kestrovane::office
