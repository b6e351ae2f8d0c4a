// The office server of a run: the one named by --host/--port, the one on the default port when
// this user's process listens there, or else a private one that the run starts on a named pipe
// of its own, replaces when a document leaves it stuck or dead, and stops on every way out.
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

    const TServerAddress& Address() const;
    // True for the run's private server: nobody else uses it, so there are no turns to take.
    bool OwnsServer() const { return FServer != nullptr; }

    // Before a document, once it has the turn: a private server that ended is replaced, and a
    // server that a document left busy must answer a handshake first, within the limit of its
    // own, so that the wait does not count against the next document.
    void Prepare();
    // After a failed document: a private server that ran out of time on it, ended, or no
    // longer answers a handshake is replaced; any other server that ran out of time is
    // awaited by the next Prepare.
    void Recover(bool timedOut);

private:
    TInterruptCleanup& FCleanup;
    std::chrono::seconds FTimeout;
    TServerAddress FAddress;
    std::unique_ptr<TOfficeServer> FServer;
    bool FMayBeBusy = false;
};

}  // namespace kestrovane::cli
