#include "FontMapping.h"
#include "ServerReference.h"
#include "Wire.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrovane {

namespace {

constexpr const char* KFontMappingUse = "com.sun.star.awt.XFontMappingUse";

// The families of the metric-compatible fonts that servers of ours install, each with the
// families whose metrics it has (fontconfig's metric aliases, binding "same"), and the office's
// symbol font.
struct TMetricTwins {
    const char* Substitute;
    std::vector<const char*> Fonts;
};
const TMetricTwins KMetricTwins[] = {
    {"Carlito", {"Calibri"}},
    {"Caladea", {"Cambria"}},
    {"Liberation Sans", {"Arial", "Helvetica", "Albany", "Albany AMT"}},
    {"Liberation Sans Narrow", {"Arial Narrow", "Helvetica Narrow"}},
    {"Liberation Serif", {"Times New Roman", "Times", "Thorndale", "Thorndale AMT"}},
    {"Liberation Mono", {"Courier New", "Courier", "Cumberland", "Cumberland AMT"}},
    // The PostScript faces' clones (URW's, TeX Gyre's), which fontconfig prefers for Helvetica,
    // Times and Courier where they are installed.
    {"Nimbus Sans", {"Helvetica", "Arial"}},
    {"Nimbus Sans L", {"Helvetica", "Arial"}},
    {"TeX Gyre Heros", {"Helvetica", "Arial"}},
    {"Nimbus Roman", {"Times", "Times New Roman"}},
    {"Nimbus Roman No9 L", {"Times", "Times New Roman"}},
    {"TeX Gyre Termes", {"Times", "Times New Roman"}},
    {"Nimbus Mono PS", {"Courier", "Courier New"}},
    {"Nimbus Mono L", {"Courier", "Courier New"}},
    {"TeX Gyre Cursor", {"Courier", "Courier New"}},
    // The office's own replacement for symbol fonts, whose characters it recodes to glyphs made
    // for them (StarSymbol is its old name).
    {"OpenSymbol", {"StarSymbol", "StarBats", "Symbol", "Wingdings", "Wingdings 2", "Wingdings 3", "Webdings", "MT Extra"}},
};

// The head of the office's own interface font list (VCL's default fonts, UI_SANS): the office
// asks for it while it works on any document, and its log cannot tell that from a document's.
constexpr const char* KOfficeInterfaceFont = "Segoe UI";

bool SameName(const std::string& a, const char* b) {
    const std::string_view other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The log names a font as it was asked for, which may be a list ("Calibri;Arial"), and the
// fonts used as "Family/Style": families are compared.
std::string Family(const std::string& name) { return name.substr(0, name.find_first_of(";/")); }

// One entry of the log: a font asked for, the fonts that drew it (the first, then those that
// had the glyphs it lacked), and how many times.
struct TLogEntry {
    std::string Asked;
    std::vector<std::string> Used;
};

// The fonts asked for that the office did not have, each once, with the families drawn in
// their place; a font drawn by itself, with fallbacks for some glyphs, is no substitution.
std::vector<TFontSubstitution> Substitutions(const std::vector<TLogEntry>& log) {
    std::vector<TFontSubstitution> fonts;
    for (const TLogEntry& entry : log) {
        const std::string asked = Family(entry.Asked);
        if (entry.Used.empty() || SameName(Family(entry.Used.front()), asked.c_str()) ||
            SameName(asked, KOfficeInterfaceFont))
            continue;
        const std::string used = Family(entry.Used.front());
        auto font = std::find_if(fonts.begin(), fonts.end(), [&](const auto& f) { return SameName(f.Font, asked.c_str()); });
        if (font == fonts.end()) {
            fonts.push_back({.Font = asked, .UsedInstead = {}, .MetricCompatible = true});
            font = std::prev(fonts.end());
        }
        if (std::none_of(font->UsedInstead.begin(), font->UsedInstead.end(), [&](const auto& u) { return u == used; }))
            font->UsedInstead.push_back(used);
        font->MetricCompatible = font->MetricCompatible && MetricCompatible(asked, used);
    }
    std::sort(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) { return a.Font < b.Font; });
    return fonts;
}

}  // namespace

bool MetricCompatible(const std::string& font, const std::string& substitute) {
    for (const TMetricTwins& twins : KMetricTwins)
        if (SameName(substitute, twins.Substitute))
            return std::any_of(twins.Fonts.begin(), twins.Fonts.end(), [&](const char* name) { return SameName(font, name); });
    return false;
}

std::vector<TFontSubstitution> TFontReport::Missing() const {
    std::vector<TFontSubstitution> missing;
    std::copy_if(Fonts.begin(), Fonts.end(), std::back_inserter(missing), [](const auto& font) { return !font.MetricCompatible; });
    return missing;
}

std::vector<TFontSubstitution> TFontReport::Substituted() const {
    std::vector<TFontSubstitution> substituted;
    std::copy_if(Fonts.begin(), Fonts.end(), std::back_inserter(substituted), [](const auto& font) { return font.MetricCompatible; });
    return substituted;
}

TUNOTuple StartFontTracking(TBridge& bridge) {
    TUNOTuple log;
    {
        const TServerReference toolkit = bridge.CreateInstance("com.sun.star.awt.Toolkit");
        bridge.QueryInterface(toolkit.Tuple(), KFontMappingUse, log);
    }
    if (log.OID.empty()) return log;
    TServerReference tracker(bridge, std::move(log));
    bridge.Call(wire::XFontMappingUse::StartTracking, tracker.Tuple(), TBridge::KNothing, TBridge::KNothing);
    return tracker.Detach();
}

TFontReport FinishFontTracking(TBridge& bridge, TUNOTuple& log) {
    if (log.OID.empty()) return {};
    const TServerReference tracker(bridge, std::exchange(log, {}));
    std::vector<TLogEntry> entries;
    // sequence<FontMappingUseItem>: the font asked for, the fonts used, how many times.
    bridge.Call(wire::XFontMappingUse::FinishTracking, tracker.Tuple(), TBridge::KNothing, [&] {
        for (std::uint32_t items = bridge.ReadCompressed(); items > 0; --items) {
            TLogEntry& entry = entries.emplace_back(TLogEntry{.Asked = bridge.ReadString(), .Used = {}});
            for (std::uint32_t used = bridge.ReadCompressed(); used > 0; --used) entry.Used.push_back(bridge.ReadString());
            bridge.ReadLong();
        }
    });
    return {.Known = true, .Fonts = Substitutions(entries)};
}

}  // namespace kestrovane
