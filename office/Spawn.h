// Starts a program in the background: standard input from /dev/null, standard output and error
// into a log file, and the stop signals, which the caller may block or handle in a thread of its
// own, back at their default with nothing blocked, so that a SIGTERM reaches the child.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrovane::office {

struct TSpawn {
    std::vector<std::string> Arguments;  // the first is looked up in PATH
    std::string Log;
    std::optional<pid_t> ProcessGroup;   // the group to join, else the caller's
    bool NewSession = false;
    std::vector<std::string> Environment;  // empty: this process's
    // Where standard error goes instead of the log; -1: the log.
    int Errors = -1;
};


// The child's process id; 0 and the reason (an errno value) in failure when it could not start.
pid_t Spawn(const TSpawn& spawn, int& failure);

}  // namespace kestrovane::office
