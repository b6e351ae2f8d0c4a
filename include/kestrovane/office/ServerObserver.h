// Told when a pool's endpoint starts and stops a private server, for a program that must reach
// its servers from elsewhere: a thread that stops them all on Ctrl-C, a list of what runs.
#pragma once

#include "OfficeServer.h"

#include <kestrovane/Api.h>

#include <mutex>

namespace kestrovane::office {

class KESTROVANE_API TServerObserver {
public:
    virtual ~TServerObserver() = default;

    // The server runs; the observer may use it, on any thread, until Stopping.
    virtual void Started(TOfficeServer& server) = 0;
    // The endpoint is about to stop and destroy the server: the observer lets go of it.
    virtual void Stopping(TOfficeServer& server) = 0;
    // Held while the endpoint asks a server it started whether it runs. An observer that stops
    // servers on another thread returns the lock it takes to do so, and the two never meet
    // halfway; the default holds nothing.
    [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> Hold() { return {}; }
};

}  // namespace kestrovane::office
