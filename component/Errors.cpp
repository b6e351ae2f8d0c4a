// The server's messages as a user reads them.
#include <kestrovane/Errors.h>

#include <regex>

namespace kestrovane {

std::string ServerMessageForUser(const std::string& message) {
    static const std::regex location(R"(\s+at\s+\S+\.(cxx|hxx|cpp|hpp|cc|c|h):\d+)");
    static const std::regex space(R"([\s\x00-\x1F\x7F]+)");
    std::string text = std::regex_replace(std::regex_replace(message, location, ""), space, " ");
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace kestrovane
