// Paper sizes as users name them.
#include <kestrovane/Errors.h>
#include <kestrovane/PageLayout.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace kestrovane {

namespace {

constexpr std::int32_t KSmallestSide = 1'000;   // 10 mm
constexpr std::int32_t KLargestSide = 300'000;  // 3 m

// "215.9" → 21590.
std::int32_t Hundredths(const std::string& whole, const std::string& fraction) {
    if (whole.size() > 4) return KLargestSide + 1;
    return std::stoi(whole) * 100 + (fraction.empty() ? 0 : std::stoi((fraction + "0").substr(0, 2)));
}

}  // namespace

TPaperSize ParsePaperSize(std::string_view given) {
    std::string text(given);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, TPaperSize> KNamed[] = {
        {"a4", {21'000, 29'700}}, {"a3", {29'700, 42'000}}, {"letter", {21'590, 27'940}}, {"legal", {21'590, 35'560}}};
    for (const auto& [name, size] : KNamed)
        if (text == name) return size;
    static const std::regex KMillimetres(R"((\d+)(?:\.(\d{1,2}))?x(\d+)(?:\.(\d{1,2}))?mm)");
    std::smatch parts;
    if (std::regex_match(text, parts, KMillimetres)) {
        const TPaperSize size{Hundredths(parts[1], parts[2]), Hundredths(parts[3], parts[4])};
        const auto fits = [](std::int32_t side) { return side >= KSmallestSide && side <= KLargestSide; };
        if (fits(size.Width) && fits(size.Height)) return size;
    }
    throw EKestrovane("bad paper size '" + std::string(given) +
                      "' (a4, a3, letter, legal or WIDTHxHEIGHTmm such as 210x297mm, each side from 10 to 3000 mm)");
}

}  // namespace kestrovane
