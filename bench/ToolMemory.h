// The tool's own costs: its process alone, and its peak memory on large generated inputs by
// the default upload and by --stream.
#pragma once

#include "Results.h"

#include "InterruptCleanup.h"
#include <kestrovane/office/OfficeServer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::bench {

// Medians of a few runs of kestrovane --version.
TIdleTool MeasureIdleTool();

// Pads base (an OpenDocument package of one page) by each size in scratch, and converts each
// result both ways; raises EKestrovane when a conversion fails or gives other than one page.
// The large file goes also when the run is interrupted.
std::vector<TMemoryRun> MeasureToolMemory(const office::TOfficeServer& server, const std::string& base,
                                          const std::vector<std::uint32_t>& paddings, const std::string& scratch,
                                          cli::TInterruptCleanup& cleanup);

}  // namespace kestrovane::bench
