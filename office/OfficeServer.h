// A private office server for one program run: soffice started headless, without a shell,
// with a throw-away profile, and stopped by its own process id; a watchdog process stops it and
// removes its folder when the program dies without doing so itself.
#pragma once

#include "Descriptor.h"
#include "Sandbox.h"

#include <kestrovane/Kestrovane.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrovane {

// Notes for --verbose and warnings: what a step did and why.
using TNote = std::function<void(const std::string&)>;

// Where an office server listens: a TCP host and port, or a named pipe of this user's.
struct TServerAddress {
    std::string Host;
    int Port = 0;
    std::string Pipe;
    // Where the pipe lies: the server's /tmp.
    std::string PipeFolder = "/tmp";

    // "host:port", or "pipe NAME".
    std::string Describe() const;
};

// How a server of ours treats the documents that it is given, which may come from strangers.
struct TServerPolicy {
    // Confined (see Sandbox.h) as far as this machine allows.
    bool Confine = true;
    // A document's links to images, style sheets and data outside it are followed: the server
    // may then fetch what a document names. Files of the machine stay out of a confined
    // server's sight all the same.
    bool AllowExternalResources = false;
};

// A bridge to the server at address.
std::unique_ptr<TKestrovane> Connect(const TServerAddress& address, std::chrono::seconds timeLimit);

// True when something accepts connections at the address right now.
bool IsAccepting(const TServerAddress& address);

class TOfficeServer {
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
    // a throw-away one in the private folder, or the folder named, which is kept. A server on
    // a loopback port cannot have a network of its own (its clients come through the network).
    explicit TOfficeServer(TListen listen = TListen::Loopback,
                           std::chrono::seconds startupLimit = std::chrono::seconds{120},
                           std::string keptProfile = {}, TServerPolicy policy = {});
    ~TOfficeServer();
    TOfficeServer(const TOfficeServer&) = delete;
    TOfficeServer& operator=(const TOfficeServer&) = delete;

    const std::string& Host() const { return FAddress.Host; }
    int Port() const { return FAddress.Port; }
    const TServerAddress& Address() const { return FAddress; }
    pid_t ProcessId() const { return FProcessId; }
    // The group of every process of the office: the wrapper, the office itself and its helpers.
    pid_t ProcessGroup() const { return FOfficeGroup; }
    // How far it is confined, which may be less than its policy asks where the system refuses.
    TConfinement Confinement() const { return FConfinement; }
    // The private folder: profile, temporary files and the server's log.
    const std::string& Directory() const { return FDirectory; }
    // False once the server process has ended.
    bool IsRunning();
    // What the server prints, kept in its private folder until it is stopped.
    std::string LogFile() const { return FDirectory + "/server.log"; }

    // Kills the server at once (it may be stuck) and starts a fresh one, on a new port or
    // pipe with a new profile.
    void Restart();
    // Stops the server and everything it started (SIGTERM, and SIGKILL to its whole process
    // group once grace has passed); safe to call more than once.
    void Stop(std::chrono::seconds grace = std::chrono::seconds{10});

private:
    void Start();
    void StartWatchdog();
    std::vector<std::string> Command(const std::string& profile, int infoDescriptor) const;
    pid_t SandboxSession(const TDescriptor& info, TClock::time_point deadline);

    TListen FListen;
    std::chrono::seconds FStartupLimit;
    std::string FKeptProfile;
    TServerPolicy FPolicy;
    TConfinement FConfinement = TConfinement::None;
    TServerAddress FAddress;
    pid_t FProcessId = -1;
    pid_t FWatchdogId = -1;  // also the process group of the server's outermost process
    // The office's processes: the watchdog's group, or the session of a Full sandbox.
    pid_t FOfficeGroup = -1;
    TDescriptor FWatchdogPipe;
    std::string FDirectory;
};

// True when something accepts TCP connections at host:port right now.
bool IsListening(const std::string& host, int port);

// The end of a log: its last 2,000 bytes, or all of it when shorter; empty when it cannot be read.
std::string FileTail(const std::string& fileName);

// The user ids of the sockets that listen on TCP port `port` of this machine, IPv4 and IPv6,
// as the system lists them (/proc/net/tcp and tcp6); empty when none does.
std::vector<unsigned> ListenerUserIds(int port);

}  // namespace kestrovane
