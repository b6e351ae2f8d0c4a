// How Export writes the loaded document: its format or the office's filter, and the filter's options.
#pragma once

#include "PropertyValue.h"

#include <string>
#include <vector>

namespace kestrovane {

struct TExportOptions {
    // The extension of a format that the office writes for the document's kind: "pdf", "docx", "csv"...
    std::string Format = "pdf";
    // An export filter as the office names it; empty: the one for Format and the document's kind.
    std::string FilterName;
    // The filter's own options, its "FilterData" ("SelectPdfVersion", "PageRange"...).
    TPropertyValues FilterData;
};

}  // namespace kestrovane
