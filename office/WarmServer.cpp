#include <kestrovane/office/WarmServer.h>

#include "FileTail.h"
#include "RuntimeDirectory.h"
#include "Spawn.h"

#include <kestrovane/Descriptor.h>
#include <kestrovane/office/ServerTurn.h>
#include <kestrovane/Errors.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace kestrovane {

namespace {

namespace fs = std::filesystem;
using TWallClock = std::chrono::system_clock;

std::string StateFile() { return UserRuntimeDirectory() + "/warm-server"; }
// Held by the keeper for its whole life: proof that the keeper named in the state is alive.
std::string KeeperLockFile() { return UserRuntimeDirectory() + "/warm-server.keeper"; }
std::string KeeperLog() { return UserRuntimeDirectory() + "/warm-server.log"; }

// The office profile kept between warm servers, so that a new one skips its creation.
std::string KeptProfileDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (cache && *cache) base = cache;
    else if (home && *home) base = fs::path(home) / ".cache";
    else return {};
    const fs::path folder = base / "kestrovane";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return (folder / "office-profile").string();
}

TDescriptor OpenKeeperLock() {
    TDescriptor lock(::open(KeeperLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Handle() < 0) throw EKestrovane("Cannot open " + KeeperLockFile() + ": " + std::strerror(errno));
    return lock;
}

bool KeeperAlive() {
    const TDescriptor lock = OpenKeeperLock();
    return ::flock(lock.Handle(), LOCK_SH | LOCK_NB) != 0;
}

struct TPublished {
    std::string Pipe;
    // Where servers of earlier versions, which name none, have theirs.
    std::string PipeFolder = "/tmp";
    TConfinement Confinement = TConfinement::None;
    pid_t Keeper = -1;
    pid_t Server = -1;
    long long IdleLimit = 0;
    long long Started = 0;
};

void Publish(const TPublished& state) {
    const std::string fileName = StateFile();
    const std::string temporary = fileName + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "pipe " << state.Pipe << "\nconfinement " << static_cast<int>(state.Confinement) << "\nkeeper " << state.Keeper << "\nserver " << state.Server << "\nidle "
            << state.IdleLimit << "\nstarted " << state.Started
            // Last: the rest of the line, which may hold spaces.
            << "\npipe-folder " << state.PipeFolder << "\n";
        if (!out) throw EKestrovane("Cannot write " + temporary);
    }
    fs::rename(temporary, fileName);
}

std::optional<TPublished> ReadPublished() {
    std::ifstream in(StateFile());
    if (!in) return std::nullopt;
    TPublished state;
    std::string key;
    int confinement = 0;
    while (in >> key) {
        if (key == "pipe") in >> state.Pipe;
        else if (key == "keeper") in >> state.Keeper;
        else if (key == "server") in >> state.Server;
        else if (key == "idle") in >> state.IdleLimit;
        else if (key == "started") in >> state.Started;
        else if (key == "confinement" && in >> confinement) state.Confinement = static_cast<TConfinement>(confinement);
        else if (key == "pipe-folder" && in.get() == ' ') std::getline(in, state.PipeFolder);
        else in.ignore(1 << 16, '\n');
    }
    if (state.Pipe.empty() || state.Keeper <= 0) return std::nullopt;
    return state;
}

// The keeper runs in a session of its own, out of reach of the terminal's signals, with its
// output in a log.
pid_t SpawnKeeper(const std::string& program, std::chrono::seconds idleLimit) {
    TSpawn spawn;
    spawn.Arguments = {program, "server", "run-keeper", std::to_string(idleLimit.count())};
    spawn.Log = KeeperLog();
    spawn.NewSession = true;
    int failed = 0;
    const pid_t keeper = Spawn(spawn, failed);
    if (failed != 0) throw EKestrovane("Cannot start the warm server's keeper: " + std::string(std::strerror(failed)));
    return keeper;
}

}  // namespace

std::optional<TWarmServerState> FindWarmServer() {
    const std::optional<TPublished> published = ReadPublished();
    if (!published || !KeeperAlive()) return std::nullopt;
    TWarmServerState state;
    state.Address.Pipe = published->Pipe;
    state.Address.PipeFolder = published->PipeFolder;
    state.Confinement = published->Confinement;
    state.Keeper = published->Keeper;
    state.Server = published->Server;
    state.IdleLimit = std::chrono::seconds(published->IdleLimit);
    const TTurnRecord record = ReadTurnRecord(state.Address);
    state.Conversions = record.Conversions;
    const auto started = TWallClock::time_point(std::chrono::seconds(published->Started));
    state.Idle = std::chrono::duration_cast<std::chrono::seconds>(TWallClock::now() -
                                                                  std::max(started, record.LastConversion));
    return state;
}

TWarmServerState AcquireWarmServer(const std::string& program, std::chrono::seconds idleLimit,
                                   std::chrono::seconds startupLimit, const TNote& note) {
    if (auto running = FindWarmServer()) {
        if (IsAccepting(running->Address)) {
            note("using the warm server (pid " + std::to_string(running->Server) + ", " + running->Address.Describe() + ")");
            return *running;
        }
        // Killed or dying while its keeper has not yet seen it.
        note("the warm server does not answer; replacing it");
        StopWarmServer();
    }
    note("starting a warm server that stops after " + std::to_string(idleLimit.count()) + " s without documents");
    const pid_t keeper = SpawnKeeper(program, idleLimit);
    const auto deadline = TClock::now() + startupLimit;
    for (;;) {
        // Another run's keeper may have won the race; either one will do.
        if (auto running = FindWarmServer()) {
            std::istringstream log(FileTail(KeeperLog()));
            for (std::string line; std::getline(log, line);) note("warm server: " + line);
            return *running;
        }
        int status = 0;
        const bool ended = ::waitpid(keeper, &status, WNOHANG) == keeper;
        if ((ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) || TClock::now() > deadline) {
            if (!ended) ::kill(keeper, SIGTERM);
            const std::string log = FileTail(KeeperLog());
            throw EKestrovane(std::string(ended ? "The warm server could not start" : "The warm server did not start in time") +
                              (log.empty() ? "" : ":\n" + log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool StopWarmServer() {
    const std::optional<TPublished> published = ReadPublished();
    if (!published || !KeeperAlive()) return false;
    ::kill(published->Keeper, SIGTERM);
    // The keeper lets go of its lock as it ends, after the server.
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (KeeperAlive() && TClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

int RunWarmServerKeeper(std::chrono::seconds idleLimit, const TNote& note) {
    const TDescriptor keeperLock = OpenKeeperLock();
    if (::flock(keeperLock.Handle(), LOCK_EX | LOCK_NB) != 0) return 0;  // another keeper serves the user
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string profile = KeptProfileDirectory();
    std::unique_ptr<TOfficeServer> server;
    try {
        server = std::make_unique<TOfficeServer>(TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120}, profile);
    } catch (const EKestrovane& e) {
        if (profile.empty()) throw;
        note("the office did not start with the kept profile, which is made anew: " + std::string(e.what()));
        fs::remove_all(profile);
        server = std::make_unique<TOfficeServer>(TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120}, profile);
    }
    const auto started = TWallClock::now();
    Publish({server->Address().Pipe, server->Address().PipeFolder, server->Confinement(), ::getpid(), server->ProcessId(),
             idleLimit.count(),
             std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count()});
    note("serving " + server->Address().Describe());

    std::optional<TServerTurn> closing;
    for (;;) {
        const timespec second{1, 0};
        if (::sigtimedwait(&stopSignals, nullptr, &second) > 0) {
            note("stopped on request");
            break;
        }
        if (!server->IsRunning()) {
            note("the server ended");
            break;
        }
        // Gone with the runtime folder at the end of the user's session, or removed by hand.
        if (!fs::exists(StateFile())) {
            note("the runtime folder is gone");
            break;
        }
        const TTurnRecord record = ReadTurnRecord(server->Address());
        if (TWallClock::now() - std::max(started, record.LastConversion) < idleLimit) continue;
        // Idle, unless a run holds the turn right now; holding it, no run starts a document.
        if ((closing = TServerTurn::TryTake(server->Address()))) {
            note("idle for " + std::to_string(idleLimit.count()) + " s");
            break;
        }
    }
    if (const auto published = ReadPublished(); published && published->Keeper == ::getpid())
        fs::remove(StateFile());
    const TServerAddress address = server->Address();
    server.reset();
    RemoveTurnFile(address);
    return 0;
}

}  // namespace kestrovane
