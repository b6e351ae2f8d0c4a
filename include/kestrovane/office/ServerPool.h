// Documents spread over several office servers: a queue of documents, a worker thread per
// server with a bridge of its own for each document, one document per server at a time (a
// server converts one at a time anyway), and the results in the order they finish.
//
//   TServerPool pool(std::move(endpoints), settings);
//   pool.Submit(0, [](TKestrovane& bridge, const TPoolAttempt&) { bridge.LoadFromFile(...); ... });
//   while (const std::optional<TPoolResult> result = pool.Next()) ...
//
// A server gets a document only when it answers a handshake within HealthLimit. A server that
// a document killed, left stuck past its time limit or left unanswering is replaced when the
// pool owns it, else left out of rotation for a back-off; that document is tried once more, on
// whichever server is free, and only then reported as failed. A server that cannot be reached
// does not fail documents that another one can take.
#pragma once

#include "PoolEndpoint.h"

#include <kestrovane/Deadline.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane {

struct TPoolSettings {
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
    TNote Note = [](const std::string&) {};     // what the pool does and why
    TNote Warning = [](const std::string&) {};  // what a user should know: a server that ended
};

// What a document's work learns of its attempt.
struct TPoolAttempt {
    std::string Server;  // Describe() of the server
    int Number = 1;      // 2 on the retry
    TDeadline Deadline;  // of this attempt, also for the work's own waits
    std::chrono::duration<double> Connecting{};  // the turn and the handshake before the work
};

// The work of one document on a connected bridge: load, export, write. Raises on failure. It
// may run twice: it must not consume what a second attempt needs.
using TPoolWork = std::function<void(TKestrovane& bridge, const TPoolAttempt& attempt)>;

struct TPoolResult {
    std::size_t Document = 0;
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
};

class TServerPool {
public:
    // One worker per endpoint, from now on; raises EKestrovane without endpoints.
    TServerPool(std::vector<std::unique_ptr<TPoolEndpoint>> endpoints, TPoolSettings settings);
    // Waits for the documents underway, drops those not started, stops the servers it owns.
    ~TServerPool();
    TServerPool(const TServerPool&) = delete;
    TServerPool& operator=(const TServerPool&) = delete;

    void Submit(std::size_t document, TPoolWork work);
    // The next document that finished, converted or failed; none once every submitted one
    // has been returned, or, once closed, every one underway.
    std::optional<TPoolResult> Next();
    // Takes no more documents: those not begun are never tried (nor reported), so that a
    // program that stops does not start a server for them.
    void Close();

private:
    struct TTask {
        std::size_t Document = 0;
        TPoolWork Work;
        int Attempts = 0;
        std::optional<TClock::time_point> Started;
    };
    struct TWorker {
        std::unique_ptr<TPoolEndpoint> Endpoint;
        TClock::time_point ReadyAt{};  // out of rotation until then
        std::chrono::seconds BackOff{0};
        // A document ran out of time on this server, which it does not replace: the server may
        // still be busy with it, and the next document's time starts only once it is free.
        bool MayBeBusy = false;
        // Documents that clients left open on this server (of someone else's) have been closed
        // since the last time out here.
        bool Swept = false;
        std::thread Thread;
    };

    void Work(TWorker& worker);
    std::optional<TTask> Take(TWorker& worker);
    void Attempt(TWorker& worker, TTask& task);
    // A bridge to a server that answers, once it is ready, the turn on it is taken and it is
    // free; raises EServerWait when that takes longer than the wait's limit.
    std::unique_ptr<TKestrovane> Open(TWorker& worker, std::optional<TServerTurn>& turn);
    TDeadline WaitDeadline(const TPoolEndpoint& server) const;
    void SweepAbandoned(TWorker& worker, TKestrovane& bridge);
    bool Retriable(const TWorker& worker, bool timedOut);
    // Called in a handler of the failure: the task goes back to the queue, or fails when no
    // other server can take it.
    void Unusable(TWorker& worker, TTask& task, const std::string& why);
    // Why the failed attempt harmed the server, or empty when the document failed on its own.
    std::string Harm(TWorker& worker, bool timedOut);
    void TakeOut(TWorker& worker, const std::string& why);
    // An owned server that a document broke, or that broke while idle, gives way to a fresh one.
    void Replace(TPoolEndpoint& server, const std::string& why);
    // Back to the queue's head, before the documents not yet begun.
    void Requeue(TTask task);
    void Finish(TTask& task, TPoolResult result);
    bool OtherInRotation(const TWorker& worker) const;
    std::chrono::seconds HealthLimit() const;

    TPoolSettings FSettings;
    std::vector<TWorker> FWorkers;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TTask> FQueue;
    std::deque<TPoolResult> FDone;
    std::size_t FUnreported = 0;
    std::size_t FUnderway = 0;  // taken by a worker, not yet finished or back in the queue
    bool FClosing = false;
};

}  // namespace kestrovane
