// Private office servers that stay warm between the runs of one user: a warm set, numbered
// from 0. A run that needs server K and finds none starts a keeper for it, which starts the
// server, publishes it in the user's private runtime folder, replaces it between documents
// when it wears out, and stops it once no run has converted on it for the idle time, when it
// dies, or when the runtime folder goes (the user's session ended). Later runs find it there
// and take turns on it. Only the user can read that folder or connect to the server's pipe.
// The keeper is a program of its own, kestrovane-keeper, installed with this library (see
// FindKeeperProgram), so that any program that uses the library can have warm servers.
#pragma once

#include "OfficeServer.h"
#include "PoolEndpoint.h"

#include <kestrovane/Api.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrovane::office {

struct KESTROVANE_API TWarmServerSettings {
    // The keeper program; empty: FindKeeperProgram's.
    std::string Keeper;
    std::chrono::seconds IdleLimit{300};
    TRenewal Renewal;
    long MemoryLimitMiB = 0;  // TServerPolicy's
};

struct KESTROVANE_API TWarmServerState {
    int Slot = 0;
    TServerAddress Address;
    pid_t Keeper = -1;
    pid_t Server = -1;
    TConfinement Confinement = TConfinement::None;
    std::chrono::seconds IdleLimit{0};
    // Since the last conversion on it, or since it started.
    std::chrono::seconds Idle{0};
    long long Conversions = 0;
    long ResidentMiB = 0;  // of all the office's processes
};

// The user's warm server K, when it runs and its keeper is alive.
KESTROVANE_API std::optional<TWarmServerState> FindWarmServer(int slot);
// Every one of them, by slot.
KESTROVANE_API std::vector<TWarmServerState> FindWarmServers();

// Server K, running or started now; waits for a start at most startupLimit. Never signals a
// process that is not the keeper it found.
KESTROVANE_API TWarmServerState AcquireWarmServer(int slot, const TWarmServerSettings& settings,
                                                 std::chrono::seconds startupLimit, const TNote& note);

// The memory limit in MiB that warm server K, at address, crossed, which ended it: its keeper
// says so within a few seconds. None for a server that still answers, or ended otherwise.
KESTROVANE_API std::optional<long> WarmServerCrossedMemoryLimit(int slot, const TServerAddress& address);

// Stops server K and its keeper, and waits for them; false when none ran.
KESTROVANE_API bool StopWarmServer(int slot);
// Stops every one; how many ran.
KESTROVANE_API int StopWarmServers();

// Where kestrovane-keeper is: the KESTROVANE_KEEPER environment variable when set, else the
// first that exists of ../libexec/kestrovane/kestrovane-keeper from the folder of the shared
// office library, the same from the running program's folder, the package's keeper that a
// static program built through the CMake package holds the path of, and the place it was
// configured to be installed to. Raises EKestrovane, naming the places it looked, when there
// is none.
KESTROVANE_API std::string FindKeeperProgram();

// The keeper program's whole life, for its main: its arguments as the library writes them, its
// notes on standard error. The exit status: 0, 2 for arguments not of the library's making,
// 1 for a failure.
KESTROVANE_API int RunKeeper(const std::vector<std::string>& arguments);

}  // namespace kestrovane::office
