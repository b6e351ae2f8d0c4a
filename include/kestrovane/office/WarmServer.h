// A private office server that stays warm between the runs of one user: the first run that
// needs one starts a keeper process, which starts the server, publishes it in the user's
// private runtime folder and stops it once no run has converted on it for the idle time, when
// it dies, or when the runtime folder goes (the user's session ended). Later runs find it
// there and take turns on it. Only the user can read that folder or connect to the server's pipe.
#pragma once

#include "OfficeServer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrovane {

struct TWarmServerState {
    TServerAddress Address;
    pid_t Keeper = -1;
    pid_t Server = -1;
    TConfinement Confinement = TConfinement::None;
    std::chrono::seconds IdleLimit{0};
    // Since the last conversion on it, or since it started.
    std::chrono::seconds Idle{0};
    long long Conversions = 0;
};

// The user's warm server, when one runs and its keeper is alive.
std::optional<TWarmServerState> FindWarmServer();

// The running one, or a new one that stops after idleLimit without conversions: starts
// `program server run-keeper SECONDS` in a session of its own and waits until the server
// accepts, at most startupLimit.
TWarmServerState AcquireWarmServer(const std::string& program, std::chrono::seconds idleLimit,
                                   std::chrono::seconds startupLimit, const TNote& note);

// Stops the warm server and its keeper; false when none ran.
bool StopWarmServer();

// The keeper's life: starts the server (with the profile kept in the user's cache folder, made
// anew when the office cannot start with it), publishes it, watches it, and stops it on a
// stop signal, its death, the idle time or the end of the runtime folder. Returns the exit status.
int RunWarmServerKeeper(std::chrono::seconds idleLimit, const TNote& note);

}  // namespace kestrovane
