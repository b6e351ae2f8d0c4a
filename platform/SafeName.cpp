/*
 * Reduces a name to its last path component, copies it character by character with unfit bytes
 * turned into underscores, strips leading dots and shortens the result. The length is cut last,
 * and from the stem, so that the extension survives.
 */
#include "platform/SafeName.h"

namespace kestrovane {

namespace {

constexpr std::size_t KExtensionLimit = 16;

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Must come before the loop below, or byte(i) would read past the end of a truncated sequence.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

// At most limit bytes of text, not cut inside a character.
std::string_view Prefix(std::string_view text, std::size_t limit) {
    // Past this return text[limit] exists. If that byte continues a character, the cut moves back
    // to the lead byte and drops the character whole.
    if (text.size() <= limit) return text;
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return text.substr(0, limit);
}

}  // namespace

std::string SafeFileName(std::string_view name) {
    if (const auto separator = name.find_last_of("/\\"); separator != std::string_view::npos)
        name.remove_prefix(separator + 1);
    std::string safe;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = Utf8Length(name, i);
        const bool control = length == 1 && (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F);
        if (length == 0 || control) {
            safe += '_';
            // One byte only, so the next is judged afresh: the bytes C3 41 become _A.
            ++i;
        } else {
            safe.append(name, i, length);
            i += length;
        }
    }
    // For a name of dots alone the search gives npos, and erase then empties the string, which
    // leads to "document".
    safe.erase(0, safe.find_first_not_of('.'));
    if (safe.empty()) return "document";
    const auto dot = safe.rfind('.');
    const std::string_view extension =
        dot != std::string::npos && safe.size() - dot <= KExtensionLimit ? std::string_view(safe).substr(dot) : "";
    const std::string_view stem = std::string_view(safe).substr(0, safe.size() - extension.size());
    // With ".pdf" as the extension the stem keeps at most 116 bytes.
    return std::string(Prefix(stem, KSafeNameLimit - extension.size())) + std::string(extension);
}

}  // namespace kestrovane
