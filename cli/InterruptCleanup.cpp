#include "InterruptCleanup.h"

#include <algorithm>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace kestrovane::cli {

TInterruptCleanup::TInterruptCleanup() {
    sigemptyset(&FSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&FSignals, signal);
    pthread_sigmask(SIG_BLOCK, &FSignals, &FPreviousMask);
    FWatcher = std::thread([this] { Watch(); });
}

TInterruptCleanup::~TInterruptCleanup() {
    FClosing = true;
    // Wakes the watcher, which sees that the run is over.
    pthread_kill(FWatcher.native_handle(), SIGTERM);
    FWatcher.join();
    pthread_sigmask(SIG_SETMASK, &FPreviousMask, nullptr);
}

std::unique_lock<std::recursive_mutex> TInterruptCleanup::Hold() { return std::unique_lock(FLock); }

void TInterruptCleanup::Started(office::TOfficeServer& server) {
    const auto hold = Hold();
    FServers.push_back(&server);
}

void TInterruptCleanup::Stopping(office::TOfficeServer& server) {
    const auto hold = Hold();
    std::erase(FServers, &server);
}

void TInterruptCleanup::Track(const std::string& fileName) {
    const auto hold = Hold();
    FFiles.push_back(fileName);
}

void TInterruptCleanup::Forget(const std::string& fileName) {
    const auto hold = Hold();
    std::erase(FFiles, fileName);
}

void TInterruptCleanup::Watch() {
    int signal = 0;
    if (sigwait(&FSignals, &signal) != 0 || FClosing) return;
    const auto hold = Hold();
    // A private server has nothing worth a graceful shutdown, and it may be busy.
    for (office::TOfficeServer* server : FServers) server->Stop(std::chrono::seconds{0});
    for (const std::string& fileName : FFiles) ::unlink(fileName.c_str());
    // The main thread may be anywhere; nothing of it is unwound.
    std::_Exit(128 + signal);
}

}  // namespace kestrovane::cli
