// The names of the error codes, and the server's messages as a user reads them.
#include <kestrovane/Errors.h>

#include <regex>

namespace kestrovane {

const char* ErrorCodeName(TErrorCode code) {
    switch (code) {
        case TErrorCode::Other: return "error";
        case TErrorCode::Usage: return "usage";
        case TErrorCode::PasswordRequired: return "password-required";
        case TErrorCode::WrongPassword: return "wrong-password";
        case TErrorCode::PasswordFile: return "password-file";
        case TErrorCode::UnreadableDocument: return "unreadable-document";
        case TErrorCode::UnknownImportFilter: return "unknown-import-filter";
        case TErrorCode::UnsupportedFormat: return "unsupported-format";
        case TErrorCode::InputError: return "input-error";
        case TErrorCode::OutputError: return "output-error";
        case TErrorCode::ServerUnreachable: return "server-unreachable";
        case TErrorCode::ServerException: return "server-exception";
        case TErrorCode::Timeout: return "timeout";
        case TErrorCode::PageRange: return "page-range";
        case TErrorCode::ClientGone: return "client-gone";
        case TErrorCode::MemoryLimit: return "memory-limit";
    }
    return "error";
}

std::string ServerMessageForUser(const std::string& message) {
    static const std::regex location(R"(\s+at\s+\S+\.(cxx|hxx|cpp|hpp|cc|c|h):\d+)");
    static const std::regex space(R"([\s\x00-\x1F\x7F]+)");
    std::string text = std::regex_replace(std::regex_replace(message, location, ""), space, " ");
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace kestrovane
