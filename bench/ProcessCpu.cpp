#include "ProcessCpu.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kestrovane::bench {

namespace {

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// utime and stime of /proc/<pid>/stat: fields 14 and 15, counted after the command name,
// which is in parentheses and may hold blanks.
double ProcessCpuSeconds(const std::filesystem::path& process) {
    const std::string stat = ReadAll(process / "stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 13) return 0;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

}  // namespace

double OfficeCpuSeconds(const std::string& mention) {
    double seconds = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string commandLine = ReadAll(entry.path() / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find("soffice.bin ") != std::string::npos && commandLine.find(mention) != std::string::npos)
            seconds += ProcessCpuSeconds(entry.path());
    }
    return seconds;
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long OwnPeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TMachineTicks MachineTicks() {
    std::istringstream line(ReadAll("/proc/stat"));
    std::string cpu;
    line >> cpu;
    // user nice system idle iowait irq softirq steal
    unsigned long long values[8] = {};
    for (unsigned long long& value : values) line >> value;
    TMachineTicks ticks;
    for (unsigned long long value : values) ticks.Total += value;
    ticks.Busy = ticks.Total - values[3] - values[4];
    return ticks;
}

}  // namespace kestrovane::bench
