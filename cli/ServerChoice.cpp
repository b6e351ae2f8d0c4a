#include "ServerChoice.h"

#include "platform/Listeners.h"

#include <kestrovane/office/ServerPolicy.h>
#include <kestrovane/office/WarmServer.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

constexpr std::chrono::seconds KStartupLimit{120};

// Why the default port is not for this user, or empty when it is: URP has no authentication,
// so whoever runs the listener reads the documents and may act as the user's server.
std::string ForeignListener(int port) {
    const std::vector<unsigned> users = ListenerUserIds(port);
    const auto other = std::find_if(users.begin(), users.end(), [](unsigned uid) { return uid != ::geteuid(); });
    if (other == users.end()) return {};
    return "port " + std::to_string(port) + " belongs to another user (user id " + std::to_string(*other) + ")";
}

// Said once per run, whatever --quiet says: a document could reach what the office sees.
void WarnOfWeakConfinement(office::TConfinement level) {
    static std::once_flag said;
    if (level == office::TConfinement::Full) return;
    std::call_once(said, [level] {
        std::cerr << "kestrovane: the office server "
                  << (level == office::TConfinement::None ? "runs with the network reachable and " : "")
                  << "can read the files of this machine's users that a document names: "
                  << office::SandboxSupport().Reason << '\n';
    });
}

// Said once per run with --verbose: what the servers see differs from the machine's own office.
void DescribeServers(office::TConfinement level, long memoryLimitMiB, const office::TNote& note) {
    static std::once_flag said;
    if (note)
        std::call_once(said, [&] {
            note(office::DescribeSandbox(level) + "; " + office::DescribeMemoryLimit(memoryLimitMiB));
        });
}

long OfficeMemoryMiB(const TOptions& options) {
    return options.MaxOfficeMemoryMiB.value_or(office::DefaultMemoryLimitMiB(options.Jobs.value_or(1)));
}

// One of the user's warm servers: found or started before each document, and stopped when a
// document left it stuck or dead, so that the next one starts a new one.
class TWarmEndpoint : public office::TExternalEndpoint {
public:
    TWarmEndpoint(int slot, office::TWarmServerSettings settings, std::chrono::seconds startupLimit, office::TNote note,
                  office::TNote onWait)
        : office::TExternalEndpoint({}, std::move(onWait)),
          FSlot(slot),
          FSettings(std::move(settings)),
          FStartupLimit(startupLimit),
          FNote(std::move(note)) {}

    std::string Describe() const override {
        return FAddress.Pipe.empty() ? "warm server " + std::to_string(FSlot) : FAddress.Describe();
    }
    bool Replaceable() const override { return true; }

    void Prepare() override {
        if (IsPublished() && office::IsAccepting(FAddress)) return;
        const office::TWarmServerState acquired = office::AcquireWarmServer(FSlot, FSettings, FStartupLimit, FNote);
        WarnOfWeakConfinement(acquired.Confinement);
        DescribeServers(acquired.Confinement, FSettings.MemoryLimitMiB, FNote);
        FAddress = acquired.Address;
    }

    // The keeper replaces a worn server between documents, holding its turn: once the turn is
    // ours, the server must still be the one published.
    std::optional<office::TServerTurn> TakeTurn(const TDeadline& deadline) override {
        for (;;) {
            std::optional<office::TServerTurn> turn = office::TExternalEndpoint::TakeTurn(deadline);
            if (IsPublished()) return turn;
            turn.reset();
            Prepare();
        }
    }

    std::optional<long> CrossedMemoryLimit() override {
        return FAddress.Pipe.empty() ? std::nullopt : office::WarmServerCrossedMemoryLimit(FSlot, FAddress);
    }

    void Retire() override {
        office::StopWarmServer(FSlot);
        FAddress = {};
    }

private:
    bool IsPublished() const {
        const std::optional<office::TWarmServerState> warm = office::FindWarmServer(FSlot);
        return warm && !FAddress.Pipe.empty() && warm->Address.Pipe == FAddress.Pipe;
    }

    int FSlot;
    office::TWarmServerSettings FSettings;
    std::chrono::seconds FStartupLimit;
    office::TNote FNote;
};

std::unique_ptr<office::TPoolEndpoint> OwnServer(const TOptions& options, std::chrono::seconds startupLimit,
                                         TInterruptCleanup& cleanup, const office::TNote& note) {
    const office::TConfinement level = office::SandboxSupport().Level;
    // A namespace of its own would take the network that external resources need.
    const bool allowed = options.AllowExternalResources;
    WarnOfWeakConfinement(allowed && level == office::TConfinement::NetworkOnly ? office::TConfinement::None : level);
    DescribeServers(level, OfficeMemoryMiB(options), note);
    return std::make_unique<office::TOwnedEndpoint>(
        office::TOfficeServer::TListen::PrivatePipe, startupLimit,
        office::TRenewal{options.RestartAfter, options.RestartAboveMiB}, &cleanup, note,
        office::TServerPolicy{.AllowExternalResources = options.AllowExternalResources,
                              .MemoryLimitMiB = OfficeMemoryMiB(options)});
}

}  // namespace

std::vector<std::unique_ptr<office::TPoolEndpoint>> ChooseServers(const TOptions& options, TInterruptCleanup& cleanup,
                                                          const office::TNote& note, const office::TNote& onWait) {
    std::vector<office::TServerAddress> external = options.Servers;
    if (options.Host || options.Port)
        external.push_back({options.Host.value_or(KDefaultHost), options.Port.value_or(KDefaultPort), ""});
    if (!options.Quiet)
        for (const office::TServerAddress& address : external)
            std::cerr << "kestrovane: " << office::UnconfinedServerWarning(address) << '\n';
    std::vector<std::unique_ptr<office::TPoolEndpoint>> servers;
    for (const office::TServerAddress& address : external)
        servers.push_back(std::make_unique<office::TExternalEndpoint>(address, onWait));
    const int owned = options.Jobs.value_or(external.empty() ? 1 : 0);
    // The warm servers are shared by the user's runs, and fetch nothing.
    const bool warm = options.KeepServer.count() > 0 && !options.AllowExternalResources;
    office::TWarmServerSettings settings;
    settings.IdleLimit = options.KeepServer;
    settings.Renewal = {options.RestartAfter, options.RestartAboveMiB};
    settings.MemoryLimitMiB = OfficeMemoryMiB(options);
    const std::chrono::seconds startupLimit = options.QueueTimeout.value_or(KStartupLimit);
    const auto ownServer = [&](int slot) -> std::unique_ptr<office::TPoolEndpoint> {
        if (warm) return std::make_unique<TWarmEndpoint>(slot, settings, startupLimit, note, onWait);
        return OwnServer(options, startupLimit, cleanup, note);
    };
    if (!external.empty() || owned > 1) {
        for (int slot = 0; slot < owned; ++slot) servers.push_back(ownServer(slot));
        return servers;
    }

    const office::TServerAddress standard{KDefaultHost, KDefaultPort, ""};
    if (IsListening(standard.Host, standard.Port)) {
        const std::string foreign = ForeignListener(standard.Port);
        if (foreign.empty()) {
            if (!options.Quiet) std::cerr << "kestrovane: " << office::UnconfinedServerWarning(standard) << '\n';
            servers.push_back(std::make_unique<office::TExternalEndpoint>(standard, onWait));
            return servers;
        }
        if (!options.Quiet)
            std::cerr << "kestrovane: not using " << standard.Describe() << ": " << foreign << "; using a private server\n";
    }
    servers.push_back(ownServer(0));
    // Started here, so that a run that cannot have its only server ends at once with one message.
    try {
        servers.front()->Prepare();
    } catch (const EKestrovane& e) {
        throw EKestrovane("No office server of this user listens on " + standard.Describe() +
                          " and none could be started: " + e.what());
    }
    return servers;
}

}  // namespace kestrovane::cli
