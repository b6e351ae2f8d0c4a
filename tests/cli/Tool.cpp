#include "Tool.h"

#include "Files.h"
#include "OfficeEnvironment.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kestrovane::test {

using namespace kestrovane::harness;

TProcessResult RunToolVerbatim(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> command{KESTROVANE_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, input);
}

std::string WithoutUnconfinedNotice(const std::string& errors) {
    static const std::regex KNotice("kestrovane: \\S+ is not confined by this tool: [^\\r\\n]*\\r?\\n");
    return std::regex_replace(errors, KNotice, "");
}

TProcessResult RunTool(const std::vector<std::string>& arguments, const std::string& input) {
    TProcessResult result = RunToolVerbatim(arguments, input);
    result.Errors = WithoutUnconfinedNotice(result.Errors);
    return result;
}

std::vector<std::string> WithServer(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--host", Office().Host(), "--port", std::to_string(Office().Port())});
    return arguments;
}

std::string BashCompletion(const std::vector<std::string>& words, const std::vector<std::string>& environment) {
    std::string script;
    for (const std::string& variable : environment) script += "export '" + variable + "'\n";
    script += "source '" + std::string(KESTROVANE_SOURCE_DIR) + "/scripts/completion/kestrovane.bash'\nCOMP_WORDS=(";
    for (const std::string& word : words) script += "'" + word + "' ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n_kestrovane\necho \"${COMPREPLY[*]}\"\n";
    return RunProcess({"bash", "-c", script}).Output;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string& line = lines.back();
        if (bytes.compare(at, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            at += 2;
        } else if (bytes[at] == '\r') {
            column = 0;
        } else if (bytes[at] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size()) line[column] = bytes[at];
            else line += bytes[at];
            ++column;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

std::string FreshDirectory() {
    static int counter = 0;
    const std::string directory = ScratchDirectory() + "/case-" + std::to_string(++counter);
    std::filesystem::create_directories(directory);
    return directory;
}

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void WriteFile(const std::string& fileName, const std::string& content) {
    std::ofstream(fileName, std::ios::binary) << content;
}

}  // namespace kestrovane::test
