// The service's counters, in the Prometheus text format: requests by route and status,
// conversions by outcome and error code, their seconds and their wait in the queue, bytes in
// and out; the gauges (queue, servers, confinement) and the process's own figures are read
// when asked, the office servers' memory among them.
#pragma once

#include <kestrovane/office/ServerPool.h>
#include <kestrovane/office/ServerPolicy.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

// What only the moment of the scrape knows.
struct TGauges {
    std::size_t Queue = 0;
    int ServersUp = 0;
    int ServersBusy = 0;
    int Connections = 0;
    std::vector<office::TServerHealth> Servers;
    office::TConfinement Confinement = office::TConfinement::None;
};

class TMetrics {
public:
    void Request(const std::string& route, int status, std::uint64_t bytesIn, std::uint64_t bytesOut);
    // code: empty when it converted, else its stable code ("timeout", "unreadable-document"...).
    void Conversion(double seconds, const std::string& code);
    // From a document's submission to the start of its first attempt on a server.
    void QueueWait(double seconds);
    std::string Text(const TGauges& gauges) const;

private:
    class THistogram {
    public:
        void Observe(double seconds);
        void Write(std::ostream& text, const char* name, const char* help) const;

    private:
        static constexpr std::array<double, 12> KBuckets = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
        std::array<std::uint64_t, KBuckets.size()> FCounts{};
        std::uint64_t FCount = 0;
        double FSum = 0;
    };

    mutable std::mutex FLock;
    std::map<std::pair<std::string, int>, std::uint64_t> FRequests;
    std::map<std::string, std::uint64_t> FOutcomes;  // by code, "" converted
    THistogram FConversionSeconds;
    THistogram FQueueWait;
    std::uint64_t FBytesIn = 0;
    std::uint64_t FBytesOut = 0;
};

}  // namespace kestrovane::service
