#include "OfficeEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kestrovane::test {

namespace {
// Static storage: the server stops at program exit, also after failed tests.
std::unique_ptr<TOfficeServer> GServer;

struct TScratch {
    std::string Path;
    TScratch() {
        const char* base = std::getenv("TMPDIR");
        Path = std::string(base && *base ? base : "/tmp") + "/kestrovane-test-XXXXXX";
        if (::mkdtemp(Path.data()) == nullptr) std::abort();
    }
    ~TScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};
}  // namespace

TOfficeServer& Office() {
    if (!GServer) GServer = std::make_unique<TOfficeServer>();
    return *GServer;
}

const std::string& ScratchDirectory() {
    static TScratch scratch;
    return scratch.Path;
}

std::string CorpusFile(const std::string& name) { return std::string(KESTROVANE_CORPUS_DIR) + "/" + name; }

}  // namespace kestrovane::test
