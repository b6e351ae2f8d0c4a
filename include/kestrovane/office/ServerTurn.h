// Tool processes of one user take turns on a server: one document at a time, through an
// exclusive lock on a file named after the server in the user's private runtime folder. A
// server converts one document at a time anyway, and several clients at once have made it
// fail loads and deadlock. The file also counts the documents converted under the turn, and
// its time of change tells since when the server has been idle.
#pragma once

#include "OfficeServer.h"

#include <kestrovane/Api.h>
#include <kestrovane/Deadline.h>
#include <kestrovane/Errors.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::office {

// A document waited for a server longer than it may: "waited N s for a server", and why.
class KESTROVANE_API EServerWait : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

class KESTROVANE_API TServerTurn {
public:
    // Waits for the turn until the deadline; onWait is told first when another process holds
    // it. Raises EServerWait when the deadline passes.
    static TServerTurn Take(const TServerAddress& address, const std::function<void(const std::string& lockFile)>& onWait,
                            const TDeadline& deadline);
    // The turn if nobody holds it now.
    static std::optional<TServerTurn> TryTake(const TServerAddress& address);

    TServerTurn(TServerTurn&& other) noexcept : FLock(std::exchange(other.FLock, -1)) {}
    TServerTurn& operator=(TServerTurn&& other) noexcept;
    TServerTurn(const TServerTurn&) = delete;
    TServerTurn& operator=(const TServerTurn&) = delete;
    // Closing the lock file gives the turn up.
    ~TServerTurn();

    // One more document converted on the server.
    void RecordConversion();

private:
    explicit TServerTurn(int lock) : FLock(lock) {}

    int FLock;
};

struct KESTROVANE_API TTurnRecord {
    long long Conversions = 0;
    // When the last conversion was recorded; the epoch when none was.
    std::chrono::system_clock::time_point LastConversion;
};

KESTROVANE_API TTurnRecord ReadTurnRecord(const TServerAddress& address);

// Removes the turn's file of a server that is gone for good.
KESTROVANE_API void RemoveTurnFile(const TServerAddress& address);
// Removes the files of every server but those live that nobody holds the turn of: what
// servers whose keepers were killed left behind.
KESTROVANE_API void RemoveUnusedTurnFiles(const std::vector<TServerAddress>& live);

}  // namespace kestrovane::office
