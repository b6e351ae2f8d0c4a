#include "ServerSession.h"

namespace kestrovane::cli {

TServerSession::TServerSession(const TOptions& options, TInterruptCleanup& cleanup)
    : FCleanup(cleanup), FHost(options.Host.value_or(KDefaultHost)), FPort(options.Port.value_or(KDefaultPort)) {
    if (options.Host || options.Port || IsListening(FHost, FPort)) return;
    const auto hold = FCleanup.Hold();
    try {
        FServer = std::make_unique<TOfficeServer>();
    } catch (const EKestrovane& e) {
        throw EKestrovane("No office server listens on " + FHost + ":" + std::to_string(FPort) +
                          " and none could be started: " + e.what());
    }
    FCleanup.SetServer(FServer.get());
}

TServerSession::~TServerSession() {
    const auto hold = FCleanup.Hold();
    FCleanup.SetServer(nullptr);
    FServer.reset();
}

std::string TServerSession::Host() const { return FServer ? FServer->Host() : FHost; }

int TServerSession::Port() const { return FServer ? FServer->Port() : FPort; }

void TServerSession::Recover(bool timedOut) {
    if (!FServer || (!timedOut && IsListening(FServer->Host(), FServer->Port()))) return;
    const auto hold = FCleanup.Hold();
    FServer->Restart();
}

}  // namespace kestrovane::cli
