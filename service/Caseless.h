// Comparisons of ASCII text without regard to case, as HTTP and MIME names are compared.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kestrovane::service {

inline bool SameCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

inline bool StartsCaseless(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameCaseless(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrovane::service
