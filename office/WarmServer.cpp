#include <kestrovane/office/WarmServer.h>

#include "FileTail.h"
#include "Processes.h"
#include "RuntimeDirectory.h"
#include "Spawn.h"

#include "platform/Descriptor.h"

#include <kestrovane/Errors.h>
#include <kestrovane/office/ServerTurn.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;
using TWallClock = std::chrono::system_clock;

constexpr std::chrono::milliseconds KPollInterval{50};
// A run waits for its server's start this finely: every poll of it is a read of a small file,
// and the user waits for the first document.
constexpr std::chrono::milliseconds KStartPollInterval{5};
// Servers of the set a run may ask for; bounds the search for them.
constexpr int KMostSlots = 64;

std::string SlotFile(int slot, const char* suffix = "") {
    return UserRuntimeDirectory() + "/warm-server-" + std::to_string(slot) + suffix;
}
std::string StateFile(int slot) { return SlotFile(slot); }
// Held by the keeper while it serves: proof that the keeper named in the state is alive.
std::string KeeperLockFile(int slot) { return SlotFile(slot, ".keeper"); }
std::string KeeperLog(int slot) { return SlotFile(slot, ".log"); }
// Left by a keeper whose server crossed its memory limit: "PIPE MIB".
std::string CrossedFile(int slot) { return SlotFile(slot, ".memory-limit"); }
// A keeper looks at its server once a second.
constexpr std::chrono::seconds KCrossedWait{3};

TDescriptor OpenKeeperLock(int slot) {
    const std::string name = KeeperLockFile(slot);
    TDescriptor lock(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Handle() < 0) throw EKestrovane("Cannot open " + name + ": " + std::strerror(errno));
    return lock;
}

bool KeeperLockHeld(int slot) {
    const TDescriptor lock = OpenKeeperLock(slot);
    return ::flock(lock.Handle(), LOCK_SH | LOCK_NB) != 0;
}

struct TPublished {
    std::string Pipe;
    // Where servers of earlier versions, which name none, have theirs.
    std::string PipeFolder = "/tmp";
    long PipeUser = -1;
    TConfinement Confinement = TConfinement::None;
    TProcessIdentity Keeper;
    pid_t Server = -1;
    pid_t Group = -1;
    long long IdleLimit = 0;
    long long Started = 0;
};

void Publish(int slot, const TPublished& state) {
    const std::string fileName = StateFile(slot);
    const std::string temporary = fileName + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "pipe " << state.Pipe << "\nconfinement " << static_cast<int>(state.Confinement) << "\nkeeper "
            << state.Keeper.Id << ' ' << state.Keeper.StartTicks << "\nserver " << state.Server << "\ngroup "
            << state.Group << "\nidle " << state.IdleLimit << "\nstarted " << state.Started << "\npipe-user " << state.PipeUser
            // Last: the rest of the line, which may hold spaces.
            << "\npipe-folder " << state.PipeFolder << "\n";
        if (!out) throw EKestrovane("Cannot write " + temporary);
    }
    fs::rename(temporary, fileName);
}

std::optional<TPublished> ReadPublished(int slot) {
    std::ifstream in(StateFile(slot));
    if (!in) return std::nullopt;
    TPublished state;
    std::string key;
    int confinement = 0;
    while (in >> key) {
        if (key == "pipe") in >> state.Pipe;
        else if (key == "keeper") in >> state.Keeper.Id >> state.Keeper.StartTicks;
        else if (key == "server") in >> state.Server;
        else if (key == "group") in >> state.Group;
        else if (key == "idle") in >> state.IdleLimit;
        else if (key == "started") in >> state.Started;
        else if (key == "pipe-user") in >> state.PipeUser;
        else if (key == "confinement" && in >> confinement) state.Confinement = static_cast<TConfinement>(confinement);
        else if (key == "pipe-folder" && in.get() == ' ') std::getline(in, state.PipeFolder);
        else in.ignore(1 << 16, '\n');
    }
    if (state.Pipe.empty() || state.Keeper.Id <= 0) return std::nullopt;
    return state;
}

// The state, while the keeper that published it serves: it runs, so it holds the lock (taken
// before it publishes, kept to its end). Not one that a killed keeper left, even while the
// next keeper holds the lock and starts its own server.
std::optional<TPublished> ReadServing(int slot) {
    std::optional<TPublished> published = ReadPublished(slot);
    if (!published || !IsRunning(published->Keeper) || !KeeperLockHeld(slot)) return std::nullopt;
    return published;
}

TServerAddress AddressOf(const TPublished& published) {
    return {"", 0, published.Pipe, published.PipeFolder, published.PipeUser};
}

// "1.234 s", for the notes of a start.
std::string Seconds(TClock::duration took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(took).count());
    return text;
}

long long SecondsSinceEpoch(TWallClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// What follows the program in the keeper's command line, and its reading.
std::vector<std::string> KeeperArguments(int slot, const TWarmServerSettings& settings) {
    return {std::to_string(slot), std::to_string(settings.IdleLimit.count()),
            std::to_string(settings.Renewal.AfterConversions), std::to_string(settings.Renewal.AboveMiB),
            std::to_string(settings.MemoryLimitMiB)};
}

// Raises EKestrovane when the arguments are not those.
int ParseKeeperArguments(const std::vector<std::string>& arguments, TWarmServerSettings& settings) {
    try {
        if (arguments.size() != 5) throw std::invalid_argument("count");
        const int slot = std::stoi(arguments[0]);
        settings.IdleLimit = std::chrono::seconds(std::stoll(arguments[1]));
        settings.Renewal.AfterConversions = std::stoi(arguments[2]);
        settings.Renewal.AboveMiB = std::stol(arguments[3]);
        settings.MemoryLimitMiB = std::stol(arguments[4]);
        if (slot < 0 || slot >= KMostSlots || settings.IdleLimit.count() <= 0 || settings.MemoryLimitMiB < 0)
            throw std::out_of_range("value");
        return slot;
    } catch (const std::logic_error&) {
        throw EKestrovane("usage: kestrovane-keeper SLOT IDLE-SECONDS RESTART-AFTER RESTART-ABOVE-MB MEMORY-LIMIT-MB");
    }
}

// The keeper runs in a session of its own, out of reach of the terminal's signals, with its
// output in a log.
pid_t SpawnKeeper(int slot, const TWarmServerSettings& settings) {
    TSpawn spawn;
    spawn.Arguments = {settings.Keeper.empty() ? FindKeeperProgram() : settings.Keeper};
    for (std::string& argument : KeeperArguments(slot, settings)) spawn.Arguments.push_back(std::move(argument));
    spawn.Log = KeeperLog(slot);
    spawn.NewSession = true;
    int failed = 0;
    const pid_t keeper = Spawn(spawn, failed);
    if (failed != 0) throw EKestrovane("Cannot start the warm server's keeper: " + std::string(std::strerror(failed)));
    return keeper;
}

// A keeper that this process started, waited for once it ends, so that a program that runs on
// leaves no zombie of it behind.
void ReapInBackground(pid_t keeper) {
    std::thread([keeper] {
        int status = 0;
        while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

// The keeper's lock, once a keeper that is stopping has let go of it. False when another
// keeper serves, or starts a server, which a run will find as soon as it publishes it.
std::optional<TDescriptor> TakeKeeperLock(int slot, std::chrono::seconds limit) {
    TDescriptor lock = OpenKeeperLock(slot);
    const auto deadline = TClock::now() + limit;
    while (::flock(lock.Handle(), LOCK_EX | LOCK_NB) != 0) {
        if (ReadServing(slot) || TClock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(KPollInterval);
    }
    return lock;
}

// One start at a time among the user's warm servers: two offices that start at once on two
// cores each take as long as both one after the other, and neither converts meanwhile.
std::unique_ptr<TOfficeServer> StartServer(long memoryLimitMiB) {
    const TDescriptor startTurn(::open((UserRuntimeDirectory() + "/start.lock").c_str(),
                                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    while (startTurn.Handle() >= 0 && ::flock(startTurn.Handle(), LOCK_EX) != 0 && errno == EINTR) {}
    return std::make_unique<TOfficeServer>(TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120},
                                           TServerPolicy{.MemoryLimitMiB = memoryLimitMiB});
}

void PublishServer(int slot, const TOfficeServer& server, const TWarmServerSettings& settings,
                   TWallClock::time_point started) {
    Publish(slot, {server.Address().Pipe, server.Address().PipeFolder, server.Address().PipeUser, server.Confinement(), IdentityOf(::getpid()),
                   server.ProcessId(), server.ProcessGroup(), settings.IdleLimit.count(), SecondsSinceEpoch(started)});
}

}  // namespace

std::optional<TWarmServerState> FindWarmServer(int slot) {
    const std::optional<TPublished> published = ReadServing(slot);
    if (!published) return std::nullopt;
    TWarmServerState state;
    state.Slot = slot;
    state.Address = AddressOf(*published);
    state.Confinement = published->Confinement;
    state.Keeper = published->Keeper.Id;
    state.Server = published->Server;
    state.IdleLimit = std::chrono::seconds(published->IdleLimit);
    const TTurnRecord record = ReadTurnRecord(state.Address);
    state.Conversions = record.Conversions;
    state.ResidentMiB = published->Group > 1 ? GroupResidentMiB(published->Group) : 0;
    const auto started = TWallClock::time_point(std::chrono::seconds(published->Started));
    state.Idle = std::chrono::duration_cast<std::chrono::seconds>(TWallClock::now() -
                                                                  std::max(started, record.LastConversion));
    return state;
}

std::vector<TWarmServerState> FindWarmServers() {
    std::vector<TWarmServerState> servers;
    for (int slot = 0; slot < KMostSlots; ++slot)
        if (std::optional<TWarmServerState> server = FindWarmServer(slot)) servers.push_back(std::move(*server));
    return servers;
}

TWarmServerState AcquireWarmServer(int slot, const TWarmServerSettings& settings, std::chrono::seconds startupLimit,
                                   const TNote& note) {
    if (slot < 0 || slot >= KMostSlots)
        throw EKestrovane("A warm set has at most " + std::to_string(KMostSlots) + " servers");
    if (auto running = FindWarmServer(slot)) {
        if (IsAccepting(running->Address)) {
            note("using warm server " + std::to_string(slot) + " (pid " + std::to_string(running->Server) + ", " +
                 running->Address.Describe() + ")");
            return *running;
        }
        // Killed or dying while its keeper has not yet seen it.
        note("warm server " + std::to_string(slot) + " does not answer; replacing it");
        StopWarmServer(slot);
    }
    note("starting warm server " + std::to_string(slot) + ", which stops after " +
         std::to_string(settings.IdleLimit.count()) + " s without documents");
    const auto begun = TClock::now();
    pid_t keeper = SpawnKeeper(slot, settings);
    const auto deadline = begun + startupLimit;
    for (;;) {
        // Another run's keeper may have won the race; either one will do.
        if (auto running = FindWarmServer(slot)) {
            std::istringstream log(FileTail(KeeperLog(slot)));
            for (std::string line; std::getline(log, line);) note("warm server " + std::to_string(slot) + ": " + line);
            note("warm server " + std::to_string(slot) + " ready after " + Seconds(TClock::now() - begun));
            ReapInBackground(keeper);
            return *running;
        }
        int status = 0;
        const bool ended = ::waitpid(keeper, &status, WNOHANG) == keeper;
        const bool failed = ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (failed || TClock::now() > deadline) {
            if (!ended) {
                ::kill(keeper, SIGTERM);
                ReapInBackground(keeper);
            }
            std::string log = FileTail(KeeperLog(slot));
            while (!log.empty() && log.back() == '\n') log.pop_back();
            // The keeper's one line (its error) continues this one; an office's log goes below.
            const std::string separator = log.find('\n') == std::string::npos ? ": " : ":\n";
            throw EKestrovane(std::string(failed ? "The warm server could not start" : "The warm server did not start in time") +
                              (log.empty() ? "" : separator + log));
        }
        // It found another keeper, which has stopped since: one more is needed.
        if (ended) keeper = SpawnKeeper(slot, settings);
        std::this_thread::sleep_for(KStartPollInterval);
    }
}

std::optional<long> WarmServerCrossedMemoryLimit(int slot, const TServerAddress& address) {
    const auto deadline = TClock::now() + KCrossedWait;
    // A server that answers has not crossed it; one that does not, its keeper soon tells.
    while (!IsAccepting(address)) {
        std::ifstream in(CrossedFile(slot));
        std::string pipe;
        long mib = 0;
        if (in >> pipe >> mib && pipe == address.Pipe) return mib;
        if (TClock::now() > deadline) break;
        std::this_thread::sleep_for(KPollInterval);
    }
    return std::nullopt;
}

bool StopWarmServer(int slot) {
    const std::optional<TPublished> published = ReadServing(slot);
    if (!published) return false;
    if (!SignalSameProcess(published->Keeper, SIGTERM)) return false;
    // The keeper ends after its server; the next keeper may hold the lock by then.
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (IsRunning(published->Keeper) && TClock::now() < deadline) std::this_thread::sleep_for(KPollInterval);
    return true;
}

int StopWarmServers() {
    int stopped = 0;
    for (int slot = 0; slot < KMostSlots; ++slot) stopped += StopWarmServer(slot) ? 1 : 0;
    return stopped;
}

namespace {

// The keeper's life for server K: starts the server, publishes it, watches it, replaces it
// when it wears out, and stops it on a stop signal, its death, the idle time or the end of the
// runtime folder. Returns the exit status.
int RunWarmServerKeeper(int slot, const TWarmServerSettings& settings, const TNote& note) {
    const std::optional<TDescriptor> keeperLock = TakeKeeperLock(slot, std::chrono::seconds{120});
    if (!keeperLock) return 0;  // another keeper serves the user
    // Left by a keeper that was killed: no run may take its server for the one this starts.
    fs::remove(StateFile(slot));
    fs::remove(CrossedFile(slot));
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<TServerAddress> live;
    for (const TWarmServerState& other : FindWarmServers()) live.push_back(other.Address);
    RemoveUnusedTurnFiles(live);

    const auto begun = TClock::now();
    std::unique_ptr<TOfficeServer> server = StartServer(settings.MemoryLimitMiB);
    auto started = TWallClock::now();
    PublishServer(slot, *server, settings, started);
    note("serving " + server->Address().Describe() + ", started in " + Seconds(TClock::now() - begun));

    std::optional<TServerTurn> closing;
    long long checkedConversions = 0;
    for (;;) {
        const timespec second{1, 0};
        if (::sigtimedwait(&stopSignals, nullptr, &second) > 0) {
            note("stopped on request");
            break;
        }
        if (!server->IsRunning()) {
            if (server->CrossedMemoryLimit()) {
                std::ofstream(CrossedFile(slot)) << server->Address().Pipe << ' ' << settings.MemoryLimitMiB << '\n';
                note("the server crossed its memory limit of " + std::to_string(settings.MemoryLimitMiB) + " MiB");
            }
            note("the server ended");
            break;
        }
        // Gone with the runtime folder at the end of the user's session, or removed by hand.
        if (!fs::exists(StateFile(slot))) {
            note("the runtime folder is gone");
            break;
        }
        const TTurnRecord record = ReadTurnRecord(server->Address());
        if (TWallClock::now() - std::max(started, record.LastConversion) >= settings.IdleLimit) {
            // Idle, unless a run holds the turn right now; holding it, no run starts a document.
            if ((closing = TServerTurn::TryTake(server->Address()))) {
                note("idle for " + std::to_string(settings.IdleLimit.count()) + " s");
                break;
            }
            continue;
        }
        if (record.Conversions == checkedConversions) continue;
        checkedConversions = record.Conversions;
        const std::string due = settings.Renewal.Due(record.Conversions, server->ProcessGroup());
        if (due.empty()) continue;
        // Between documents: runs that wait for the old server's turn find the new one published
        // when they get it.
        std::optional<TServerTurn> oldTurn = TServerTurn::TryTake(server->Address());
        if (!oldTurn) {
            checkedConversions = 0;  // asked again after the document underway
            continue;
        }
        note("replacing the server " + due);
        std::unique_ptr<TOfficeServer> renewed = StartServer(settings.MemoryLimitMiB);
        started = TWallClock::now();
        PublishServer(slot, *renewed, settings, started);
        const TServerAddress oldAddress = server->Address();
        std::swap(server, renewed);
        oldTurn.reset();
        renewed.reset();
        RemoveTurnFile(oldAddress);
        checkedConversions = 0;
        note("serving " + server->Address().Describe());
    }
    if (const auto published = ReadPublished(slot); published && published->Keeper.Id == ::getpid())
        fs::remove(StateFile(slot));
    const TServerAddress address = server->Address();
    server.reset();
    RemoveTurnFile(address);
    return 0;
}

}  // namespace

int RunKeeper(const std::vector<std::string>& arguments) {
    TWarmServerSettings settings;
    int slot = 0;
    try {
        slot = ParseKeeperArguments(arguments, settings);
    } catch (const std::exception& error) {
        std::cerr << "kestrovane-keeper: " << error.what() << '\n';
        return 2;
    }
    try {
        return RunWarmServerKeeper(slot, settings, [](const std::string& note) { std::cerr << note << std::endl; });
    } catch (const std::exception& error) {
        std::cerr << "kestrovane-keeper: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace kestrovane::office
