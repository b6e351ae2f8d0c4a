#include "ServerSession.h"

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

// A server that is alive answers a handshake at once, even while it converts for another client.
constexpr std::chrono::seconds KHealthLimit{10};

// Why the default port is not for this user, or empty when it is: URP has no authentication,
// so whoever runs the listener reads the documents and may act as the user's server.
std::string ForeignListener(int port) {
    const std::vector<unsigned> users = ListenerUserIds(port);
    const auto other = std::find_if(users.begin(), users.end(), [](unsigned uid) { return uid != ::geteuid(); });
    if (other == users.end()) return {};
    return "port " + std::to_string(port) + " belongs to another user (user id " + std::to_string(*other) + ")";
}

}  // namespace

TServerSession::TServerSession(const TOptions& options, TInterruptCleanup& cleanup)
    : FCleanup(cleanup),
      FTimeout(options.Timeout),
      FAddress{options.Host.value_or(KDefaultHost), options.Port.value_or(KDefaultPort), ""} {
    if (options.Host || options.Port) return;
    if (IsListening(FAddress.Host, FAddress.Port)) {
        const std::string foreign = ForeignListener(FAddress.Port);
        if (foreign.empty()) return;
        if (!options.Quiet)
            std::cerr << "kestrovane: not using " << FAddress.Describe() << ": " << foreign
                      << "; starting a private server\n";
    }
    const auto hold = FCleanup.Hold();
    try {
        FServer = std::make_unique<TOfficeServer>(TOfficeServer::TListen::PrivatePipe);
    } catch (const EKestrovane& e) {
        throw EKestrovane("No office server of this user listens on " + FAddress.Describe() +
                          " and none could be started: " + e.what());
    }
    FCleanup.SetServer(FServer.get());
}

TServerSession::~TServerSession() {
    const auto hold = FCleanup.Hold();
    FCleanup.SetServer(nullptr);
    FServer.reset();
}

const TServerAddress& TServerSession::Address() const { return FServer ? FServer->Address() : FAddress; }

void TServerSession::Prepare() {
    if (FServer && !FServer->IsRunning()) {
        const auto hold = FCleanup.Hold();
        FServer->Restart();
    }
    if (!FMayBeBusy) return;
    FMayBeBusy = false;
    try {
        Connect(Address(), FTimeout);
    } catch (const EKestrovane&) {
        // The document that follows reports the server's state itself.
    }
}

void TServerSession::Recover(bool timedOut) {
    if (!FServer) {
        FMayBeBusy = timedOut;
        return;
    }
    bool healthy = !timedOut && FServer->IsRunning();
    if (healthy) {
        // The process may be on its way out while its pipe still accepts: only a handshake tells.
        try {
            Connect(FServer->Address(), KHealthLimit);
        } catch (const EKestrovane&) {
            healthy = false;
        }
    }
    if (healthy) return;
    const auto hold = FCleanup.Hold();
    FServer->Restart();
}

}  // namespace kestrovane::cli
