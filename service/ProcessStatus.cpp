#include "ProcessStatus.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kestrovane::service {

namespace {

// The fields of /proc/self/stat after the command name, which is in parentheses and may hold
// spaces: the first of them is field 3, the state.
std::vector<std::string> StatFields() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::istringstream rest(text.substr(end + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

double BootTimeSeconds() {
    std::ifstream stat("/proc/stat");
    for (std::string key; stat >> key;)
        if (key == "btime") {
            double seconds = 0;
            stat >> seconds;
            return seconds;
        }
    return 0;
}

}  // namespace

TProcessStatus ReadProcessStatus() {
    TProcessStatus status;
    const std::vector<std::string> fields = StatFields();
    // proc(5): utime 14, stime 15, num_threads 20, starttime 22, vsize 23, rss 24; fields[0] is 3.
    if (fields.size() >= 22) {
        const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        status.CpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        status.Threads = std::stoi(fields[17]);
        status.StartTimeSeconds = BootTimeSeconds() + std::stod(fields[19]) / ticks;
        status.VirtualBytes = std::stoull(fields[20]);
        status.ResidentBytes = std::stoull(fields[21]) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++status.OpenDescriptors;
    // The iterator's own descriptor is among those counted.
    if (status.OpenDescriptors > 0) --status.OpenDescriptors;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) status.DescriptorLimit = limit.rlim_cur;
    return status;
}

}  // namespace kestrovane::service
