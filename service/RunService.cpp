#include "RunService.h"

#include "Conversions.h"
#include "HttpService.h"
#include "Sandbox.h"
#include "ServiceOptions.h"
#include "Usage.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>

namespace kestrovane::service {

int RunService(const std::vector<std::string>& arguments) {
    TServiceOptions options;
    try {
        options = ParseServiceCommandLine(arguments);
    } catch (const cli::EUsage& e) {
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
        TMetrics metrics;
        TConversions conversions(options, metrics);
        THttpService http(options, conversions, metrics);
        std::cerr << "kestrovane: listening on " << http.Address() << " with " << conversions.Health().size()
                  << " office server(s), " << conversions.ServersUp() << " up"
                  << (options.Jobs > 0 ? "; its own " + DescribeSandbox(SandboxSupport().Level) : "") << std::endl;
        int signal = 0;
        sigwait(&stops, &signal);
        std::cerr << "kestrovane: " << ::strsignal(signal) << ": finishing the requests in flight" << std::endl;
        http.Drain();
    } catch (const std::exception& e) {
        std::cerr << "kestrovane: " << e.what() << '\n';
        return 1;
    }
    std::cerr << "kestrovane: stopped" << std::endl;
    return 0;
}

}  // namespace kestrovane::service
