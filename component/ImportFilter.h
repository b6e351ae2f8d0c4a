// Names the import filter when a document's first bytes leave no doubt about its type.
// Handing the filter to the server spares its type detection, which otherwise probes a
// client-served stream with thousands of small reads.
#pragma once

#include "platform/Streams.h"

#include <string>

namespace kestrovane {

// The filter for the bytes from the stream's position on, or empty when unsure; the
// position is left where it was.
std::string CertainImportFilter(TStream& stream);

}  // namespace kestrovane
