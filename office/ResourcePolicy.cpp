#include "ResourcePolicy.h"

#include <kestrovane/Errors.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

constexpr const char* KScripting = "/org.openoffice.Office.Common/Security/Scripting";
constexpr const char* KHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
constexpr const char* KEnd = "</oor:items>";

struct TSetting {
    std::string Name;
    std::string Value;
};

// The office writes one item per line; an item of ours replaces the office's line for it.
std::string Item(const TSetting& setting) {
    return std::string("<item oor:path=\"") + KScripting + "\"><prop oor:name=\"" + setting.Name +
           "\" oor:op=\"fuse\"><value>" + setting.Value + "</value></prop></item>";
}

bool IsItemFor(const std::string& line, const TSetting& setting) {
    return line.find(std::string("oor:path=\"") + KScripting + "\"") != std::string::npos &&
           line.find("oor:name=\"" + setting.Name + "\"") != std::string::npos;
}

}  // namespace

void WriteResourcePolicy(const std::string& profile, bool allowExternalResources) {
    const std::vector<TSetting> settings = {
        {"MacroSecurityLevel", "3"},  // only signed macros from trusted places, and none is trusted
        {"DisableMacrosExecution", "true"},
        {"BlockUntrustedRefererLinks", allowExternalResources ? "false" : "true"},
    };
    const fs::path fileName = fs::path(profile) / "user" / "registrymodifications.xcu";
    std::vector<std::string> kept;
    if (std::ifstream in(fileName); in) {
        for (std::string line; std::getline(in, line);) {
            bool ours = line.find(KEnd) != std::string::npos;
            for (const TSetting& setting : settings) ours = ours || IsItemFor(line, setting);
            if (!ours) kept.push_back(line);
        }
    }
    std::ostringstream text;
    if (kept.empty()) text << KHeader;
    for (const std::string& line : kept) text << line << '\n';
    for (const TSetting& setting : settings) text << Item(setting) << '\n';
    text << KEnd << '\n';
    fs::create_directories(fileName.parent_path());
    const fs::path temporary = fileName.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out) throw EKestrovane("Cannot write " + temporary.string());
    }
    fs::rename(temporary, fileName);
}

}  // namespace kestrovane::office
