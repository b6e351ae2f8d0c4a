#include "Files.h"

#include "platform/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>

namespace kestrovane::harness {

namespace {
struct TScratch {
    std::string Path;
    TScratch() {
        Path = detail::TemporaryDirectory() + "/kestrovane-test-XXXXXX";
        if (::mkdtemp(Path.data()) == nullptr) std::abort();
    }
    ~TScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};
}  // namespace

const std::string& ScratchDirectory() {
    static TScratch scratch;
    return scratch.Path;
}

std::string CorpusFile(const std::string& name) { return std::string(KESTROVANE_CORPUS_DIR) + "/" + name; }

}  // namespace kestrovane::harness
