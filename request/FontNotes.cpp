#include "FontNotes.h"

#include <kestrovane/Errors.h>

namespace kestrovane::request {

namespace {

std::string Described(const TFontSubstitution& font) {
    std::string text = font.Font;
    for (std::size_t i = 0; i < font.UsedInstead.size(); ++i) text += (i == 0 ? " -> " : ", ") + font.UsedInstead[i];
    return text + (font.MetricCompatible ? " (metric-compatible)" : " (missing)");
}

}  // namespace

std::string FontsText(const TFontReport& report) {
    if (!report.Known) return "unknown";
    std::string text;
    for (const TFontSubstitution& font : report.Fonts) text += (text.empty() ? "" : "; ") + Described(font);
    return text;
}

void RefuseMissingFonts(const TFontReport& report) {
    std::string names;
    for (const TFontSubstitution& font : report.Missing()) names += (names.empty() ? "" : ", ") + Described(font);
    if (!names.empty()) throw EKestrovane(TErrorCode::MissingFonts, "fonts missing: " + names);
}

}  // namespace kestrovane::request
