// The corpus manifest: one row per document with what its PDF must show.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::harness {

struct TCorpusEntry {
    std::string File;
    bool Converts = false;
    int Pages = -1;  // -1 when the manifest gives none
    std::vector<std::string> ExpectedWords;
};

// The rows of the manifest's file tables.
std::vector<TCorpusEntry> ReadManifest(const std::string& fileName);

}  // namespace kestrovane::harness
