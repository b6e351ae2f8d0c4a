// What the tool shows on standard error about its documents. On a terminal: one line, redrawn
// in place, with each document in flight, its phase and how far it is; each document's result
// above it as it ends; a summary after a batch. Elsewhere, or quiet, only what scripts have
// always seen: failures, and skipped inputs unless quiet. Documents may be in flight at once,
// reported from several threads.
#pragma once

#include <kestrovane/Progress.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace kestrovane::cli {

// The columns of the terminal on that descriptor; 0 when it says none.
std::size_t TerminalColumns(int descriptor);

class TProgressLine {
public:
    // width: the terminal's columns (0: unknown).
    TProgressLine(std::ostream& out, bool quiet, std::size_t width = 0);

    // A run of count documents begins: numbers and the summary's time count from here. live:
    // out is a terminal that the run may draw on (never while quiet).
    void Begin(std::size_t count, bool live);
    // index counts from 0 within the run.
    void Started(std::size_t index, const std::string& input);
    // For the document's bridge; empty unless live, so that no progress is asked of the server.
    TProgressCallback CallbackFor(std::size_t index);
    void Finished(std::size_t index, const std::string& input, const std::string& output);
    void Failed(std::size_t index, const std::string& input, const std::string& message);
    void Skipped(const std::string& input, const std::string& output);
    // A line of its own (a wait, a step report), above the live line.
    void Note(const std::string& line);
    // After a batch on a terminal: how many converted, failed and were skipped, in how long.
    void Summary();

    bool Live() const { return FLive; }

private:
    struct TInFlight {
        std::string Name;
        std::chrono::steady_clock::time_point Start;
        kestrovane::TProgress Progress;
        bool Reported = false;
    };
    void Progress(std::size_t index, const kestrovane::TProgress& progress);
    // Under the lock: a whole line above the live one, which is then drawn again.
    void PrintLocked(const std::string& line);
    void DrawLocked();
    std::string Numbered(std::size_t index) const;

    std::ostream& FOut;
    bool FLive = false;
    const bool FQuiet;
    const std::size_t FWidth;
    std::mutex FLock;
    std::size_t FCount = 0;
    std::chrono::steady_clock::time_point FBegin;
    std::map<std::size_t, TInFlight> FInFlight;
    std::string FDrawn;  // the live line as it stands on the terminal
    std::size_t FConverted = 0;
    std::size_t FFailed = 0;
    std::size_t FSkipped = 0;
};

}  // namespace kestrovane::cli
