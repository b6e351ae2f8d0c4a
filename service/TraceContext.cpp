#include "TraceContext.h"

#include <algorithm>
#include <string_view>

namespace kestrovane::service {

namespace {

bool LowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AllZero(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

}  // namespace

std::optional<TTraceParent> ParseTraceParent(const char* header) {
    if (!header) return std::nullopt;
    const std::string_view text(header);
    // 00-<32>-<16>-<2>: 55 characters; a later version may add fields after a dash.
    constexpr std::size_t KLength = 55;
    if (text.size() < KLength || text[2] != '-' || text[35] != '-' || text[52] != '-') return std::nullopt;
    const std::string_view version = text.substr(0, 2), trace = text.substr(3, 32), parent = text.substr(36, 16),
                           flags = text.substr(53, 2);
    if (!LowerHex(version) || version == "ff" || !LowerHex(trace) || !LowerHex(parent) || !LowerHex(flags))
        return std::nullopt;
    if (AllZero(trace) || AllZero(parent)) return std::nullopt;
    if (text.size() > KLength && (version == "00" || text[KLength] != '-')) return std::nullopt;
    return TTraceParent{std::string(text), std::string(trace)};
}

}  // namespace kestrovane::service
