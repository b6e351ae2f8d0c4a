// The office server of a run: the one named by --host/--port, the one on the default port when
// this user's process listens there, or else a private one that only this user can reach: the
// user's warm server, kept between runs, or with --keep-server 0 one for this run alone. A
// private server that a document left stuck or dead is replaced; the run's own one is stopped
// on every way out.
#pragma once

#include "CommandLine.h"
#include "InterruptCleanup.h"
#include "OfficeServer.h"
#include "ServerTurn.h"

#include <functional>
#include <optional>

#include <memory>
#include <string>

namespace kestrovane::cli {

inline constexpr const char* KDefaultHost = "127.0.0.1";
inline constexpr int KDefaultPort = 8100;

struct TServerUse {
    std::optional<TServerTurn> Turn;
    std::unique_ptr<TKestrovane> Bridge;
};

class TServerSession {
public:
    TServerSession(const TOptions& options, TInterruptCleanup& cleanup);
    ~TServerSession();
    TServerSession(const TServerSession&) = delete;
    TServerSession& operator=(const TServerSession&) = delete;

    const TServerAddress& Address() const;
    // True for the run's own server: nobody else uses it, so there are no turns to take.
    bool OwnsServer() const { return FServer != nullptr; }

    // The server for the next document: its turn when others may use it, then a bridge. A
    // server that a document left busy must answer a handshake first, within a limit of its
    // own, so that the wait does not count against this document; a private server that ended,
    // or that fails the bridge before anything of the document has gone, is replaced (once).
    TServerUse Use(std::chrono::seconds timeLimit, const std::function<void(const std::string&)>& onWait);
    // After a failed document: a private server that ran out of time on it, ended, or no
    // longer answers a handshake is replaced; any other server that ran out of time is
    // awaited by the next AwaitReady.
    void Recover(bool timedOut);

private:
    void EnsureServer();
    void Replace();
    void AcquireWarm();

    void Note(const std::string& text) const;

    const TOptions& FOptions;
    TInterruptCleanup& FCleanup;
    TServerAddress FAddress;
    std::unique_ptr<TOfficeServer> FServer;
    bool FWarm = false;
    bool FMayBeBusy = false;
};

}  // namespace kestrovane::cli
