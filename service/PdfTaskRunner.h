// The tasks on PDFs that clients send (PdfRoutes.h) run in processes of their own: QPDF on a
// stranger's PDF may want gigabytes and minutes, which the service's own process must never
// give. Each task is this program again (`kestrovane serve` with a verb of its own), under a
// limit of address space and of time, at most so many at once, the others waiting their turn in
// a line of bounded length. A task whose client left is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::service {

struct TPdfTaskLimits {
    unsigned AtOnce = 2;
    std::size_t Waiting = 64;        // tasks waiting for one of those
    std::uint64_t MemoryMiB = 2048;  // of address space, the program's own included
    std::chrono::seconds Time{120};  // from the start of its process
};

enum class TPdfTaskEnd {
    Done,       // it wrote its answer
    QueueFull,  // never started: the line was full
    Memory,     // it wanted more memory than its limit
    Time,       // killed at its time limit
    Abandoned,  // keepWaiting said no: killed, or taken out of the line
    Failed,     // it ended otherwise (Detail says how)
};

struct TPdfTaskOutcome {
    TPdfTaskEnd End = TPdfTaskEnd::Done;
    bool Started = false;  // its process ran (else it ended in the line)
    std::string Detail;
};

class TPdfTaskRunner {
public:
    explicit TPdfTaskRunner(const TPdfTaskLimits& limits) : FLimits(limits) {}

    // A new task would be refused now.
    bool Full() const;
    unsigned Running() const;
    std::size_t Waiting() const;
    const TPdfTaskLimits& Limits() const { return FLimits; }

    // Waits for a turn, then runs the task on the files of folder and waits for its end.
    // keepWaiting is asked before the task's process starts and every tenth of a second after.
    TPdfTaskOutcome Run(const std::string& folder, const std::function<bool()>& keepWaiting);

private:
    // Waits in line for a turn: none when it got one, else why not (QueueFull, Abandoned).
    std::optional<TPdfTaskEnd> TakeTurn(const std::function<bool()>& keepWaiting);
    void EndTurn();
    bool FullLocked() const { return FRunning >= FLimits.AtOnce && FLine.size() >= FLimits.Waiting; }

    const TPdfTaskLimits FLimits;
    mutable std::mutex FLock;
    std::condition_variable FTurns;
    unsigned FRunning = 0;
    struct TWaiter {};
    std::list<TWaiter> FLine;  // the tasks waiting for a turn, first come first served
};

// `kestrovane serve KPdfTaskVerb FOLDER MEMORY-MIB PARENT-PID`: the task's process.
inline constexpr const char* KPdfTaskVerb = "--pdf-task-process";

// The task's process: the arguments after the verb; work does the task on the folder's files.
// Returns its exit status.
int RunPdfTaskProcess(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& work);

}  // namespace kestrovane::service
