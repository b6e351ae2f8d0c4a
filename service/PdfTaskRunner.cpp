#include "PdfTaskRunner.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrovane::service {

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds KAskInterval{100};
constexpr std::chrono::milliseconds KExitPoll{10};
// The task's process exits with it when an allocation fails: whatever C++ code asked for the
// memory, the task cannot go on, and an exception might be taken for the PDF's fault.
constexpr int KOutOfMemoryStatus = 3;
constexpr int KUsageStatus = 2;

// The task's process, killed and reaped with its owner unless it ended first.
class TTaskProcess {
public:
    explicit TTaskProcess(pid_t pid) : FPid(pid) {}
    ~TTaskProcess() {
        if (FPid > 0) Kill();
    }
    TTaskProcess(const TTaskProcess&) = delete;
    TTaskProcess& operator=(const TTaskProcess&) = delete;

    // Its wait status once it has ended.
    std::optional<int> Ended() {
        int status = 0;
        const pid_t ended = ::waitpid(FPid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) return std::nullopt;
        FPid = 0;
        if (ended < 0) throw EKestrovane("Cannot wait for the PDF task's process: " + std::string(std::strerror(errno)));
        return status;
    }

    void Kill() {
        ::kill(FPid, SIGKILL);
        while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        FPid = 0;
    }

private:
    pid_t FPid;
};

// This program again, from the file that this process runs (even one replaced since), with
// nothing of the service's: no descriptor but /dev/null, no blocked or ignored signal.
pid_t StartTask(const std::string& folder, std::uint64_t memoryMiB) {
    std::vector<std::string> arguments = {"kestrovane", "serve", KPdfTaskVerb, folder, std::to_string(memoryMiB),
                                          std::to_string(::getpid())};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int handle : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, handle, "/dev/null", handle == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t child = 0;
    const int failure = ::posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) throw EKestrovane("Cannot start the PDF task's process: " + std::string(std::strerror(failure)));
    return child;
}

TPdfTaskOutcome Outcome(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {TPdfTaskEnd::Done, true, {}};
    if (WIFEXITED(status) && WEXITSTATUS(status) == KOutOfMemoryStatus) return {TPdfTaskEnd::Memory, true, {}};
    if (WIFEXITED(status)) return {TPdfTaskEnd::Failed, true, "exit status " + std::to_string(WEXITSTATUS(status))};
    const char* signal = ::sigabbrev_np(WTERMSIG(status));
    return {TPdfTaskEnd::Failed, true, "signal " + (signal ? std::string(signal) : std::to_string(WTERMSIG(status)))};
}

}  // namespace

bool TPdfTaskRunner::Full() const {
    const std::lock_guard lock(FLock);
    return FullLocked();
}

unsigned TPdfTaskRunner::Running() const {
    const std::lock_guard lock(FLock);
    return FRunning;
}

std::size_t TPdfTaskRunner::Waiting() const {
    const std::lock_guard lock(FLock);
    return FLine.size();
}

std::optional<TPdfTaskEnd> TPdfTaskRunner::TakeTurn(const std::function<bool()>& keepWaiting) {
    std::unique_lock lock(FLock);
    if (FullLocked()) return TPdfTaskEnd::QueueFull;
    const auto place = FLine.emplace(FLine.end());
    while (FRunning >= FLimits.AtOnce || place != FLine.begin()) {
        FTurns.wait_for(lock, KAskInterval);
        lock.unlock();
        const bool keep = keepWaiting();
        lock.lock();
        if (!keep) {
            FLine.erase(place);
            FTurns.notify_all();
            return TPdfTaskEnd::Abandoned;
        }
    }
    FLine.erase(place);
    ++FRunning;
    FTurns.notify_all();
    return std::nullopt;
}

void TPdfTaskRunner::EndTurn() {
    const std::lock_guard lock(FLock);
    --FRunning;
    FTurns.notify_all();
}

TPdfTaskOutcome TPdfTaskRunner::Run(const std::string& folder, const std::function<bool()>& keepWaiting) {
    if (const std::optional<TPdfTaskEnd> refused = TakeTurn(keepWaiting)) return {*refused, false, {}};
    struct TTurn {
        TPdfTaskRunner& Runner;
        ~TTurn() { Runner.EndTurn(); }
    } turn{*this};
    if (!keepWaiting()) return {TPdfTaskEnd::Abandoned, false, {}};
    const TClock::time_point deadline = TClock::now() + FLimits.Time;
    TClock::time_point asked = TClock::now();
    TTaskProcess task(StartTask(folder, FLimits.MemoryMiB));
    for (;;) {
        if (const std::optional<int> status = task.Ended()) return Outcome(*status);
        const TClock::time_point now = TClock::now();
        if (now >= deadline) {
            task.Kill();
            return {TPdfTaskEnd::Time, true, {}};
        }
        if (now - asked >= KAskInterval) {
            asked = now;
            if (!keepWaiting()) {
                task.Kill();
                return {TPdfTaskEnd::Abandoned, true, {}};
            }
        }
        std::this_thread::sleep_for(KExitPoll);
    }
}

int RunPdfTaskProcess(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& work) {
    if (arguments.size() != 3) return KUsageStatus;
    // Ends with the service, even one killed: the thread that started it waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != arguments[2]) return KUsageStatus;
    const rlim_t memory = static_cast<rlim_t>(std::strtoull(arguments[1].c_str(), nullptr, 10)) << 20;
    const rlimit space{memory, memory};
    const rlimit noCore{0, 0};
    if (memory == 0 || ::setrlimit(RLIMIT_AS, &space) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0) return KUsageStatus;
    std::set_new_handler([] { std::_Exit(KOutOfMemoryStatus); });
    try {
        work(arguments[0]);
    } catch (const std::bad_alloc&) {
        return KOutOfMemoryStatus;
    }
    return 0;
}

}  // namespace kestrovane::service
