#include "Options.h"

#include "Files.h"
#include "Manifest.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace kestrovane::bench {

TOptions ParseOptions(int argc, char** argv, int defaultRounds) {
    TOptions options;
    options.Rounds = defaultRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--smoke") {
            options.Smoke = true;
        } else if (argument == "--document" && i + 1 < argc) {
            options.Documents.push_back(argv[++i]);
        } else if (argument == "--rounds" && i + 1 < argc) {
            options.Rounds = std::atoi(argv[++i]);
            if (options.Rounds < 1) throw EKestrovane("--rounds needs a number of 1 or more");
        } else {
            throw EKestrovane("unknown option " + std::string(argument));
        }
    }
    if (options.Smoke) options.Rounds = 1;
    return options;
}

std::vector<std::string> BenchDocuments(const std::vector<std::string>& chosen, std::vector<std::string>& leftOut) {
    std::vector<std::string> documents;
    for (const harness::TCorpusEntry& entry : harness::ReadManifest(harness::CorpusFile("MANIFEST.md"))) {
        const bool wanted = chosen.empty() || std::find(chosen.begin(), chosen.end(), entry.File) != chosen.end();
        // The office makes a blank page of an empty file; the library refuses it before.
        if (!entry.Converts || !wanted || entry.File == "empty.docx") continue;
        (entry.File == "random-bytes.docx" ? leftOut : documents).push_back(entry.File);
    }
    return documents;
}

}  // namespace kestrovane::bench
