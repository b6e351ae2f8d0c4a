#include "LayoutInputs.h"

#include "OfficeIdentity.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// Locale (numbers, dates, the paper of a new document), time zone (fields), libpaper.
constexpr const char* KLayoutVariables[] = {"LANG", "LANGUAGE", "LC_ALL", "TZ", "PAPERSIZE", "PAPERCONF"};
constexpr const char* KLayoutVariablePrefix = "LC_";
// Shown to every sandbox whole.
constexpr const char* KSystemFolders[] = {"/usr/", "/etc/fonts/", "/var/cache/fontconfig/"};

bool IsLayoutVariable(std::string_view name) {
    return name.rfind(KLayoutVariablePrefix, 0) == 0 ||
           std::find(std::begin(KLayoutVariables), std::end(KLayoutVariables), name) != std::end(KLayoutVariables);
}

bool InSystemFolders(const std::string& path) {
    const std::string slashed = path.back() == '/' ? path : path + "/";
    return std::any_of(std::begin(KSystemFolders), std::end(KSystemFolders),
                       [&](const char* folder) { return slashed.rfind(folder, 0) == 0; });
}

std::vector<std::string> Strings(FcStrList* list) {
    std::vector<std::string> strings;
    if (!list) return strings;
    while (const FcChar8* text = FcStrListNext(list)) strings.emplace_back(reinterpret_cast<const char*>(text));
    FcStrListDone(list);
    return strings;
}

// Keeps the paths outside the system's folders that exist and the office can read; those it
// cannot read are named in hidden.
std::vector<std::string> Showable(const std::vector<std::string>& paths, const char* what, std::vector<std::string>& hidden) {
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        std::error_code error;
        if (path.empty() || path.front() != '/' || InSystemFolders(path) || !fs::exists(path, error)) continue;
        if (std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
        if (OfficeMayRead(path)) kept.push_back(path);
        else hidden.push_back(std::string(what) + " " + path + " (not readable by the office servers' accounts)");
    }
    return kept;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

TLayoutInputs Find() {
    TLayoutInputs inputs;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        if (IsLayoutVariable(entry.substr(0, entry.find('=')))) inputs.Variables.emplace_back(entry);
    }
    std::sort(inputs.Variables.begin(), inputs.Variables.end());

    std::vector<std::string> paper = {"/etc/papersize"};
    if (const std::string named = Variable("PAPERCONF"); !named.empty()) paper.push_back(named);
    inputs.PaperFiles = Showable(paper, "the paper setting", inputs.Hidden);

    // The configuration alone, as this user's fontconfig reads it: no font is scanned.
    if (FcConfig* config = FcInitLoadConfig()) {
        inputs.FontFolders = Showable(Strings(FcConfigGetFontDirs(config)), "the font folder", inputs.Hidden);
        inputs.FontConfigFiles = Showable(Strings(FcConfigGetConfigFiles(config)), "the fontconfig file", inputs.Hidden);
        // A cache only saves the server a scan of the folders: one it cannot read changes nothing.
        std::vector<std::string> unreadableCaches;
        inputs.FontCaches = Showable(Strings(FcConfigGetCacheDirs(config)), "the font cache", unreadableCaches);
        FcConfigDestroy(config);
    }
    inputs.MainFontConfig = Variable("FONTCONFIG_FILE");
    if (inputs.MainFontConfig.empty() || inputs.MainFontConfig.front() != '/' || !OfficeMayRead(inputs.MainFontConfig))
        inputs.MainFontConfig = "/etc/fonts/fonts.conf";
    // Named by the main file itself, or its own include.
    std::erase(inputs.FontConfigFiles, inputs.MainFontConfig);
    return inputs;
}

std::string XmlText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
    }
    return escaped;
}

}  // namespace

const TLayoutInputs& LayoutInputs() {
    static const TLayoutInputs inputs = Find();
    return inputs;
}

std::string LayoutStamp() {
    const TLayoutInputs& inputs = LayoutInputs();
    std::ostringstream stamp;
    for (const std::string& variable : inputs.Variables) stamp << "variable " << variable << '\n';
    for (const std::string& file : inputs.PaperFiles) {
        std::ifstream in(file);
        stamp << "paper " << file << ' ' << in.rdbuf() << '\n';
    }
    for (const std::string& folder : inputs.FontFolders) stamp << "fonts " << folder << '\n';
    for (const std::string& file : inputs.FontConfigFiles) stamp << "fontconfig " << file << '\n';
    return stamp.str();
}

std::vector<std::string> OfficeEnvironment() {
    std::vector<std::string> environment = LayoutInputs().Variables;
    const std::string path = Variable("PATH");
    environment.push_back("PATH=" + (path.empty() ? std::string("/usr/bin:/bin") : path));
    return environment;
}

void WriteFontConfig(const std::string& fileName) {
    const TLayoutInputs& inputs = LayoutInputs();
    std::ostringstream config;
    config << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
           << "  <include ignore_missing=\"yes\">" << XmlText(inputs.MainFontConfig) << "</include>\n";
    for (const std::string& folder : inputs.FontFolders) config << "  <dir>" << XmlText(folder) << "</dir>\n";
    for (const std::string& file : inputs.FontConfigFiles)
        config << "  <include ignore_missing=\"yes\">" << XmlText(file) << "</include>\n";
    for (const std::string& cache : inputs.FontCaches) config << "  <cachedir>" << XmlText(cache) << "</cachedir>\n";
    config << "</fontconfig>\n";
    std::ofstream out(fileName, std::ios::trunc);
    out << config.str();
    if (!out) throw EKestrovane("Cannot write " + fileName);
}

}  // namespace kestrovane::office
