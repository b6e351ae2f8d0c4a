#include "ResourcePolicy.h"

#include "SharedCache.h"

#include <kestrovane/Errors.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

constexpr const char* KScripting = "/org.openoffice.Office.Common/Security/Scripting";
constexpr const char* KProduct = "/org.openoffice.Setup/Product";
constexpr const char* KHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
constexpr const char* KEnd = "</oor:items>";

struct TSetting {
    const char* Path;
    std::string Name;
    std::string Value;
};

// The office writes one item per line; an item of ours replaces the office's line for it.
std::string Item(const TSetting& setting) {
    return std::string("<item oor:path=\"") + setting.Path + "\"><prop oor:name=\"" + setting.Name +
           "\" oor:op=\"fuse\"><value>" + setting.Value + "</value></prop></item>";
}

bool IsItemFor(const std::string& line, const TSetting& setting) {
    return line.find(std::string("oor:path=\"") + setting.Path + "\"") != std::string::npos &&
           line.find("oor:name=\"" + setting.Name + "\"") != std::string::npos;
}

// The installation's own version ("7.4"), from its main settings; empty when not found.
std::string ReadOfficeVersion() {
    const std::string installation = OfficeInstallation();
    if (installation.empty()) return {};
    std::ifstream in(installation + "/share/registry/main.xcd");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The value, not the declaration of the property that comes first.
    const std::string property = "<prop oor:name=\"ooSetupVersion\">";
    const std::size_t at = text.find(property);
    if (at == std::string::npos) return {};
    const std::size_t begin = text.find("<value>", at);
    const std::size_t end = text.find("</value>", begin);
    if (begin == std::string::npos || end == std::string::npos || end - begin > 32) return {};
    return text.substr(begin + 7, end - begin - 7);
}

const std::string& OfficeVersion() {
    static const std::string version = ReadOfficeVersion();
    return version;
}

}  // namespace

void WriteResourcePolicy(const std::string& profile, bool allowExternalResources) {
    std::vector<TSetting> settings = {
        {KScripting, "MacroSecurityLevel", "3"},  // only signed macros from trusted places, and none is trusted
        {KScripting, "DisableMacrosExecution", "true"},
        {KScripting, "BlockUntrustedRefererLinks", allowExternalResources ? "false" : "true"},
    };
    // A profile that has not seen this version yet has the office run its graphics render tests
    // as it starts: about a second of drawing on one core, at every start without a window, which
    // never records the version. Their outcome chooses a screen's drawing back end, which a
    // server without one does not use.
    if (!OfficeVersion().empty()) settings.push_back({KProduct, "ooSetupLastVersion", OfficeVersion()});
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
