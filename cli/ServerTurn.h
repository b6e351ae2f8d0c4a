// Tool processes of one user take turns on a server: one document at a time, through an
// exclusive lock on a file named after the server in the user's private runtime folder. A
// server converts one document at a time anyway, and several clients at once have made it
// fail loads and deadlock.
#pragma once

#include "Descriptor.h"
#include "OfficeServer.h"

#include <functional>
#include <string>

namespace kestrovane {

class TServerTurn {
public:
    // Waits for the turn, for as long as it takes; onWait is told first when another
    // process holds it.
    TServerTurn(const TServerAddress& address, const std::function<void(const std::string& holder)>& onWait);

private:
    TDescriptor FLock;
};

}  // namespace kestrovane
