#include "Metrics.h"

#include "Confinement.h"
#include "ProcessStatus.h"

#include <kestrovane/Version.h>
#include <kestrovane/office/ServerPool.h>

#include <optional>
#include <sstream>

namespace kestrovane::service {

namespace {

void Family(std::ostream& text, const char* name, const char* type, const char* help) {
    text << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

// A family of one sample without labels.
template <typename TValue>
void Single(std::ostream& text, const char* name, const char* type, const char* help, const TValue& value) {
    Family(text, name, type, help);
    text << name << ' ' << value << '\n';
}

}  // namespace

void TMetrics::THistogram::Observe(double seconds) {
    for (std::size_t i = 0; i < KBuckets.size(); ++i)
        if (seconds <= KBuckets[i]) ++FCounts[i];
    ++FCount;
    FSum += seconds;
}

void TMetrics::THistogram::Write(std::ostream& text, const char* name, const char* help) const {
    Family(text, name, "histogram", help);
    for (std::size_t i = 0; i < KBuckets.size(); ++i)
        text << name << "_bucket{le=\"" << KBuckets[i] << "\"} " << FCounts[i] << '\n';
    text << name << "_bucket{le=\"+Inf\"} " << FCount << '\n'
         << name << "_sum " << FSum << '\n'
         << name << "_count " << FCount << '\n';
}

void TMetrics::Request(const std::string& route, int status, std::uint64_t bytesIn, std::uint64_t bytesOut) {
    const std::lock_guard lock(FLock);
    ++FRequests[{route, status}];
    FBytesIn += bytesIn;
    FBytesOut += bytesOut;
}

void TMetrics::Conversion(double seconds, const std::string& code) {
    const std::lock_guard lock(FLock);
    ++FOutcomes[code];
    FConversionSeconds.Observe(seconds);
}

void TMetrics::QueueWait(double seconds) {
    const std::lock_guard lock(FLock);
    FQueueWait.Observe(seconds);
}

std::string TMetrics::Text(const TGauges& gauges) const {
    const TProcessStatus process = ReadProcessStatus();
    // By the server's place in the pool, read before the lock: a walk over /proc for each.
    std::vector<std::pair<std::size_t, std::uint64_t>> serverResident;
    for (std::size_t i = 0; i < gauges.Servers.size(); ++i)
        if (const std::optional<pid_t> group = gauges.Servers[i].ProcessGroup)
            if (const std::uint64_t bytes = office::GroupResidentBytes(*group); bytes > 0) serverResident.emplace_back(i, bytes);
    const std::lock_guard lock(FLock);
    std::ostringstream text;
    Family(text, "kestrovane_http_requests_total", "counter", "Requests answered, by route and status.");
    for (const auto& [key, count] : FRequests)
        text << "kestrovane_http_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} " << count << '\n';
    Family(text, "kestrovane_conversions_total", "counter",
           "Documents that ended, by outcome (converted, failed) and the failure's error code.");
    // Present from the start, so that a rate of successes is 0 rather than absent.
    text << "kestrovane_conversions_total{outcome=\"converted\"} "
         << (FOutcomes.contains("") ? FOutcomes.at("") : 0) << '\n';
    for (const auto& [code, count] : FOutcomes)
        if (!code.empty()) text << "kestrovane_conversions_total{outcome=\"failed\",code=\"" << code << "\"} " << count << '\n';
    FConversionSeconds.Write(text, "kestrovane_conversion_seconds", "Time of a document from its submission to its end.");
    FQueueWait.Write(text, "kestrovane_queue_wait_seconds", "Time of a document in the queue until a server began it.");
    Single(text, "kestrovane_queue_length", "gauge", "Documents waiting for a server.", gauges.Queue);
    Single(text, "kestrovane_servers_up", "gauge", "Office servers that can take a document.", gauges.ServersUp);
    Single(text, "kestrovane_servers_busy", "gauge", "Office servers converting a document.", gauges.ServersBusy);
    int restarts = 0;
    for (const office::TServerHealth& server : gauges.Servers) restarts += server.Restarts;
    Single(text, "kestrovane_server_restarts_total", "counter", "Office servers replaced.", restarts);
    // The peer's names for the same two, so that its dashboards and scaling rules find them.
    Single(text, "gotenberg_libreoffice_requests_queue_size", "gauge",
           "Documents waiting for a server (kestrovane_queue_length).", gauges.Queue);
    Single(text, "gotenberg_libreoffice_restarts_count", "gauge",
           "Office servers replaced (kestrovane_server_restarts_total).", restarts);
    // By the server's place in the pool: its address changes with each replacement.
    Family(text, "kestrovane_server_conversions_total", "counter", "Documents converted, by server.");
    for (std::size_t i = 0; i < gauges.Servers.size(); ++i)
        text << "kestrovane_server_conversions_total{server=\"" << i << "\"} " << gauges.Servers[i].Conversions << '\n';
    Family(text, "kestrovane_office_server_resident_bytes", "gauge",
           "Resident memory of all the processes of each office server the service started, by server; "
           "none for a server not running or of someone else's.");
    for (const auto& [server, bytes] : serverResident)
        text << "kestrovane_office_server_resident_bytes{server=\"" << server << "\"} " << bytes << '\n';
    Family(text, "kestrovane_office_confinement", "gauge",
           "1 for the sandbox level of the office servers (full, network-only, none).");
    for (const office::TConfinement level :
         {office::TConfinement::Full, office::TConfinement::NetworkOnly, office::TConfinement::None})
        text << "kestrovane_office_confinement{level=\"" << ConfinementName(level) << "\"} "
             << (level == gauges.Confinement ? 1 : 0) << '\n';
    Single(text, "kestrovane_connections", "gauge", "Clients connected.", gauges.Connections);
    Single(text, "kestrovane_received_bytes_total", "counter", "Bytes of request bodies.", FBytesIn);
    Single(text, "kestrovane_sent_bytes_total", "counter", "Bytes of response bodies.", FBytesOut);
    Family(text, "kestrovane_build_info", "gauge", "The service's version, as a label; always 1.");
    text << "kestrovane_build_info{version=\"" KESTROVANE_VERSION "\"} 1\n";
    // The names that Prometheus's own client libraries give these, so that dashboards know them.
    Single(text, "process_resident_memory_bytes", "gauge", "Resident memory of the service's process.", process.ResidentBytes);
    Single(text, "process_virtual_memory_bytes", "gauge", "Virtual memory of the service's process.", process.VirtualBytes);
    Single(text, "process_open_fds", "gauge", "Open file descriptors.", process.OpenDescriptors);
    Single(text, "process_max_fds", "gauge", "The limit of open file descriptors.", process.DescriptorLimit);
    Single(text, "process_cpu_seconds_total", "counter", "User and system CPU time of the service's process.", process.CpuSeconds);
    Family(text, "process_start_time_seconds", "gauge", "Start of the process, in seconds since the epoch.");
    text << std::fixed << "process_start_time_seconds " << process.StartTimeSeconds << '\n';
    Single(text, "process_threads", "gauge", "Threads of the service's process.", process.Threads);
    return text.str();
}

}  // namespace kestrovane::service
