#include "MemoryLimit.h"

#include "Processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// Fast enough that a document that swells at a gigabyte a second overshoots by a tenth of one.
constexpr std::chrono::milliseconds KSample{50};
// New processes of a server (its helpers) are few and seldom: looked for less often.
constexpr std::chrono::milliseconds KMembersAgain{500};

constexpr std::string_view KCgroupPrefix = "kestrovane-";

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool HasWord(const std::string& words, const std::string& word) {
    std::istringstream in(words);
    for (std::string each; in >> each;)
        if (each == word) return true;
    return false;
}

// The value of a "key value" line of a cgroup's file, 0 when it has none.
long long KeyedValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string name; in >> name;) {
        long long value = 0;
        in >> value;
        if (name == key) return value;
    }
    return 0;
}

// Where the unified hierarchy is mounted: /sys/fs/cgroup, or /sys/fs/cgroup/unified in hybrid mode.
std::string UnifiedMount() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, separator));
        std::string skipped, point;
        for (int field = 0; field < 4; ++field) fields >> skipped;
        fields >> point;
        return point;
    }
    return {};
}

// This process's cgroup on the unified hierarchy ("0::/path").
std::string OwnCgroup() {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return {};
}

// Cgroups of servers whose program ended without removing them.
void RemoveStaleCgroups(const fs::path& parent) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(KCgroupPrefix, 0) != 0 || !entry.is_directory(error)) continue;
        const long owner = std::strtol(name.c_str() + KCgroupPrefix.size(), nullptr, 10);
        if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) ::rmdir(entry.path().c_str());
    }
}

struct TCgroupParent {
    TMemoryLimitSupport Support;
    fs::path Folder;  // where the servers' cgroups go
};

// The servers' cgroups are children of this process's own, which needs the memory controller
// for its children; a cgroup with processes cannot give one, so this process moves into a leaf
// of its own first. That takes a cgroup delegated to this user (systemd's Delegate=yes).
TCgroupParent FindCgroupParent() {
    const auto watch = [](std::string reason) {
        return TCgroupParent{{TMemoryLimitKind::Watch, std::move(reason)}, {}};
    };
    const std::string mount = UnifiedMount();
    const std::string own = OwnCgroup();
    if (mount.empty() || own.empty()) return watch("no cgroup v2 hierarchy");
    const fs::path folder = fs::path(mount) / own.substr(1);
    if (!HasWord(ReadLine(folder / "cgroup.controllers"), "memory"))
        return watch(fs::exists("/sys/fs/cgroup/memory")
                         ? "the memory controller is on the cgroup v1 hierarchy (hybrid mode)"
                         : "the memory controller is not given to this process's cgroup " + own);
    if (::access(folder.c_str(), W_OK) != 0 || ::access((folder / "cgroup.procs").c_str(), W_OK) != 0)
        return watch("this process's cgroup " + own + " is not delegated to its user");
    RemoveStaleCgroups(folder);
    if (!HasWord(ReadLine(folder / "cgroup.subtree_control"), "memory")) {
        const fs::path leaf = folder / (std::string(KCgroupPrefix) + std::to_string(::getpid()) + "-self");
        std::error_code error;
        fs::create_directory(leaf, error);
        if (error || !WriteText(leaf / "cgroup.procs", std::to_string(::getpid())) ||
            !WriteText(folder / "cgroup.subtree_control", "+memory")) {
            WriteText(folder / "cgroup.procs", std::to_string(::getpid()));
            ::rmdir(leaf.c_str());
            return watch("other processes share this process's cgroup " + own);
        }
    }
    return {{TMemoryLimitKind::Cgroup, ""}, folder};
}

const TCgroupParent& CgroupParent() {
    static const TCgroupParent parent = FindCgroupParent();
    return parent;
}

// A cgroup of its own for a server, named after this process, which a later run removes if
// this one cannot; empty when the system refuses one.
std::string CreateCgroup(long mib) {
    const TCgroupParent& parent = CgroupParent();
    if (parent.Support.Kind != TMemoryLimitKind::Cgroup) return {};
    static std::atomic<unsigned> counter{0};
    const fs::path folder = parent.Folder / (std::string(KCgroupPrefix) + std::to_string(::getpid()) + "-" +
                                             std::to_string(++counter));
    std::error_code error;
    if (!fs::create_directory(folder, error)) return {};
    // No swap to escape to, and the kill takes the server whole: half an office is no server.
    if (!WriteText(folder / "memory.max", std::to_string(static_cast<long long>(mib) << 20))) {
        ::rmdir(folder.c_str());
        return {};
    }
    WriteText(folder / "memory.swap.max", "0");
    WriteText(folder / "memory.oom.group", "1");
    return folder.string();
}

}  // namespace

const TMemoryLimitSupport& MemoryLimitSupport() { return CgroupParent().Support; }

std::string DescribeMemoryLimit(long mib) {
    const TMemoryLimitSupport& support = MemoryLimitSupport();
    return "memory limit " + std::to_string(mib) + " MiB per office server, " +
           (support.Kind == TMemoryLimitKind::Cgroup ? "in a cgroup of its own"
                                                     : "by a watch on its processes' resident memory (no cgroup: " +
                                                           support.Reason + ")");
}

long DefaultMemoryLimitMiB(int servers) {
    const long long pages = ::sysconf(_SC_PHYS_PAGES);
    const long long pageSize = ::sysconf(_SC_PAGESIZE);
    const long long machineMiB = pages > 0 && pageSize > 0 ? (pages * pageSize) >> 20 : 0;
    return static_cast<long>(std::clamp(machineMiB * 3 / 4 / std::max(servers, 1), 1536LL, 4096LL));
}

TServerMemoryLimit::TServerMemoryLimit(long mib) : FMiB(mib), FCgroup(CreateCgroup(mib)) {}

TServerMemoryLimit::~TServerMemoryLimit() {
    {
        const std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FWatch.joinable()) FWatch.join();
    // A cgroup goes once its last process has; the kernel takes a moment after a kill.
    for (int attempt = 0; !FCgroup.empty() && attempt < 50; ++attempt) {
        if (::rmdir(FCgroup.c_str()) == 0 || errno == ENOENT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TServerMemoryLimit::EnterCommand() const {
    return FCgroup.empty() ? std::string() : "echo $$ > '" + FCgroup + "/cgroup.procs' && ";
}

void TServerMemoryLimit::Watch(pid_t group) {
    if (Kind() == TMemoryLimitKind::Watch && group > 1) FWatch = std::thread([this, group] { WatchLoop(group); });
}

void TServerMemoryLimit::WatchLoop(pid_t group) {
    std::vector<pid_t> members;
    auto membersFound = std::chrono::steady_clock::time_point{};
    std::unique_lock lock(FLock);
    while (!FWake.wait_for(lock, KSample, [this] { return FStopping; })) {
        if (std::chrono::steady_clock::now() - membersFound >= KMembersAgain) {
            members = GroupMembers(group);
            std::erase(members, group);
            membersFound = std::chrono::steady_clock::now();
        }
        long kib = 0;
        for (const pid_t member : members) kib += ResidentKiB(member);
        FPeakMiB = std::max(FPeakMiB.load(), kib >> 10);
        if ((kib >> 10) <= FMiB) continue;
        FCrossed = true;
        // The group and not its members one by one: its id cannot pass to another process while
        // its leader, the watchdog, lives; the watchdog goes too, and Stop reaps it.
        ::killpg(group, SIGKILL);
        return;
    }
}

bool TServerMemoryLimit::Crossed() const {
    if (FCgroup.empty()) return FCrossed;
    const fs::path events = fs::path(FCgroup) / "memory.events";
    return KeyedValue(events, "oom_kill") > 0 || KeyedValue(events, "oom_group_kill") > 0;
}

long TServerMemoryLimit::PeakMiB() const {
    if (FCgroup.empty()) return FPeakMiB;
    return static_cast<long>(std::atoll(ReadLine(fs::path(FCgroup) / "memory.peak").c_str()) >> 20);
}

}  // namespace kestrovane::office
