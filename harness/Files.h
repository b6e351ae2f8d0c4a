// Where the tests and the benchmark find the corpus and put what they write.
#pragma once

#include <string>

namespace kestrovane::harness {

// A fresh temporary directory that lives as long as the program.
const std::string& ScratchDirectory();

// A document of the corpus shipped with the repository.
std::string CorpusFile(const std::string& name);

// A plain text of about 1,300 pages in the scratch directory: its export takes a server several
// seconds.
std::string LongText();

}  // namespace kestrovane::harness
