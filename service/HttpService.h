// The HTTP side of `kestrovane serve`, on libmicrohttpd: a thread per connection (a request
// waits for its documents on it), the answer chosen by the route table (ServiceRoutes.h),
// request bodies parsed as they arrive by the service's multipart reader into files, time
// limits on a request's headers and body and a least upload rate kept by a watch thread that
// shuts a slow client's socket, a limit of connections from one address and a share of the
// slots kept for addresses with few uploads in progress, a budget of upload
// bytes, and a drain for SIGTERM, which jobs (Jobs.h) wait for too. A request with a webhook is answered 204 once its documents
// are queued, and converted and sent on a thread of its own, which the drain waits for too.
#pragma once

#include "Answer.h"
#include "BackgroundTasks.h"
#include "Conversions.h"
#include "Jobs.h"
#include "Listener.h"
#include "Metrics.h"
#include "RefusalTally.h"
#include "RouteTable.h"
#include "ServiceOptions.h"
#include "UploadBudget.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace kestrovane::service {

class THttpService {
public:
    // Listens and answers from now on; raises EKestrovane when it cannot listen.
    // Takes over the listening socket, bound before the office servers start.
    THttpService(const TServiceOptions& options, TListeningSocket listener, TConversions& conversions, TMetrics& metrics);
    ~THttpService();
    THttpService(const THttpService&) = delete;
    THttpService& operator=(const THttpService&) = delete;

    // Where it listens, as bound: "127.0.0.1:3000", "[::1]:3000".
    const std::string& Address() const { return FAddress; }

    // No new connections, new requests refused (503) and /health down; waits for the requests
    // in flight up to the drain limit, then drops those that still wait for a server.
    void Drain();

    struct TRequest;

private:
    void ServeListenQueue(int listener);
    // How long a connection has been at its current step, for the header and body limits, and
    // what the log says of it when it ends without an answer.
    struct TConnectionClock {
        int Socket = -1;
        std::string Peer;
        enum class TStep { Headers, Body, Working } Step = TStep::Headers;
        std::chrono::steady_clock::time_point Opened;
        std::chrono::steady_clock::time_point Since;
        std::uint64_t BodyBytes = 0;  // of the current body
        int Requests = 0;
        std::string Cut;  // why the watch shut it
    };

    // The library's callbacks, which call the members below.
    struct TCallbacks;
    friend struct TCallbacks;

    bool Begin(MHD_Connection* connection, const std::string& url, const std::string& method, TRequest& request);
    // The answer before the body: the route table's, or a refusal of the request's framing or
    // size. None: the body is a form to read.
    std::optional<TAnswer> Immediate(MHD_Connection* connection, const TRoute* route, const std::string& method,
                                     TRequest& request);
    bool Receive(MHD_Connection* connection, TRequest& request, const char* data, std::size_t size);
    bool Finish(MHD_Connection* connection, TRequest& request);
    bool Send(MHD_Connection* connection, TRequest& request, const TAnswer& answer);
    // Converts the request's form and sends the outcome to its webhook, on a thread of its own;
    // the answer now: 204 once the documents are queued, or the refusal that came before.
    TAnswer InBackground(TRequest& request, const std::string& outputName);
    bool Authorized(MHD_Connection* connection) const;
    bool ClientGone(MHD_Connection* connection) const;
    void Log(const TRequest& request, const std::string& ended, const std::string& peer);
    void LogRefusalCounts(bool all);
    void Closed(const TConnectionClock& clock) const;
    void SetStep(MHD_Connection* connection, TConnectionClock::TStep step);
    // Whether a new connection from this address may take a slot: when the slots run short, the
    // last share of them is kept for addresses with few uploads in progress.
    bool Admits(const std::string& peer) const;
    // When new addresses have taken half that share, the slowest bodies of the address that holds
    // the most connections give way; called under FLock.
    void EvictSlowest(std::chrono::steady_clock::time_point now);
    void WatchClocks();
    // Why a connection is cut now, or empty.
    std::string Overdue(const TConnectionClock& clock, std::chrono::steady_clock::time_point now, bool crowded) const;
    TGauges Gauges() const;

    const TServiceOptions& FOptions;
    const unsigned FSlots;  // connections at once
    TConversions& FConversions;
    TMetrics& FMetrics;
    std::string FAddress;
    TUploadBudget FBudget;
    MHD_Daemon* FDaemon = nullptr;
    std::atomic<bool> FDraining{false};
    std::atomic<bool> FStopping{false};  // requests in flight give up
    TJobs FJobs;
    const TRouteTable FRoutes;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::map<MHD_Connection*, TConnectionClock> FClocks;
    int FInFlight = 0;  // requests, and webhooks not yet sent
    std::thread FWatch;
    TBackgroundTasks FTasks;
    TRefusalTally FRefusals;
};

}  // namespace kestrovane::service
