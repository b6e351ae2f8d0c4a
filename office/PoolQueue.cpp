#include "PoolQueue.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace kestrovane::office {

TPoolTicket::TPoolTicket(std::shared_ptr<TPoolQueue> queue, std::size_t documents)
    : FQueue(std::move(queue)), FResults(documents), FRemaining(documents) {
    for (std::size_t i = 0; i < documents; ++i) FResults[i].Document = i;
}

void TPoolTicket::Wait() {
    std::unique_lock lock(FQueue->Lock);
    FQueue->Changed.wait(lock, [this] { return FRemaining == 0; });
}

bool TPoolTicket::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(FQueue->Lock);
    return FQueue->Changed.wait_for(lock, limit, [this] { return FRemaining == 0; });
}

void TPoolTicket::Cancel() { FQueue->Cancel(*this, "the client went away before a server began the document"); }

TPoolQueue::TPoolQueue(std::optional<std::size_t> limit, TPoolFinished finished)
    : FLimit(limit), FFinished(std::move(finished)) {}

namespace {

// Enough documents for a mean that follows a change of mix within seconds.
constexpr std::size_t KRecentDocuments = 32;

}  // namespace

void TPoolQueue::BoundWait(std::chrono::duration<double> limit, std::function<std::size_t()> serversLocked) {
    const std::lock_guard lock(Lock);
    FWaitBound = limit;
    FServersLocked = std::move(serversLocked);
}

std::optional<double> TPoolQueue::ForeseenWaitLocked(std::size_t documents) const {
    if (FRecentTook.empty()) return std::nullopt;
    const double mean = std::accumulate(FRecentTook.begin(), FRecentTook.end(), 0.0) / static_cast<double>(FRecentTook.size());
    // The last of them begins once every document before it but one a server has ended.
    const std::size_t servers = std::max<std::size_t>(1, FServersLocked());
    const std::size_t before = FUnderway + FWaiting + documents;
    if (before <= servers) return 0.0;
    return static_cast<double>(before - servers) * mean / static_cast<double>(servers);
}

void TPoolQueue::Add(std::vector<TPoolTask> tasks) {
    {
        const std::lock_guard lock(Lock);
        if (FClosing) throw EKestrovane("The pool takes no more documents");
        if (FLimit && FWaiting + tasks.size() > *FLimit)
            throw EQueueFull("the queue is full (" + std::to_string(FWaiting) + " documents wait for a server)");
        if (FWaitBound)
            if (const std::optional<double> wait = ForeseenWaitLocked(tasks.size()); wait && *wait > FWaitBound->count()) {
                char text[160];
                std::snprintf(text, sizeof text, "the queue is too long: about %.1f s of waiting for a server (%zu documents wait), more than %.1f s",
                              *wait, FWaiting, FWaitBound->count());
                throw EQueueFull(text);
            }
        const TClock::time_point now = TClock::now();
        for (TPoolTask& task : tasks) {
            task.Submitted = now;
            if (!task.Ticket) ++FUnreported;
            FTasks.push_back(std::move(task));
        }
        FWaiting += tasks.size();
    }
    Changed.notify_all();
}

TPoolTask TPoolQueue::TakeLocked() {
    TPoolTask task = std::move(FTasks.front());
    FTasks.pop_front();
    if (!task.Started) {
        task.Started = TClock::now();
        --FWaiting;
    }
    ++FUnderway;
    return task;
}

void TPoolQueue::Requeue(TPoolTask task) {
    {
        const std::lock_guard lock(Lock);
        FTasks.push_front(std::move(task));
        --FUnderway;
    }
    Changed.notify_all();
}

void TPoolQueue::Finish(TPoolTask& task, TPoolResult result) {
    // What the work holds (a request's files) goes before its result is known.
    task.Work = nullptr;
    FFinished(result);
    {
        const std::lock_guard lock(Lock);
        if (FRecentTook.size() < KRecentDocuments) FRecentTook.push_back(result.Took.count());
        else FRecentTook[FRecentNext++ % KRecentDocuments] = result.Took.count();
        DeliverLocked(task, std::move(result));
        --FUnderway;
    }
    Changed.notify_all();
}

void TPoolQueue::DeliverLocked(TPoolTask& task, TPoolResult result) {
    if (!task.Ticket) {
        FDone.push_back(std::move(result));
        return;
    }
    task.Ticket->FResults[task.Document] = std::move(result);
    --task.Ticket->FRemaining;
}

void TPoolQueue::Cancel(const TPoolTicket& ticket, const std::string& why) {
    std::vector<TPoolTask> dropped;
    {
        const std::lock_guard lock(Lock);
        const auto leaving = std::stable_partition(FTasks.begin(), FTasks.end(), [&](const TPoolTask& task) {
            return task.Ticket.get() != &ticket || task.Started;
        });
        std::move(leaving, FTasks.end(), std::back_inserter(dropped));
        FTasks.erase(leaving, FTasks.end());
        FWaiting -= dropped.size();
    }
    Drop(std::move(dropped), why);
}

void TPoolQueue::Close(const std::string& why) {
    std::vector<TPoolTask> dropped;
    {
        const std::lock_guard lock(Lock);
        FClosing = true;
        for (TPoolTask& task : FTasks) {
            if (!task.Started) --FWaiting;
            if (task.Ticket)
                dropped.push_back(std::move(task));
            else
                --FUnreported;
        }
        FTasks.clear();
    }
    Changed.notify_all();
    Drop(std::move(dropped), why);
}

void TPoolQueue::Drop(std::vector<TPoolTask> tasks, const std::string& why) {
    if (tasks.empty()) return;
    std::vector<TPoolResult> results;
    for (TPoolTask& task : tasks) {
        task.Work = nullptr;
        results.push_back({task.Document, std::make_exception_ptr(EDropped(why)), {}, task.Attempts, false, {}});
        FFinished(results.back());
    }
    {
        const std::lock_guard lock(Lock);
        for (std::size_t i = 0; i < tasks.size(); ++i) DeliverLocked(tasks[i], std::move(results[i]));
    }
    Changed.notify_all();
}

std::optional<TPoolResult> TPoolQueue::Next() {
    std::unique_lock lock(Lock);
    if (FUnreported == 0) return std::nullopt;
    Changed.wait(lock, [this] { return !FDone.empty() || (FClosing && FUnderway == 0); });
    if (FDone.empty()) return std::nullopt;
    TPoolResult result = std::move(FDone.front());
    FDone.pop_front();
    --FUnreported;
    return result;
}

std::size_t TPoolQueue::Waiting() const {
    const std::lock_guard lock(Lock);
    return FWaiting;
}

bool TPoolQueue::Full() const {
    const std::lock_guard lock(Lock);
    return FLimit && FWaiting >= *FLimit;
}

}  // namespace kestrovane::office
