// The options of the office's PDF export filter, as its documentation lists them, to refuse a
// misspelt --export-option that the filter would ignore in silence.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::request {

bool IsPdfFilterOption(const std::string& name);

// The documented names nearest to an unknown one, nearest first; at most three.
std::vector<std::string> NearPdfFilterOptions(const std::string& name);

}  // namespace kestrovane::request
