// What /proc tells about processes: who a process id names now, and how much memory a group holds.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace kestrovane::office {

// A process as it was seen once: its id, and when it started, which tells it from a later
// process that got the same id.
struct TProcessIdentity {
    pid_t Id = -1;
    unsigned long long StartTicks = 0;  // 0: no such process

    bool operator==(const TProcessIdentity&) const = default;
};

TProcessIdentity IdentityOf(pid_t process);

// True while the id still names the process identified and it has not ended: one that has
// ended but waits for its parent holds no file and no lock any more.
bool IsRunning(const TProcessIdentity& process);

// Signals the process only while its id still names the process identified: through a pidfd
// opened before the check, so that the id cannot pass to another process in between. False
// when it is gone or was replaced.
bool SignalSameProcess(const TProcessIdentity& process, int signal);

// The processes of a group, its leader included.
std::vector<pid_t> GroupMembers(pid_t group);
// The resident memory of one process in KiB; 0 once it has gone.
long ResidentKiB(pid_t process);

// GroupResidentBytes (ServerPool.h) in MiB, rounded down.
long GroupResidentMiB(pid_t group);

}  // namespace kestrovane::office
