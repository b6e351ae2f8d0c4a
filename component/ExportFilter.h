// The server's export filters: which formats a kind of document can go to, and which filter
// writes the format asked for.
#pragma once

#include "Bridge.h"

#include <kestrovane/Export.h>

#include <string>
#include <vector>

namespace kestrovane {

// The office's own name of the document's kind: its module, which is the document service.
std::string DocumentService(TBridge& bridge, const TUNOTuple& document);
// Every file extension that an export filter of the document service writes, sorted.
std::vector<std::string> ExportFormats(TBridge& bridge, const std::string& documentService);
// The office's own filter for the options' format or the filter they name; raises, listing
// the formats the document can go to, when none fits.
std::string ChooseExportFilter(TBridge& bridge, const TUNOTuple& document, const TExportOptions& options);

}  // namespace kestrovane
