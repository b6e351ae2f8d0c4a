// What the office makes of a file that it opens itself, and where it keeps its own files.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::test {

// The pages of a corpus document loaded by the server from its URL, so that its type
// detection sees the name, as the office's own command line does; once per document. The
// server opens a copy of its own: an office that opens a file locks it, and the test programs'
// servers, running side by side, refused each other's locked files with no document.
int ServerDirectPages(const std::string& file);

// What the test server holds of named loads: the folders of bridges in its temporary folder
// and everything in them, sorted.
std::vector<std::string> ServerFolderEntries();

}  // namespace kestrovane::test
