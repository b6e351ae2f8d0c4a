// The names of the error codes, and the server's messages as a user reads them.
#include <kestrovane/Errors.h>

#include <string_view>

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
        case TErrorCode::MissingFonts: return "missing-fonts";
        case TErrorCode::ServerCrashed: return "server-crashed";
        case TErrorCode::MemoryLimit: return "memory-limit";
    }
    return "error";
}

namespace {

bool IsSpace(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// "at path/file.cxx:123" at text[at...], after the space before it: its length, or 0.
std::size_t SourceLocation(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "at" || at + 2 == text.size() || !IsSpace(text[at + 2])) return 0;
    std::size_t start = at + 2;
    while (start < text.size() && IsSpace(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    // The file's name is the word up to its last colon, whose line number runs to the word's end.
    const std::string_view word = text.substr(start, end - start);
    const std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == word.size() ||
        word.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
        return 0;
    const std::size_t dot = word.rfind('.', colon);
    if (dot == std::string_view::npos || dot == 0) return 0;
    static constexpr std::string_view KSources[] = {"cxx", "hxx", "cpp", "hpp", "cc", "c", "h"};
    const std::string_view extension = word.substr(dot + 1, colon - dot - 1);
    for (const std::string_view source : KSources)
        if (extension == source) return end - at;
    return 0;
}

}  // namespace

// The office's messages may name its own source files ("at .../file.cxx:123"), which tell a user
// nothing; a message is as long as the office makes it, so it is read once, left to right.
std::string ServerMessageForUser(const std::string& message) {
    std::string text;
    bool space = false;
    for (std::size_t at = 0; at < message.size();) {
        if (!IsSpace(message[at])) {
            if (space && !text.empty()) text += ' ';
            space = false;
            text += message[at++];
            continue;
        }
        while (at < message.size() && IsSpace(message[at])) ++at;
        space = true;
        if (const std::size_t location = SourceLocation(message, at)) at += location;
    }
    return text;
}

}  // namespace kestrovane
