// This process as the system counts it, for the metrics' process_* series.
#pragma once

#include <cstdint>

namespace kestrovane::service {

struct TProcessStatus {
    std::uint64_t ResidentBytes = 0;
    std::uint64_t VirtualBytes = 0;
    int OpenDescriptors = 0;
    std::uint64_t DescriptorLimit = 0;
    double CpuSeconds = 0;        // user and system
    double StartTimeSeconds = 0;  // since the epoch
    int Threads = 0;
};

// From /proc/self; a field that cannot be read stays 0.
TProcessStatus ReadProcessStatus();

}  // namespace kestrovane::service
