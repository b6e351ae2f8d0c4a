#include <kestrovane/office/PoolEndpoint.h>

#include "FileTail.h"
#include "Processes.h"


namespace kestrovane::office {

std::string TRenewal::Due(long long conversions, pid_t group) const {
    const std::string done = std::to_string(conversions) + (conversions == 1 ? " conversion" : " conversions");
    if (AfterConversions > 0 && conversions >= AfterConversions) return "after " + done;
    if (AboveMiB <= 0) return {};
    const long resident = GroupResidentMiB(group);
    return resident > AboveMiB ? "at " + std::to_string(resident) + " MB resident after " + done : "";
}

TOwnedEndpoint::TOwnedEndpoint(TOfficeServer::TListen listen, std::chrono::seconds startupLimit, TRenewal renewal,
                               TServerObserver* observer, TNote note, TServerPolicy policy)
    : FListen(listen), FStartupLimit(startupLimit), FRenewal(renewal), FPolicy(policy), FObserver(observer),
      FNote(std::move(note)) {}

TOwnedEndpoint::~TOwnedEndpoint() { Retire(); }

std::string TOwnedEndpoint::Describe() const {
    return FServer ? FServer->Address().Describe() : std::string("a private server not yet started");
}

void TOwnedEndpoint::Prepare() {
    if (FServer && IsRunning()) return;
    if (FServer) FNote("replacing " + Describe() + ": it ended");
    Retire();
    // Started outside the observer's hold, so that the pool's servers start side by side; until
    // the observer has it, its watchdog stops it when the program ends.
    auto server = std::make_unique<TOfficeServer>(FListen, FStartupLimit, FPolicy);
    if (FObserver) FObserver->Started(*server);
    FServer = std::move(server);
    FNote("a private server for this run, " + FServer->Address().Describe() + ", its log in " + FServer->LogFile());
}

std::unique_ptr<TKestrovane> TOwnedEndpoint::Connect(std::chrono::seconds limit) {
    return office::Connect(FServer->Address(), limit);
}

bool TOwnedEndpoint::IsRunning() {
    if (!FServer) return false;
    // The observer may be stopping it on another thread.
    std::unique_lock<std::recursive_mutex> hold;
    if (FObserver) hold = FObserver->Hold();
    return FServer->IsRunning();
}

std::string TOwnedEndpoint::WornOut() { return FRenewal.Due(++FConversions, FServer->ProcessGroup()); }

void TOwnedEndpoint::Retire() {
    if (!FServer) return;
    if (FObserver) FObserver->Stopping(*FServer);
    FServer->Stop(std::chrono::seconds{0});
    FServer.reset();
    FConversions = 0;
}

void TOwnedEndpoint::RetireInBackground() {
    if (!FServer) return;
    if (FObserver) FObserver->Stopping(*FServer);
    FServer->StopInBackground();
    FServer.reset();
    FConversions = 0;
}

std::string TOwnedEndpoint::LogTail() { return FServer ? FileTail(FServer->LogFile()) : std::string(); }

std::optional<pid_t> TOwnedEndpoint::ProcessGroup() const {
    return FServer ? std::optional<pid_t>(FServer->ProcessGroup()) : std::nullopt;
}

std::optional<long> TOwnedEndpoint::CrossedMemoryLimit() {
    if (!FServer || !FServer->CrossedMemoryLimit()) return std::nullopt;
    return FPolicy.MemoryLimitMiB;
}

TExternalEndpoint::TExternalEndpoint(TServerAddress address, TNote onWait)
    : FAddress(std::move(address)), FOnWait(std::move(onWait)) {}

std::optional<TServerTurn> TExternalEndpoint::TakeTurn(const TDeadline& deadline) {
    return TServerTurn::Take(FAddress, [this](const std::string&) { FOnWait(FAddress.Describe()); }, deadline);
}

bool TExternalEndpoint::TurnFree() {
    // Not found yet (a warm server before its start): its worker finds it.
    if (FAddress.Pipe.empty() && FAddress.Port == 0) return true;
    return TServerTurn::TryTake(FAddress).has_value();
}

std::unique_ptr<TKestrovane> TExternalEndpoint::Connect(std::chrono::seconds limit) {
    return office::Connect(FAddress, limit);
}

}  // namespace kestrovane::office
