// The office server of a run: the one named by --host/--port, the one on the default port
// when something listens there, or else a private one that the run starts on loopback,
// replaces when a document leaves it stuck or dead, and stops on every way out.
#pragma once

#include "CommandLine.h"
#include "InterruptCleanup.h"
#include "OfficeServer.h"

#include <memory>
#include <string>

namespace kestrovane::cli {

inline constexpr const char* KDefaultHost = "127.0.0.1";
inline constexpr int KDefaultPort = 8100;

class TServerSession {
public:
    TServerSession(const TOptions& options, TInterruptCleanup& cleanup);
    ~TServerSession();
    TServerSession(const TServerSession&) = delete;
    TServerSession& operator=(const TServerSession&) = delete;

    std::string Host() const;
    int Port() const;

    // After a failed document: a private server that ran out of time on it, or that no longer
    // accepts connections, is replaced by a fresh one before the next document.
    void Recover(bool timedOut);

private:
    TInterruptCleanup& FCleanup;
    std::string FHost;
    int FPort;
    std::unique_ptr<TOfficeServer> FServer;
};

}  // namespace kestrovane::cli
