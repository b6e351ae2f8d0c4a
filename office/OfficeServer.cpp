#include <kestrovane/office/OfficeServer.h>

#include "FileTail.h"
#include "LayoutInputs.h"
#include "MemoryLimit.h"
#include "platform/Listeners.h"
#include "OfficeIdentity.h"
#include "PreparedProfile.h"
#include "ResourcePolicy.h"
#include "Sandbox.h"
#include "SharedCache.h"
#include "Spawn.h"
#include "platform/Loopback.h"
#include "platform/TemporaryFolder.h"

#include <kestrovane/Errors.h>
#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrovane::office {

namespace {

constexpr const char* KMissingOffice =
    "soffice not found: install LibreOffice (apt-get install libreoffice-writer libreoffice-calc "
    "libreoffice-impress libreoffice-draw)";

constexpr std::string_view KDirectoryPrefix = "kestrovane-office-";

// The owner's process id is part of the name, so that a later run can tell a folder that
// nobody removed (its owner and the owner's watchdog are gone) from one in use.
std::string CreatePrivateDirectory(const std::string& base) {
    std::string pattern = base + "/" + std::string(KDirectoryPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw EKestrovane(std::string("Cannot create a temporary directory: ") + std::strerror(errno));
    return pattern;
}

// The temporary folder, unless the server's user may not enter it (a root caller's private
// TMPDIR): the shared /tmp then, where the server's own folder is private all the same.
std::string ServerFolderBase(bool handedOver) {
    const std::string temporary = TemporaryDirectory();
    return handedOver && !OfficeMayEnter(temporary) ? "/tmp" : temporary;
}

void RemoveStaleDirectories(const std::string& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(KDirectoryPrefix, 0) != 0) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            !IsOfficeAccount(status.st_uid))
            continue;
        const long owner = std::strtol(name.c_str() + KDirectoryPrefix.size(), nullptr, 10);
        if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

// Found before anything starts: a sandbox would only report that it cannot run it.
void RequireOffice() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((folder + "/soffice").c_str(), X_OK) == 0) return;
    throw EKestrovane(KMissingOffice);
}

// Unguessable, so that nobody can take the pipe's path before the server does.
std::string RandomPipeName() {
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "kestrovane-%08x%08x%08x", random(), random(), random());
    return name;
}

// The office makes a pipe of its own beside ours, named after its profile, and leaves it
// behind; in a sandbox it lies in the server's private /tmp, which goes with its folder.
std::set<std::string> OfficeInstancePipes(uid_t user) {
    std::set<std::string> pipes;
    const std::string prefix = "OSL_PIPE_" + std::to_string(user) + "_SingleOfficeIPC_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) pipes.insert(entry.path().string());
    return pipes;
}

}  // namespace

TOfficeServer::TOfficeServer(TListen listen, std::chrono::seconds startupLimit, TServerPolicy policy)
    : FListen(listen), FStartupLimit(startupLimit), FPolicy(policy) {
    try {
        Start();
    } catch (const EKestrovane&) {
        Stop();
        if (!FFromPreparedProfile) throw;
        // The office may not start with a profile of an older version: it is made anew.
        DiscardPreparedProfile();
        try {
            Start();
        } catch (...) {
            Stop();
            throw;
        }
    } catch (...) {
        Stop();
        throw;
    }
}

TOfficeServer::~TOfficeServer() { Stop(); }

void TOfficeServer::Restart() {
    Stop(std::chrono::seconds{0});
    Start();
}

void TOfficeServer::Start() {
    RequireOffice();
    // A confined server never runs as root: a root caller hands it, its folder, profile and
    // log to an account of the server's own, claimed until it is stopped.
    const bool isolateNetwork = FListen == TListen::PrivatePipe && !FPolicy.AllowExternalResources;
    FConfinement = FPolicy.Confine ? SandboxSupport().Level : TConfinement::None;
    if (FConfinement == TConfinement::NetworkOnly && !isolateNetwork) FConfinement = TConfinement::None;
    TOfficeAccount account = FPolicy.Confine ? ClaimOfficeAccount(FConfinement) : TOfficeAccount{};
    FAccountClaim = account.Claim.Release();
    const bool handedOver = account.Identity.Dropped;
    const uid_t user = handedOver ? account.Identity.Uid : ::geteuid();
    const std::string base = ServerFolderBase(handedOver);
    RemoveStaleDirectories(base);
    FDirectory = CreatePrivateDirectory(base);
    if (FConfinement != TConfinement::Full) RequireReadableSharedCache(account.Identity);
    const std::string profile = FDirectory + "/profile";
    FFromPreparedProfile = FPolicy.PreparedProfile && CopyPreparedProfile(profile);
    WriteResourcePolicy(profile, FPolicy.AllowExternalResources);
    if (FConfinement == TConfinement::Full) PrepareSandboxFolder(FDirectory, account.Identity);
    WriteFontConfig(ServerFontConfig(FDirectory));
    if (handedOver) HandToOffice(FDirectory, account.Identity);

    std::string accept;
    if (FListen == TListen::Loopback) {
        FAddress = {"127.0.0.1", FreeLoopbackPort(), ""};
        accept = "--accept=socket,host=" + FAddress.Host + ",port=" + std::to_string(FAddress.Port) + ";urp;";
    } else {
        FAddress = {"", 0, RandomPipeName()};
        accept = "--accept=pipe,name=" + FAddress.Pipe + ";urp;";
    }
    if (FConfinement == TConfinement::Full) FAddress.PipeFolder = SandboxTemporaryFolder(FDirectory);
    if (handedOver) FAddress.PipeUser = user;

    // A pipe that appears while this one starts is taken for its own: servers of one program
    // seldom start unconfined at the same moment, and a pipe removed by mistake only costs the
    // office's single-instance check, which a private profile never needs.
    const std::set<std::string> pipesBefore = FConfinement == TConfinement::Full ? std::set<std::string>() : OfficeInstancePipes(user);
    TSpawn spawn;
    // The system's usual umask, whatever the caller's: the office also writes the machine's
    // shared caches (its extensions', fontconfig's) when it is the first to start, and they must
    // stay readable by every user. Its own files are private through its folder (mode 700), its
    // pipe through the socket's mode (connecting takes write permission). In the server's
    // folder: the caller's working directory may be one its user cannot enter. The shell
    // becomes the command, so the process id is the command's. It enters the server's cgroup
    // first, so that everything the office starts is inside.
    if (FPolicy.MemoryLimitMiB > 0) FMemoryLimit = std::make_unique<TServerMemoryLimit>(FPolicy.MemoryLimitMiB);
    const std::string enter = FMemoryLimit ? FMemoryLimit->EnterCommand() : "";
    spawn.Arguments = {"/bin/sh", "-c", "umask 022 && " + enter + "cd \"$0\" && exec \"$@\"", FDirectory};
    for (std::string& argument :
         ConfinedCommand(FConfinement, {FDirectory, profile, isolateNetwork, account.Identity},
                         {"soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
                          "-env:UserInstallation=" + FileUrl(profile), accept}))
        spawn.Arguments.push_back(std::move(argument));
    spawn.Log = FDirectory + "/server.log";
    // The server's own temporary files go into the private directory too, which Stop removes:
    // a stopped server leaves them behind. Its home is that directory too (a sandbox gives it
    // its /tmp), and the user's fonts come through the directory's fontconfig file.
    spawn.Environment = OfficeEnvironment();
    spawn.Environment.insert(spawn.Environment.end(), {"TMPDIR=" + FDirectory, "HOME=" + FDirectory,
                                                      "FONTCONFIG_FILE=" + ServerFontConfig(FDirectory)});
    StartWatchdog();
    // The watchdog's process group: soffice starts helpers, and Stop must reach them all.
    spawn.ProcessGroup = FWatchdogId;
    int failed = 0;
    FProcessId = Spawn(spawn, failed);
    if (failed != 0) {
        Stop();
        throw EKestrovane(std::string("Cannot start ") + spawn.Arguments.front() + ": " + std::strerror(failed));
    }
    if (FMemoryLimit) FMemoryLimit->Watch(FWatchdogId);

    const auto deadline = TClock::now() + FStartupLimit;
    while (!IsAccepting(FAddress)) {
        const bool exited = !IsRunning();
        if (exited || TClock::now() > deadline) {
            const std::string output = FileTail(LogFile());
            Stop();
            throw EKestrovane(std::string(exited ? "The office server ended before accepting connections"
                                                 : "The office server did not accept connections in time") +
                              (output.empty() ? "" : ":\n" + output));
        }
        // Finely: the caller, and often a person, waits for this start; a try is one connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (FConfinement != TConfinement::Full)
        for (const std::string& pipe : OfficeInstancePipes(user))
            if (!pipesBefore.count(pipe)) FInstancePipe = pipe;
    // Complete once the server accepts: a copy taken now starts the next server as fast as a kept one.
    if (FPolicy.PreparedProfile && !FFromPreparedProfile) KeepAsPreparedProfile(profile);
}

bool TOfficeServer::CrossedMemoryLimit() const { return FMemoryLimit && FMemoryLimit->Crossed(); }

long TOfficeServer::PeakMemoryMiB() const { return FMemoryLimit ? FMemoryLimit->PeakMiB() : 0; }

bool TOfficeServer::IsRunning() {
    if (FProcessId <= 0) return false;
    int status = 0;
    if (::waitpid(FProcessId, &status, WNOHANG) != FProcessId) return true;
    FEndStatus = status;
    // Reaped; what it started may still run, and the group still reaches it.
    FProcessId = -1;
    return false;
}

// A child of this process that leads the server's process group and waits for this process to
// end: its end of a pipe sees end-of-file once every writer is gone, which a SIGKILL of this
// process brings about too. A child of its own, out of the group, then kills the group and
// removes the private folder and pipe. The server joins the group as it is spawned, so there
// is no moment when it runs unwatched. Between fork and exec only async-signal-safe calls:
// this process may have other threads.
void TOfficeServer::StartWatchdog() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw EKestrovane(std::string("Cannot start the server's watchdog: ") + std::strerror(errno));
    TDescriptor reading(ends[0]);
    CloseWatchdogPipe();
    FWatchdogPipe = ends[1];
    std::vector<std::string> removal = {"rm", "-rf", "--", FDirectory};
    if (!FAddress.Pipe.empty()) removal.push_back(TOfficePipe{FAddress.Pipe, FAddress.PipeFolder, FAddress.PipeUser}.Path());
    std::vector<char*> argv;
    for (std::string& argument : removal) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw EKestrovane(std::string("Cannot start the server's watchdog: ") + std::strerror(errno));
    if (child == 0) {
        // A group of its own, out of the terminal's reach: a Ctrl-C is for the program, which
        // stops the server itself.
        ::setpgid(0, 0);
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        // Other threads may be starting servers too: a watchdog that kept their pipes open
        // would keep their watchdogs from ever seeing the end of this process.
        ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(ends[0]) - 1, 0);
        ::close_range(static_cast<unsigned>(ends[0]) + 1, ~0U, 0);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {}
        const pid_t group = ::getpid();
        if (::fork() == 0) {
            ::setpgid(0, 0);
            ::kill(-group, SIGKILL);
            ::execv("/bin/rm", argv.data());
        }
        ::_exit(127);
    }
    // Set here too, so that the group exists before the server is spawned into it.
    ::setpgid(child, child);
    FWatchdogId = child;
}

void TOfficeServer::CloseWatchdogPipe() {
    if (FWatchdogPipe >= 0) ::close(FWatchdogPipe);
    FWatchdogPipe = -1;
}

void TOfficeServer::StopInBackground() {
    // The watchdog sees its pipe close as when this process ends: it kills the group and
    // removes the folder and the pipe.
    CloseWatchdogPipe();
    FWatchdogId = -1;
    FProcessId = -1;
    FDirectory.clear();
    FAddress.Pipe.clear();
    RemoveInstancePipe();
    ReleaseAccount();
}

void TOfficeServer::ReleaseAccount() {
    if (FAccountClaim >= 0) ::close(FAccountClaim);
    FAccountClaim = -1;
}

void TOfficeServer::RemoveInstancePipe() {
    if (!FInstancePipe.empty()) ::unlink(FInstancePipe.c_str());
    FInstancePipe.clear();
}

void TOfficeServer::Stop(std::chrono::seconds grace) {
    const pid_t group = FWatchdogId;
    // Never a group below 2: killpg would reach init or every process.
    if (group > 1) {
        // The group lives on without its leader while the server's processes are in it.
        ::kill(FWatchdogId, SIGKILL);
        ::waitpid(FWatchdogId, nullptr, 0);
        FWatchdogId = -1;
        CloseWatchdogPipe();
        ::killpg(group, SIGTERM);
        // Until the office itself has ended: a sandbox's outer process ends at once, the office
        // closes its profile first.
        const auto deadline = TClock::now() + grace;
        while ((IsRunning() || ::killpg(group, 0) == 0) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Helpers of the server may outlive it; the group takes them along, and the directory
        // goes only once none of them can still write into it.
        ::killpg(group, SIGKILL);
        if (FProcessId > 0) ::waitpid(FProcessId, nullptr, 0);
        FProcessId = -1;
        const auto groupDeadline = TClock::now() + std::chrono::seconds(5);
        while (::killpg(group, 0) == 0 && TClock::now() < groupDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FMemoryLimit.reset();
    if (!FDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FDirectory, ignored);
        FDirectory.clear();
    }
    // A killed server leaves its pipes' files behind.
    if (!FAddress.Pipe.empty()) ::unlink(TOfficePipe{FAddress.Pipe, FAddress.PipeFolder, FAddress.PipeUser}.Path().c_str());
    RemoveInstancePipe();
    // Last: until now a process of the server may still run as its account.
    ReleaseAccount();
}

}  // namespace kestrovane::office
