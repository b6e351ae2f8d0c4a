// Conversions that a client starts with one request and follows with others (POST /jobs):
// each job converts on a thread of its own as /convert would, and keeps what it went through
// as a bounded list of numbered events, its state after each change, for GET /jobs/ID and its
// Server-Sent Events. The store is bounded: so many jobs at once, their uploads and results in
// the service's upload budget, an ended job's result kept for a while, then freed. A job is
// seen only with the credential that made it. Jobs live in the process's memory only.
#pragma once

#include "Answer.h"
#include "BackgroundTasks.h"
#include "Conversions.h"
#include "Form.h"
#include "UploadBudget.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::service {

struct TJobEvent {
    std::uint64_t Id = 0;
    std::string Type;  // the state's name, or "progress"
    nlohmann::json Data;
};

struct TJobLimits {
    std::size_t MaxJobs = 64;
    std::chrono::seconds ResultsKept{600};
};

class TJobs {
public:
    // Jobs convert through conversions; their bytes count in budget; stopping set, those that
    // wait give up.
    TJobs(TJobLimits limits, TConversions& conversions, TUploadBudget& budget, const std::atomic<bool>& stopping);
    ~TJobs();
    TJobs(const TJobs&) = delete;
    TJobs& operator=(const TJobs&) = delete;

    bool Full() const;
    bool Stopping() const { return FStopping; }
    // Starts converting the form's documents; the job takes over the folder and the bytes that
    // the request reserved in the budget. Returns the job's id.
    std::string Start(std::unique_ptr<TForm> form, std::shared_ptr<TUploadFolder> folder, std::uint64_t reserved,
                      std::string owner);

    // The job's state as JSON, or none for no job of this id and owner.
    std::optional<nlohmann::json> State(const std::string& id, const std::string& owner) const;
    // The answer of a done job: its outputs as /convert answers them; none for no such job,
    // and an answer with the status 409 for a job not done.
    std::optional<TAnswer> Result(const std::string& id, const std::string& owner) const;
    // Cancels the job and frees it; its final state, or none for no such job.
    std::optional<nlohmann::json> Cancel(const std::string& id, const std::string& owner);

    // The events after the one numbered after, waiting up to wait for a new one. ended: the job
    // has ended (or gone) and no more will come.
    struct TEvents {
        std::vector<TJobEvent> Events;
        bool Ended = false;
    };
    std::optional<TEvents> EventsAfter(const std::string& id, const std::string& owner, std::uint64_t after,
                                       std::chrono::milliseconds wait) const;

    // Waits up to limit for every job that converts to end.
    void WaitRunning(std::chrono::seconds limit);

private:
    struct TJob;

    std::shared_ptr<TJob> Find(const std::string& id, const std::string& owner) const;
    void Run(const std::shared_ptr<TJob>& job);
    // Called under FLock: a new event of the job's state.
    void Changed(TJob& job, const std::string& type);
    nlohmann::json StateLocked(const TJob& job) const;
    void FreeLocked(const std::string& id);
    void Sweep();

    const TJobLimits FLimits;
    TConversions& FConversions;
    TUploadBudget& FBudget;
    const std::atomic<bool>& FStopping;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::map<std::string, std::shared_ptr<TJob>> FJobs;
    std::uint64_t FSequence = 0;  // of the jobs, for their places in the queue
    bool FClosing = false;
    std::thread FSweeper;
    TBackgroundTasks FTasks;  // last: joined first
};

// 128 random bits from the system, as 32 hexadecimal digits.
std::string RandomJobId();

}  // namespace kestrovane::service
