#include "ServerDirect.h"

#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include <kestrovane/Kestrovane.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace kestrovane::test {

using namespace kestrovane::harness;

int ServerDirectPages(const std::string& file) {
    static std::map<std::string, int> pages;
    if (const auto known = pages.find(file); known != pages.end()) return known->second;
    const std::string copy = ScratchDirectory() + "/direct/" + file;
    std::filesystem::create_directories(ScratchDirectory() + "/direct");
    std::filesystem::copy_file(CorpusFile(file), copy, std::filesystem::copy_options::overwrite_existing);
    const std::string pdf = copy + ".pdf";
    TKestrovane bridge(Office().Host(), Office().Port());
    bridge.LoadFromURL(FileUrl(copy));
    bridge.ExportPDFToURL(FileUrl(pdf));
    return pages[file] = PdfPages(pdf);
}

// The server's temporary files are in its private directory (TMPDIR), in one folder of its
// process; a bridge's folder there is named after the bridge's product.
std::vector<std::string> ServerFolderEntries() {
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    for (const auto& process : fs::directory_iterator(Office().Directory())) {
        if (!process.is_directory() || process.path().extension() != ".tmp") continue;
        for (const auto& entry : fs::directory_iterator(process.path())) {
            if (entry.path().filename().string().rfind("kestrovane-", 0) != 0) continue;
            entries.push_back(entry.path().string());
            for (const auto& inside : fs::recursive_directory_iterator(entry.path()))
                entries.push_back(inside.path().string());
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace kestrovane::test
