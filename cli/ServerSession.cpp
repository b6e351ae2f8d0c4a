#include "ServerSession.h"

#include "WarmServer.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

// A server that is alive answers a handshake at once, even while it converts for another client.
constexpr std::chrono::seconds KHealthLimit{10};
constexpr std::chrono::seconds KStartupLimit{120};

// Why the default port is not for this user, or empty when it is: URP has no authentication,
// so whoever runs the listener reads the documents and may act as the user's server.
std::string ForeignListener(int port) {
    const std::vector<unsigned> users = ListenerUserIds(port);
    const auto other = std::find_if(users.begin(), users.end(), [](unsigned uid) { return uid != ::geteuid(); });
    if (other == users.end()) return {};
    return "port " + std::to_string(port) + " belongs to another user (user id " + std::to_string(*other) + ")";
}

bool AnswersHandshake(const TServerAddress& address, std::chrono::seconds limit) {
    try {
        Connect(address, limit);
        return true;
    } catch (const EKestrovane&) {
        return false;
    }
}

// The tool's own program file, which the warm server's keeper runs.
std::string OwnProgram() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw EKestrovane("Cannot find the tool's own program file");
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

TServerSession::TServerSession(const TOptions& options, TInterruptCleanup& cleanup)
    : FOptions(options),
      FCleanup(cleanup),
      FAddress{options.Host.value_or(KDefaultHost), options.Port.value_or(KDefaultPort), ""} {
    if (options.Host || options.Port) return;
    if (IsListening(FAddress.Host, FAddress.Port)) {
        const std::string foreign = ForeignListener(FAddress.Port);
        if (foreign.empty()) return;
        if (!options.Quiet)
            std::cerr << "kestrovane: not using " << FAddress.Describe() << ": " << foreign
                      << "; using a private server\n";
    }
    const std::string fallback = FAddress.Describe();
    try {
        if (options.KeepServer.count() > 0) {
            FWarm = true;
            AcquireWarm();
            return;
        }
        const auto hold = FCleanup.Hold();
        FServer = std::make_unique<TOfficeServer>(TOfficeServer::TListen::PrivatePipe, KStartupLimit);
        Note("a private server for this run, " + FServer->Address().Describe() + ", its log in " + FServer->LogFile());
    } catch (const EKestrovane& e) {
        throw EKestrovane("No office server of this user listens on " + fallback + " and none could be started: " +
                          e.what());
    }
    FCleanup.SetServer(FServer.get());
}

TServerSession::~TServerSession() {
    const auto hold = FCleanup.Hold();
    FCleanup.SetServer(nullptr);
    FServer.reset();
}

const TServerAddress& TServerSession::Address() const { return FServer ? FServer->Address() : FAddress; }

void TServerSession::Note(const std::string& text) const {
    if (FOptions.Verbose) std::cerr << "kestrovane: " << text << std::endl;
}

void TServerSession::AcquireWarm() {
    FAddress = AcquireWarmServer(OwnProgram(), FOptions.KeepServer, KStartupLimit, [this](const std::string& text) {
                   Note(text);
               }).Address;
}

void TServerSession::EnsureServer() {
    if (FServer && !FServer->IsRunning()) {
        const auto hold = FCleanup.Hold();
        FServer->Restart();
    }
    if (FWarm) {
        const std::optional<TWarmServerState> warm = FindWarmServer();
        if (!warm || warm->Address.Pipe != FAddress.Pipe || !IsAccepting(FAddress)) AcquireWarm();
    }
}

TServerUse TServerSession::Use(std::chrono::seconds timeLimit, const std::function<void(const std::string&)>& onWait) {
    for (bool retried = false;; retried = true) {
        EnsureServer();
        TServerUse use;
        if (!OwnsServer()) use.Turn = TServerTurn::Take(Address(), onWait);
        if (FMayBeBusy) {
            FMayBeBusy = false;
            // The document that follows reports the server's state itself.
            AnswersHandshake(Address(), FOptions.Timeout);
        }
        try {
            use.Bridge = Connect(Address(), timeLimit);
            return use;
        } catch (const EKestrovane&) {
            // A private server killed while idle may still have accepted the connection.
            if (retried || !(FServer || FWarm)) throw;
        }
        Replace();
    }
}

void TServerSession::Replace() {
    if (FWarm) {
        // The next EnsureServer gets a new one.
        StopWarmServer();
        return;
    }
    const auto hold = FCleanup.Hold();
    FServer->Restart();
}

void TServerSession::Recover(bool timedOut) {
    if (!FServer && !FWarm) {
        FMayBeBusy = timedOut;
        return;
    }
    if (FServer && !FServer->IsRunning() && !FOptions.Quiet)
        std::cerr << "kestrovane: the office server ended; the end of its log:\n" << FileTail(FServer->LogFile()) << std::endl;
    // Stuck or dead: the next document gets a new one.
    if (timedOut || (FServer && !FServer->IsRunning()) || !AnswersHandshake(Address(), KHealthLimit)) Replace();
}

}  // namespace kestrovane::cli
