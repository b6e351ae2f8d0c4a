#include "Url.h"

#include <kestrovane/Location.h>

#include <cstdio>
#include <filesystem>

namespace kestrovane {

std::string EscapeUrlPath(std::string_view path) {
    constexpr std::string_view KSafePunctuation = "-._~/";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        if (alphanumeric || KSafePunctuation.find(c) != std::string_view::npos) {
            escaped += c;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        }
    }
    return escaped;
}

std::string FileUrl(const std::string& path) {
    return "file://" + EscapeUrlPath(std::filesystem::absolute(path).string());
}

}  // namespace kestrovane
