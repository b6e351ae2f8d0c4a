// CPU time as the system counts it: of the office processes, of this process, of the machine.
#pragma once

#include <string>

namespace kestrovane::bench {

// User and system seconds of the running office processes (soffice.bin) whose command line
// mentions text, such as the folder that holds their profiles.
double OfficeCpuSeconds(const std::string& mention);

// User and system seconds of this process so far, every thread.
double OwnCpuSeconds();

// The largest resident set of this process so far, in KiB.
long OwnPeakKiB();

// Busy and total time of all processor cores since boot, in clock ticks (/proc/stat).
struct TMachineTicks {
    unsigned long long Busy = 0;
    unsigned long long Total = 0;
};
TMachineTicks MachineTicks();

}  // namespace kestrovane::bench
