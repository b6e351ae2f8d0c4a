// The memory limit of one server of ours, from its start to its end: a cgroup of the server's
// own, which the server's first process enters before it runs the office, or else a watch on the
// resident memory of the server's process group, which kills the group once it holds more.
#pragma once

#include <kestrovane/office/ServerPolicy.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace kestrovane::office {

class TServerMemoryLimit {
public:
    // A cgroup when MemoryLimitSupport() gives one and it can be made, else a watch (see Watch).
    explicit TServerMemoryLimit(long mib);
    // Ends the watch and removes the cgroup, once the server's processes have ended.
    ~TServerMemoryLimit();
    TServerMemoryLimit(const TServerMemoryLimit&) = delete;
    TServerMemoryLimit& operator=(const TServerMemoryLimit&) = delete;

    TMemoryLimitKind Kind() const { return FCgroup.empty() ? TMemoryLimitKind::Watch : TMemoryLimitKind::Cgroup; }
    long MiB() const { return FMiB; }
    // Shell words that move the shell into the cgroup before it runs the office ("" for a watch).
    std::string EnterCommand() const;
    // Begins the watch of the group's processes but its leader (the server's watchdog).
    void Watch(pid_t group);
    // The server's processes have crossed the limit: the kernel killed one, or the watch all.
    bool Crossed() const;
    // The most the processes held together, in MiB, as far as it is known.
    long PeakMiB() const;

private:
    void WatchLoop(pid_t group);

    long FMiB;
    std::string FCgroup;  // the folder, empty for a watch
    std::atomic<bool> FCrossed{false};
    std::atomic<long> FPeakMiB{0};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    std::thread FWatch;
};

}  // namespace kestrovane::office
