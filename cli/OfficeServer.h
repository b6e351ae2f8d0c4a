// A private office server for one program run: soffice started headless, without a shell,
// on a free loopback port with a throw-away profile, and stopped by its own process id.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace kestrovane {

class TOfficeServer {
public:
    // Starts the server and waits until its port accepts connections; raises EKestrovane
    // with the server's own output when it never does, or when soffice is not installed.
    explicit TOfficeServer(std::chrono::seconds startupLimit = std::chrono::seconds{120});
    ~TOfficeServer();
    TOfficeServer(const TOfficeServer&) = delete;
    TOfficeServer& operator=(const TOfficeServer&) = delete;

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    pid_t ProcessId() const { return FProcessId; }
    // Its profile and, as its TMPDIR, its temporary files.
    const std::string& Directory() const { return FDirectory; }

    // Kills the server at once (it may be stuck) and starts a fresh one, on a new port with a
    // new profile.
    void Restart();
    // Stops the server and everything it started (SIGTERM, and SIGKILL to its whole process
    // group once grace has passed); safe to call more than once.
    void Stop(std::chrono::seconds grace = std::chrono::seconds{10});

private:
    void Start();
    std::string Output() const;

    std::chrono::seconds FStartupLimit;
    std::string FHost = "127.0.0.1";
    int FPort = 0;
    pid_t FProcessId = -1;
    std::string FDirectory;
};

// True when something accepts TCP connections at host:port right now.
bool IsListening(const std::string& host, int port);

// file:///... for a path of this machine, every byte outside the safe set escaped: how a server
// running here is told to read or write that file itself.
std::string FileUrl(const std::string& path);

}  // namespace kestrovane
