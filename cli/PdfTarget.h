// Where one PDF goes. Nothing appears there unless the conversion succeeds: the PDF is written
// aside and only a complete one is moved into place (renamed beside its target, or copied to
// standard output, a device or a FIFO), so a failure leaves neither a partial file nor a
// damaged old one.
#pragma once

#include "InterruptCleanup.h"
#include <kestrovane/Deadline.h>
#include <kestrovane/Streams.h>

#include <memory>
#include <string>

namespace kestrovane::cli {

class TPdfTarget {
public:
    virtual ~TPdfTarget() = default;
    // Where the export writes.
    virtual TStream& Stream() = 0;
    // Moves the complete PDF into place.
    virtual void Commit() = 0;
};

// "-" is standard output; an existing device or FIFO is written into. Without replace, a file
// that appears under the name meanwhile stays and the commit fails. Waiting for a FIFO's
// reader ends at the deadline.
std::unique_ptr<TPdfTarget> OpenTarget(const std::string& output, bool replace, const TDeadline& deadline,
                                       TInterruptCleanup& cleanup);

}  // namespace kestrovane::cli
