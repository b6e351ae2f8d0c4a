// Files that exist only during a conversion: standard input spooled to disk, and the PDF on
// its way to standard output.
#pragma once

#include "InterruptCleanup.h"
#include "platform/Descriptor.h"

#include <kestrovane/Deadline.h>
#include <kestrovane/Streams.h>

#include <memory>
#include <string>
#include <utility>

namespace kestrovane::cli {

// Everything that can be read from one descriptor, written to the other; the names go into
// the error texts. A pipe or a device that has nothing to read, or that takes nothing (when it
// does not block), is waited for until the deadline.
void CopyAll(int from, const std::string& fromName, int to, const std::string& toName, const TDeadline& deadline = {});

// A file in the temporary directory that no name leads to: it goes with its last descriptor,
// however the process ends (its name lives for a moment under the cleanup's hold). Stream is
// the component's access, in the mode asked for; Descriptor reads and writes the same file,
// for the other side.
struct TAnonymousFile {
    std::unique_ptr<TFileStream> Stream;
    TDescriptor Descriptor;
};
TAnonymousFile CreateAnonymousFile(TFileStream::TMode mode, TInterruptCleanup& cleanup);

// Standard input, a pipe or a device copied to an anonymous file: the server reads a document
// in any order, its size must be known, and an input larger than memory must not be held in it.
std::unique_ptr<TFileStream> Spool(int from, const std::string& name, const TDeadline& deadline,
                                   TInterruptCleanup& cleanup);

}  // namespace kestrovane::cli
