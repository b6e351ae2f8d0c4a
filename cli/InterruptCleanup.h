// Ctrl-C, SIGTERM and SIGHUP end a run cleanly. A thread of its own waits for them, stops the
// private office servers, removes the temporary files not yet renamed into place, and ends the
// process with status 128 + the signal's number. Everywhere else the signals stay blocked, so
// that no thread is cut off halfway through starting a server or creating a file. A pool's
// endpoints tell it of their servers as its observer.
#pragma once

#include <kestrovane/office/ServerObserver.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::cli {

class TInterruptCleanup : public office::TServerObserver {
public:
    // Construct before any other thread starts: threads inherit the blocked signals.
    TInterruptCleanup();
    ~TInterruptCleanup() override;
    TInterruptCleanup(const TInterruptCleanup&) = delete;
    TInterruptCleanup& operator=(const TInterruptCleanup&) = delete;

    // Hold it across a step that must not be cut in two, such as creating a file and tracking
    // it: the cleanup waits until it is released. Any thread may call these.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Hold() override;
    // The servers that a signal stops: each from Started until Stopping.
    void Started(office::TOfficeServer& server) override;
    void Stopping(office::TOfficeServer& server) override;
    void Track(const std::string& fileName);
    void Forget(const std::string& fileName);

private:
    void Watch();

    sigset_t FSignals{};
    sigset_t FPreviousMask{};
    std::recursive_mutex FLock;
    std::vector<office::TOfficeServer*> FServers;
    std::vector<std::string> FFiles;
    std::atomic<bool> FClosing{false};
    std::thread FWatcher;
};

}  // namespace kestrovane::cli
