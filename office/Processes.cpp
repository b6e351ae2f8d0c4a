#include "Processes.h"

#include "platform/Descriptor.h"

#include <kestrovane/office/ServerPool.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// The fields of /proc/<pid>/stat after the command name, which is in parentheses and may
// itself hold blanks and parentheses: the first is the state (field 3).
std::istringstream StatFields(const fs::path& process) {
    std::ifstream file(process / "stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t nameEnd = stat.rfind(')');
    return std::istringstream(nameEnd == std::string::npos ? std::string() : stat.substr(nameEnd + 1));
}

pid_t ProcessGroupOf(const fs::path& process) {
    std::istringstream fields = StatFields(process);
    std::string state;
    pid_t parent = 0, group = -1;
    fields >> state >> parent >> group;
    return group;
}

}  // namespace

long ResidentKiB(pid_t process) {
    std::ifstream file(fs::path("/proc") / std::to_string(process) / "status");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

TProcessIdentity IdentityOf(pid_t process) {
    if (process <= 0) return {};
    std::istringstream fields = StatFields(fs::path("/proc") / std::to_string(process));
    // The start time is field 22; fields 3 to 21 come before it.
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        if (!(fields >> skipped)) return {process, 0};
    unsigned long long start = 0;
    fields >> start;
    return {process, start};
}

bool IsRunning(const TProcessIdentity& process) {
    if (process.Id <= 0 || process.StartTicks == 0) return false;
    std::string state;
    StatFields(fs::path("/proc") / std::to_string(process.Id)) >> state;
    return state != "Z" && state != "X" && IdentityOf(process.Id) == process;
}

bool SignalSameProcess(const TProcessIdentity& process, int signal) {
    if (process.Id <= 0 || process.StartTicks == 0) return false;
    const TDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, process.Id, 0)));
    if (handle.Handle() < 0 || IdentityOf(process.Id) != process) return false;
    return ::syscall(SYS_pidfd_send_signal, handle.Handle(), signal, nullptr, 0) == 0;
}

std::vector<pid_t> GroupMembers(pid_t group) {
    std::vector<pid_t> members;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ProcessGroupOf(entry.path()) == group) members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

std::uint64_t GroupResidentBytes(pid_t group) {
    std::uint64_t kib = 0;
    for (const pid_t member : GroupMembers(group)) kib += static_cast<std::uint64_t>(ResidentKiB(member));
    return kib * 1024;
}

long GroupResidentMiB(pid_t group) { return static_cast<long>(GroupResidentBytes(group) >> 20); }

}  // namespace kestrovane::office
