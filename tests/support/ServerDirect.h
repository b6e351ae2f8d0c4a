// What the office makes of a file that it opens itself, and where it keeps its own files.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::test {

// Random bytes, which the office lays out as text when it takes them at all: opening the file
// itself, it has refused them now and then here, and their pages are no reference.
inline bool HasNoReference(const std::string& file) { return file == "random-bytes.docx"; }

// The pages of a corpus document loaded by the server from its URL, so that its type
// detection sees the name, as the office's own command line does; once per document.
int ServerDirectPages(const std::string& file);

// What the test server holds of named loads: the folders of bridges in its temporary folder
// and everything in them, sorted.
std::vector<std::string> ServerFolderEntries();

}  // namespace kestrovane::test
