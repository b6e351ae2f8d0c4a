#include <kestrovane/office/PoolEndpoint.h>

#include "FileTail.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrovane {

namespace {

constexpr long KKiBPerMiB = 1024;

// The process group of /proc/<pid>/stat: the fifth field, after the command name in
// parentheses, which may itself hold blanks and parentheses.
pid_t ProcessGroupOf(const std::filesystem::path& process) {
    std::ifstream file(process / "stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return -1;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    pid_t parent = 0, group = -1;
    fields >> state >> parent >> group;
    return group;
}

long ResidentKiB(const std::filesystem::path& process) {
    std::ifstream file(process / "status");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The resident memory of every process in the group, in KiB: the office runs as soffice.bin
// under a wrapper, and the wrapper's size says nothing.
long GroupResidentKiB(pid_t group) {
    long total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ProcessGroupOf(entry.path()) == group) total += ResidentKiB(entry.path());
    }
    return total;
}

}  // namespace

TOwnedEndpoint::TOwnedEndpoint(TOfficeServer::TListen listen, std::chrono::seconds startupLimit, TRenewal renewal,
                               TInterruptCleanup* cleanup, TNote note, TServerPolicy policy)
    : FListen(listen), FStartupLimit(startupLimit), FRenewal(renewal), FPolicy(policy), FCleanup(cleanup),
      FNote(std::move(note)) {}

TOwnedEndpoint::~TOwnedEndpoint() { Retire(); }

std::string TOwnedEndpoint::Describe() const {
    return FServer ? FServer->Address().Describe() : std::string("a private server not yet started");
}

void TOwnedEndpoint::Prepare() {
    if (FServer && IsRunning()) return;
    Retire();
    // Started outside the cleanup's hold, so that the pool's servers start side by side; until
    // it is registered, its watchdog stops it when the program ends.
    auto server = std::make_unique<TOfficeServer>(FListen, FStartupLimit, std::string(), FPolicy);
    if (FCleanup) FCleanup->AddServer(server.get());
    FServer = std::move(server);
    FNote("a private server for this run, " + FServer->Address().Describe() + ", its log in " + FServer->LogFile());
}

std::unique_ptr<TKestrovane> TOwnedEndpoint::Connect(std::chrono::seconds limit) {
    return kestrovane::Connect(FServer->Address(), limit);
}

bool TOwnedEndpoint::IsRunning() {
    if (!FServer) return false;
    // The cleanup may be stopping it on another thread.
    std::unique_lock<std::recursive_mutex> hold;
    if (FCleanup) hold = FCleanup->Hold();
    return FServer->IsRunning();
}

std::string TOwnedEndpoint::WornOut() {
    ++FConversions;
    const std::string conversions = std::to_string(FConversions) + (FConversions == 1 ? " conversion" : " conversions");
    if (FRenewal.AfterConversions > 0 && FConversions >= FRenewal.AfterConversions) return "after " + conversions;
    if (FRenewal.AboveMiB <= 0) return {};
    const long resident = GroupResidentKiB(FServer->ProcessGroup()) / KKiBPerMiB;
    return resident > FRenewal.AboveMiB ? "at " + std::to_string(resident) + " MB resident after " + conversions : "";
}

void TOwnedEndpoint::Retire() {
    if (!FServer) return;
    if (FCleanup) FCleanup->RemoveServer(FServer.get());
    FServer->Stop(std::chrono::seconds{0});
    FServer.reset();
    FConversions = 0;
}

std::string TOwnedEndpoint::LogTail() { return FServer ? FileTail(FServer->LogFile()) : std::string(); }

TExternalEndpoint::TExternalEndpoint(TServerAddress address, TNote onWait)
    : FAddress(std::move(address)), FOnWait(std::move(onWait)) {}

std::optional<TServerTurn> TExternalEndpoint::TakeTurn() {
    return TServerTurn::Take(FAddress, [this](const std::string&) { FOnWait(FAddress.Describe()); });
}

std::unique_ptr<TKestrovane> TExternalEndpoint::Connect(std::chrono::seconds limit) {
    return kestrovane::Connect(FAddress, limit);
}

}  // namespace kestrovane
