// A page range of the PDF export against the document's pages: the office fails with an I/O error of its own
// when a range selects none, and exports something for a range such as 5-2.
#pragma once

#include <optional>
#include <string>

namespace kestrovane {

// Whether a part of the range runs backwards (5-2), which selects no page of any document.
bool RunsBackwards(const std::string& range);

// "page range 5-2 selects no page; the document has 3 pages" for the first part of the range
// that selects none of the pages; none when every part selects one.
std::optional<std::string> NoPageSelected(const std::string& range, int pages);

}  // namespace kestrovane
