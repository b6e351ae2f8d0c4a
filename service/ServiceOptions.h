// The command line of `kestrovane serve`: where it listens, its office servers (as for
// convert), and the limits that keep one client from taking the service from the others.
#pragma once

#include <kestrovane/office/ServerAddress.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::service {

struct TServiceOptions {
    std::string ListenHost = "127.0.0.1";
    int ListenPort = 3000;
    std::vector<office::TServerAddress> Servers;  // --server, repeatable
    int Jobs = 1;                         // servers of the service's own (0 with --server, unless given)
    int RestartAfter = 500;
    long RestartAboveMiB = 1024;
    std::optional<long> MaxOfficeMemoryMiB;  // none: office::DefaultMemoryLimitMiB for Jobs servers
    std::chrono::seconds Timeout{120};    // one document on a server; 0: none
    std::uint64_t MaxUploadBytes = std::uint64_t{256} << 20;
    std::uint64_t MaxUploadsTotalBytes = std::uint64_t{2048} << 20;  // all uploads in progress together
    std::size_t MaxQueue = 64;            // documents waiting for a server, and PDF tasks for a turn
    // A request whose documents would wait longer than this for a server is refused at once; 0: no bound.
    std::chrono::duration<double> MaxQueueWait{0};
    unsigned MaxPdfTasks = 2;             // PDF tasks (PdfTaskRunner.h) at once
    std::uint64_t MaxPdfMemoryMiB = 2048;  // of one PDF task
    std::chrono::seconds PdfTimeout{120};  // of one PDF task
    unsigned MaxConnections = 0;           // 0: as many as the descriptors allow (ConnectionSlots)
    unsigned MaxClientConnections = 32;    // from one address
    std::uint64_t MinUploadRate = 8 << 10;  // bytes a second, once a body has had KUploadGrace
    std::chrono::seconds HeaderLimit{10};  // from the connection (or the last answer) to a request's headers
    std::chrono::seconds BodyLimit{300};   // from the headers to the body's end
    std::chrono::seconds DrainLimit{60};   // for requests in flight after SIGTERM
    std::optional<std::string> AuthToken;  // --auth-token-file or KESTROVANE_AUTH_TOKEN
    std::optional<std::string> BasicAuth;  // "user:password", --basic-auth-file
    std::optional<std::string> ApiKey;     // for X-Api-Key, --api-key-file
    std::vector<std::string> WebhookAllow;  // hosts that webhooks may go to; none: no webhooks
    std::chrono::seconds WebhookTimeout{30};  // one attempt of a webhook
    std::size_t MaxJobs = 64;                 // jobs held at once, running or ended
    std::chrono::seconds JobResultsKept{600};  // an ended job's result, then it is freed
    bool Help = false;
};

// The connections that the service takes at once: MaxConnections, else 512 where the limit of
// open descriptors (raised to its hard limit) leaves four for each, else 256.
unsigned ConnectionSlots(const TServiceOptions& options);

// How long a body may come slower than MinUploadRate: a client's connection may start slowly.
inline constexpr std::chrono::seconds KUploadGrace{10};

inline constexpr const char* KAuthTokenVariable = "KESTROVANE_AUTH_TOKEN";

// The variable that sets an option of serve: --max-queue as KESTROVANE_MAX_QUEUE.
std::string OptionVariable(std::string_view option);

// The arguments after "serve", and for each option that they leave out its variable; raises
// request::EUsage.
TServiceOptions ParseServiceCommandLine(const std::vector<std::string>& arguments);

std::string ServiceHelp();

}  // namespace kestrovane::service
