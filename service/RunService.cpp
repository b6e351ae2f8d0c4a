#include "RunService.h"

#include "Confinement.h"
#include "Conversions.h"
#include "HttpService.h"
#include "JsonLog.h"
#include "Listener.h"
#include "PdfRoutes.h"
#include "PdfTaskRunner.h"
#include "ServiceManager.h"
#include "ServiceOptions.h"
#include "UploadFolder.h"
#include "Usage.h"

#include <kestrovane/office/ServerPolicy.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace kestrovane::service {

namespace {

constexpr std::chrono::seconds KStopLimit{10};
constexpr std::chrono::milliseconds KReadyPoll{200};

// Every request has been answered: what is left is documents that nobody waits for, and a
// server that may be starting, which cannot be cut short. Neither is waited for long: the
// servers' watchdogs stop them when this process ends, and its uploads go here.
void StopServers(std::unique_ptr<TConversions> conversions) {
    auto stopped = std::async(std::launch::async, [&conversions] { conversions.reset(); });
    if (stopped.wait_for(KStopLimit) == std::future_status::ready) return;
    SweepAbandonedUploads(::getpid());
    WriteLogLine({{"event", "stopped"}, {"message", "stopped without waiting for the office servers to end"}},
                 TLogLevel::Warning);
    std::_Exit(0);
}

// The start-up line: where it listens, its servers, and how confined they are and why not more.
nlohmann::json Started(const TServiceOptions& options, const THttpService& http, const TConversions& conversions) {
    const TServiceConfinement& confinement = conversions.Confinement();
    std::string message = "listening on " + http.Address() + " with " + std::to_string(conversions.Health().size()) +
                          " office server(s), " + std::to_string(conversions.ServersUp()) + " up";
    if (options.Jobs > 0) message += "; its own " + office::DescribeSandbox(office::SandboxSupport().Level);
    if (!confinement.Reason.empty()) message += " (" + confinement.Reason + ")";
    if (options.Jobs > 0) message += "; " + office::DescribeMemoryLimit(conversions.OfficeMemoryMiB());
    return {{"event", "listening"},
            {"address", http.Address()},
            {"servers", conversions.Health().size()},
            {"up", conversions.ServersUp()},
            {"confinement", {{"level", ConfinementName(confinement.Level)},
                             {"reason", confinement.Reason.empty() ? nlohmann::json() : nlohmann::json(confinement.Reason)}}},
            {"officeMemory", OfficeMemoryJson(conversions.OfficeMemoryMiB())},
            {"message", message}};
}

}  // namespace

int RunService(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == KPdfTaskVerb) return RunPdfTask({arguments.begin() + 1, arguments.end()});
    TServiceOptions options;
    try {
        options = ParseServiceCommandLine(arguments);
    } catch (const request::EUsage& e) {
        std::cerr << "kestrovane: " << e.what() << "\nTry 'kestrovane serve --help'.\n";
        return 2;
    }
    if (options.Help) {
        std::cout << ServiceHelp();
        return 0;
    }
    // Before any thread starts, so that every thread inherits the mask and only the wait
    // below takes the signals; a client that hangs up must not end the process either.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const TServiceManager manager;
    try {
        // Bound first: a busy port fails at once, not after the servers' start.
        TListeningSocket listening = Listen(options.ListenHost, options.ListenPort);
        TMetrics metrics;
        auto conversions = std::make_unique<TConversions>(options, metrics);
        {
            THttpService http(options, std::move(listening), *conversions, metrics);
            const nlohmann::json started = Started(options, http, *conversions);
            WriteLogLine(started, conversions->Confinement().Level == office::TConfinement::Full ? TLogLevel::Info
                                                                                                 : TLogLevel::Warning);
            // Ready for the service manager once a server can work: at once, or when the pool
            // brings one up.
            std::jthread ready([&](const std::stop_token& stop) {
                while (!stop.stop_requested() && conversions->ServersUp() == 0) std::this_thread::sleep_for(KReadyPoll);
                if (!stop.stop_requested()) manager.Notify("READY=1\nSTATUS=" + started["message"].get<std::string>());
            });
            int signal = 0;
            sigwait(&stops, &signal);
            ready.request_stop();
            manager.Notify("STOPPING=1\nSTATUS=draining");
            WriteLogLine({{"event", "draining"},
                          {"signal", ::sigabbrev_np(signal)},
                          {"message", std::string(::strsignal(signal)) + ": finishing the requests in flight"}});
            http.Drain();
        }
        StopServers(std::move(conversions));
    } catch (const std::exception& e) {
        WriteLogLine({{"event", "failed"}, {"message", e.what()}}, TLogLevel::Error);
        return 1;
    }
    WriteLogLine({{"event", "stopped"}, {"message", "stopped"}});
    return 0;
}

}  // namespace kestrovane::service
