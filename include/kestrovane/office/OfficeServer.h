// A private office server for one program run: soffice started headless, without a shell,
// with a throw-away profile, and stopped by its own process id; a watchdog process stops it and
// removes its folder when the program dies without doing so itself.
#pragma once

#include "ServerAddress.h"
#include "ServerPolicy.h"

#include <kestrovane/Api.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrovane::office {

class TServerMemoryLimit;

class KESTROVANE_API TOfficeServer {
public:
    enum class TListen {
        // A free loopback port: any local user can reach it. For tests and benchmarks.
        Loopback,
        // A named pipe with a random name: only this user can connect, and the bridge checks
        // that the server at its other end is this user's.
        PrivatePipe,
    };

    // Starts the server and waits until it accepts connections; raises EKestrovane with the
    // server's own output when it never does, or when soffice is not installed. The profile is
    // a throw-away one in the private folder, a copy of the prepared one when the policy says
    // so. A server on a loopback port cannot have a network of its own (its clients come
    // through the network).
    explicit TOfficeServer(TListen listen = TListen::Loopback,
                           std::chrono::seconds startupLimit = std::chrono::seconds{120}, TServerPolicy policy = {});
    ~TOfficeServer();
    TOfficeServer(const TOfficeServer&) = delete;
    TOfficeServer& operator=(const TOfficeServer&) = delete;

    const std::string& Host() const { return FAddress.Host; }
    int Port() const { return FAddress.Port; }
    const TServerAddress& Address() const { return FAddress; }
    pid_t ProcessId() const { return FProcessId; }
    // The group of every process of the office: the wrapper, the office itself and its helpers.
    pid_t ProcessGroup() const { return FWatchdogId; }
    // How far it is confined, which may be less than its policy asks where the system refuses.
    TConfinement Confinement() const { return FConfinement; }
    // The private folder: profile, temporary files and the server's log.
    const std::string& Directory() const { return FDirectory; }
    // False once the server process has ended.
    bool IsRunning();
    // How the server's first process ended (a wait status), once IsRunning has seen it end.
    std::optional<int> EndStatus() const { return FEndStatus; }
    // What the server prints, kept in its private folder until it is stopped.
    std::string LogFile() const { return FDirectory + "/server.log"; }
    // Its processes held more memory together than the policy's limit, and were killed for it.
    bool CrossedMemoryLimit() const;
    // The most memory its processes held together, in MiB, as far as its limit knows; 0 without one.
    long PeakMemoryMiB() const;

    // Kills the server at once (it may be stuck) and starts a fresh one, on a new port or
    // pipe with a new profile.
    void Restart();
    // Stops the server and everything it started (SIGTERM, and SIGKILL to its whole process
    // group once grace has passed); safe to call more than once.
    void Stop(std::chrono::seconds grace = std::chrono::seconds{10});
    // Stops it without waiting: its watchdog kills it and removes its folder right away, while
    // this process goes on to its end (the watchdog stays its child until then).
    void StopInBackground();

private:
    void Start();
    void StartWatchdog();
    void RemoveInstancePipe();
    void CloseWatchdogPipe();
    void ReleaseAccount();

    TListen FListen;
    std::chrono::seconds FStartupLimit;
    TServerPolicy FPolicy;
    bool FFromPreparedProfile = false;
    TConfinement FConfinement = TConfinement::None;
    TServerAddress FAddress;
    pid_t FProcessId = -1;
    std::optional<int> FEndStatus;
    pid_t FWatchdogId = -1;  // also the process group of every process of the server
    // Its writing end: closed, it tells the watchdog to end the server.
    int FWatchdogPipe = -1;
    std::string FDirectory;
    std::string FInstancePipe;  // the office's own, outside a sandbox
    // Held while the server runs: for a root caller, the claim of the server's own user id.
    int FAccountClaim = -1;
    std::unique_ptr<TServerMemoryLimit> FMemoryLimit;  // from the start to the end of the server's processes
};

}  // namespace kestrovane::office
