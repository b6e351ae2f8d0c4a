#include "RunService.h"

#include "Conversions.h"
#include "HttpService.h"
#include "Listener.h"
#include "Sandbox.h"
#include "ServiceOptions.h"
#include "UploadFolder.h"
#include "Usage.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace kestrovane::service {

namespace {

constexpr std::chrono::seconds KStopLimit{10};

// Every request has been answered: what is left is documents that nobody waits for, and a
// server that may be starting, which cannot be cut short. Neither is waited for long: the
// servers' watchdogs stop them when this process ends, and its uploads go here.
void StopServers(std::unique_ptr<TConversions> conversions) {
    auto stopped = std::async(std::launch::async, [&conversions] { conversions.reset(); });
    if (stopped.wait_for(KStopLimit) == std::future_status::ready) return;
    SweepAbandonedUploads(::getpid());
    std::cerr << "kestrovane: stopped without waiting for the office servers to end" << std::endl;
    std::_Exit(0);
}

}  // namespace

int RunService(const std::vector<std::string>& arguments) {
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
    try {
        // Bound first: a busy port fails at once, not after the servers' start.
        TListeningSocket listening = Listen(options.ListenHost, options.ListenPort);
        TMetrics metrics;
        auto conversions = std::make_unique<TConversions>(options, metrics);
        {
            THttpService http(options, std::move(listening), *conversions, metrics);
            std::cerr << "kestrovane: listening on " << http.Address() << " with " << conversions->Health().size()
                      << " office server(s), " << conversions->ServersUp() << " up"
                      << (options.Jobs > 0 ? "; its own " + DescribeSandbox(SandboxSupport().Level) : "") << std::endl;
            int signal = 0;
            sigwait(&stops, &signal);
            std::cerr << "kestrovane: " << ::strsignal(signal) << ": finishing the requests in flight" << std::endl;
            http.Drain();
        }
        StopServers(std::move(conversions));
    } catch (const std::exception& e) {
        std::cerr << "kestrovane: " << e.what() << '\n';
        return 1;
    }
    std::cerr << "kestrovane: stopped" << std::endl;
    return 0;
}

}  // namespace kestrovane::service
