// The service's documents on its pool of office servers: submitted by the request threads, a
// request's documents all or none (a full queue refuses at once), each request waiting for its
// own results. A request whose client went away is cancelled: its documents that no server
// has begun are dropped; those underway keep its folder until they end.
#pragma once

#include "Metrics.h"
#include "Recipe.h"
#include "ServiceOptions.h"
#include "UploadFolder.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/ServerPool.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::service {

// One document: the upload, the name it reached the service under (the office tells the type
// by its extension), and where its output goes.
struct TConversionJob {
    std::string SourcePath;
    std::string Name;
    std::string OutputPath;
    request::TConversionPlan Plan;
    std::shared_ptr<const TUploadFolder> Folder;  // of SourcePath and OutputPath
};

struct TConversionOutcome {
    std::exception_ptr Failure;  // none: converted
    std::string Server;
    int Attempts = 0;
    double Seconds = 0;
    bool NoServer = false;  // no server could take it: none started or answered
};

// The queue holds no room for a request's documents.
class EQueueFull : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

// Raised in place of a conversion whose client went away before a server began it.
class EDropped : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

// A request's documents as they end.
class TTicket {
public:
    explicit TTicket(std::size_t documents) : FOutcomes(documents), FRemaining(documents) {}

    // True once every document has ended, after waiting at most limit.
    bool WaitFor(std::chrono::milliseconds limit);
    void Cancel() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }
    const std::vector<TConversionOutcome>& Outcomes() const { return FOutcomes; }
    void Finish(std::size_t index, TConversionOutcome outcome);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TConversionOutcome> FOutcomes;
    std::size_t FRemaining;
    std::atomic<bool> FCancelled{false};
};

// What /health shows of a server.
struct TServerHealth {
    std::string Server;
    std::string State;  // "up", "down", "starting"
    std::string Reason;  // why it is down
    int Restarts = 0;
    int Conversions = 0;
};

// A stable name for why a document failed: "client-gone", else as the tool's --json names it.
std::string FailureCode(const std::exception_ptr& failure);

class TConversions {
public:
    // Starts the servers (side by side) and returns once each is up or failed to start.
    TConversions(const TServiceOptions& options, TMetrics& metrics);
    // Drops the documents not begun, waits for those underway, stops the servers.
    ~TConversions();
    TConversions(const TConversions&) = delete;
    TConversions& operator=(const TConversions&) = delete;

    // Raises EQueueFull when the queue lacks room for every job.
    std::shared_ptr<TTicket> Submit(std::vector<TConversionJob> jobs);
    // The client went away: its documents that no server has begun leave the queue now, and
    // are dropped when their turn comes.
    void Cancel(TTicket& ticket);
    bool QueueFull() const;
    // The most documents that the queue holds: a request with more can never be taken.
    std::size_t Capacity() const { return FOptions.MaxQueue; }
    std::size_t Waiting() const;
    std::vector<TServerHealth> Health() const;
    int ServersUp() const;

    struct TServerRecord;  // a server's state as its worker reports it

private:
    struct TPending {
        std::shared_ptr<TTicket> Ticket;
        std::size_t Index = 0;
        std::shared_ptr<std::atomic<bool>> Started;  // or left the queue
        bool Probe = false;
    };
    void Dispatch();
    // While no server is up, an empty document now and then has the pool try them again, so
    // that /health comes back without a client's document failing first.
    void Probe();
    void Convert(const TConversionJob& job, TKestrovane& bridge);

    const TServiceOptions& FOptions;
    TMetrics& FMetrics;
    std::vector<std::shared_ptr<TServerRecord>> FRecords;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::size_t, TPending> FPending;  // by the pool's document number
    std::size_t FNextDocument = 0;
    std::size_t FWaiting = 0;  // submitted, not yet begun by a server
    bool FStopping = false;
    std::unique_ptr<TServerPool> FPool;
    std::thread FDispatcher;
    std::thread FProbe;
};

}  // namespace kestrovane::service
