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

std::string MissingFontsText(const TFontReport& report) {
    std::string text;
    for (const TFontSubstitution& font : report.Missing()) {
        text += (text.empty() ? "" : "; ") + font.Font;
        for (std::size_t i = 0; i < font.UsedInstead.size(); ++i) text += (i == 0 ? " -> " : ", ") + font.UsedInstead[i];
    }
    return text;
}

void RefuseMissingFonts(const TFontReport& report) {
    if (const std::string missing = MissingFontsText(report); !missing.empty())
        throw EKestrovane(TErrorCode::MissingFonts, "fonts missing: " + missing);
}

}  // namespace kestrovane::request
