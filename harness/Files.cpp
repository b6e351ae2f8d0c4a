#include "Files.h"

#include "platform/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrovane::harness {

namespace {
struct TScratch {
    std::string Path;
    TScratch() {
        Path = TemporaryDirectory() + "/kestrovane-test-XXXXXX";
        if (::mkdtemp(Path.data()) == nullptr) std::abort();
        // Others may pass, not list: a test run as root hands its servers to another user, who
        // must reach what the tests give them (a TMPDIR, fonts).
        std::filesystem::permissions(Path, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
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

std::string LongText() {
    const std::string fileName = ScratchDirectory() + "/long.txt";
    std::ofstream out(fileName);
    const char* words[] = {"alpha", "harbour", "survey", "ferry", "channel", "north", "quay"};
    for (int line = 0; line < 80000; ++line) {
        for (int word = 0; word < 12; ++word) out << words[(line * 7 + word * 3) % 7] << ' ';
        out << '\n';
    }
    return fileName;
}

}  // namespace kestrovane::harness
