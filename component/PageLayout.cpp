// Paper sizes as users name them.
#include <kestrovane/Errors.h>
#include <kestrovane/PageLayout.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace kestrovane {

namespace {

constexpr std::int32_t KSmallestSide = 1'000;   // 10 mm
constexpr std::int32_t KLargestSide = 300'000;  // 3 m

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A side in millimetres with at most two decimals ("215.9") read from text at `at`, in
// hundredths (21590); none when no digits are there. Each character is read once, whatever the
// length: a side of more than four whole digits is past the largest.
std::optional<std::int32_t> Side(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    std::int32_t whole = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at)
        if (at - start < 5) whole = whole * 10 + (text[at] - '0');
    if (at == start) return std::nullopt;
    if (at - start > 4) whole = KLargestSide;
    std::int32_t hundredths = whole * 100;
    if (at < text.size() && text[at] == '.') {
        const std::size_t decimals = ++at;
        for (std::int32_t unit = 10; at < text.size() && IsDigit(text[at]) && at - decimals < 2; ++at, unit /= 10)
            hundredths += (text[at] - '0') * unit;
        if (at == decimals) return std::nullopt;
    }
    return hundredths;
}

// WIDTHxHEIGHTmm, lower case.
std::optional<TPaperSize> Millimetres(std::string_view text) {
    std::size_t at = 0;
    const std::optional<std::int32_t> width = Side(text, at);
    if (!width || at == text.size() || text[at++] != 'x') return std::nullopt;
    const std::optional<std::int32_t> height = Side(text, at);
    if (!height || text.substr(at) != "mm") return std::nullopt;
    return TPaperSize{*width, *height};
}

}  // namespace

TPaperSize ParsePaperSize(std::string_view given) {
    std::string text(given);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, TPaperSize> KNamed[] = {
        {"a4", {21'000, 29'700}}, {"a3", {29'700, 42'000}}, {"letter", {21'590, 27'940}}, {"legal", {21'590, 35'560}}};
    for (const auto& [name, size] : KNamed)
        if (text == name) return size;
    const auto fits = [](std::int32_t side) { return side >= KSmallestSide && side <= KLargestSide; };
    if (const std::optional<TPaperSize> size = Millimetres(text); size && fits(size->Width) && fits(size->Height))
        return *size;
    throw EKestrovane("bad paper size '" + std::string(given) +
                      "' (a4, a3, letter, legal or WIDTHxHEIGHTmm such as 210x297mm, each side from 10 to 3000 mm)");
}

}  // namespace kestrovane
