// The documents of a pool that wait for a server, and where each result goes: to the ticket
// that it came with, or to the pool's Next(). Its lock guards the pool's workers too.
#pragma once

#include <kestrovane/office/ServerPool.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrovane::office {

struct TPoolTask {
    std::size_t Document = 0;
    TPoolWork Work;
    int Attempts = 0;
    TClock::time_point Submitted{};             // when it joined the queue
    // How a server under it was killed from outside ("SIGKILL"), on any attempt.
    std::optional<std::string> KilledBy;
    std::optional<TClock::time_point> Started;  // when a server first took it
    std::shared_ptr<TPoolTicket> Ticket;        // none: Next() gives the result
};

class TPoolQueue {
public:
    TPoolQueue(std::optional<std::size_t> limit, TPoolFinished finished);
    // Refuses a submission whose last document would wait longer than limit: the documents
    // underway and queued before it that must end first, times the mean time of the last
    // documents, over serversLocked() (asked with Lock held).
    void BoundWait(std::chrono::duration<double> limit, std::function<std::size_t()> serversLocked);

    // All or none: raises EQueueFull when the documents not begun would be more than the limit,
    // or would wait longer than the bound.
    void Add(std::vector<TPoolTask> tasks);
    // The first task, now begun; with Lock held and a task queued.
    TPoolTask TakeLocked();
    // Back to the head, before the documents not yet begun.
    void Requeue(TPoolTask task);
    // The result of a task that a worker took.
    void Finish(TPoolTask& task, TPoolResult result);
    // The documents of ticket that no server has begun leave, each with EDropped(why).
    void Cancel(const TPoolTicket& ticket, const std::string& why);
    // Every document leaves; a ticket's with EDropped(why).
    void Close(const std::string& why);
    std::optional<TPoolResult> Next();
    std::size_t Waiting() const;
    bool Full() const;
    // With Lock held.
    bool EmptyLocked() const { return FTasks.empty(); }
    bool ClosingLocked() const { return FClosing; }

    mutable std::mutex Lock;
    std::condition_variable Changed;

private:
    // Lock held: Finished is told outside it.
    void DeliverLocked(TPoolTask& task, TPoolResult result);
    void Drop(std::vector<TPoolTask> tasks, const std::string& why);

    // With Lock held: the wait of a submission of documents, foreseen; none before any has ended.
    std::optional<double> ForeseenWaitLocked(std::size_t documents) const;

    std::optional<std::size_t> FLimit;
    TPoolFinished FFinished;
    std::optional<std::chrono::duration<double>> FWaitBound;
    std::function<std::size_t()> FServersLocked;
    // The times of the last documents that servers took, oldest first overwritten.
    std::vector<double> FRecentTook;
    std::size_t FRecentNext = 0;
    std::deque<TPoolTask> FTasks;
    std::deque<TPoolResult> FDone;
    std::size_t FWaiting = 0;     // queued, never begun
    std::size_t FUnreported = 0;  // for Next()
    std::size_t FUnderway = 0;    // taken by a worker, not yet finished or back in the queue
    bool FClosing = false;
};

}  // namespace kestrovane::office
