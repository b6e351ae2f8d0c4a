// Where one PDF goes. Nothing appears there unless the conversion succeeds: the PDF is written
// aside and only a complete one is moved into place (renamed beside its target, or copied to
// standard output), so a failure leaves neither a partial file nor a damaged old one.
#pragma once

#include "InterruptCleanup.h"
#include "platform/Streams.h"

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

// "-" is standard output. Without replace, a file that appears under the name meanwhile stays
// and the commit fails.
std::unique_ptr<TPdfTarget> OpenTarget(const std::string& output, bool replace, TInterruptCleanup& cleanup);

}  // namespace kestrovane::cli
