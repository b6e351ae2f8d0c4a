// Where the tests and the benchmark find the corpus and put what they write.
#pragma once

#include <string>

namespace kestrovane::harness {

// A fresh temporary directory that lives as long as the program.
const std::string& ScratchDirectory();

// A document of the corpus shipped with the repository.
std::string CorpusFile(const std::string& name);

}  // namespace kestrovane::harness
