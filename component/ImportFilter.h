// Names the import filter when a document's first bytes leave no doubt about its type.
// Handing the filter to the server spares its type detection, which otherwise probes a
// client-served stream with thousands of small reads.
#pragma once

#include <kestrovane/Streams.h>

#include <string>

namespace kestrovane {

// The filter for the stream's bytes, or empty when unsure. The bytes are looked at from the
// start, as the server reads them whatever the position it is handed; the position stays.
std::string CertainImportFilter(TStream& stream);

}  // namespace kestrovane
