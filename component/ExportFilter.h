// What the server says of one of its export filters.
#pragma once

#include <string>
#include <vector>

namespace kestrovane {

// An export filter of the server for the loaded document's kind.
struct TExportFilter {
    std::string Name;
    std::vector<std::string> Extensions;  // those of the filter's type, in lower case
    bool Preferred = false;               // flagged as the office's first choice
    bool TypesOwn = false;                // the filter that its type names as its own
};

}  // namespace kestrovane
