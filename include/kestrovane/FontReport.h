// The fonts that a document named and the office did not have, as the office itself noted while
// it exported the document.
#pragma once

#include "Api.h"

#include <string>
#include <vector>

namespace kestrovane {

struct TFontSubstitution {
    std::string Font;                      // as the document names it
    std::vector<std::string> UsedInstead;  // what the office drew with in its place, in its order
    // What the office drew it in has its metrics (Carlito for Calibri, Liberation Sans for
    // Arial...): lines and pages fall as they would with the font itself. The office's OpenSymbol
    // counts as such for the symbol fonts whose characters it recodes to it (Symbol, Wingdings).
    bool MetricCompatible = false;
};

struct TFontReport {
    // False when the office cannot tell (one older than 7.3, or none asked): the fonts are
    // unknown, which is not the same as none missing.
    bool Known = false;
    std::vector<TFontSubstitution> Fonts;  // by the font's name

    // Those without a metric-compatible substitute.
    KESTROVANE_API std::vector<TFontSubstitution> Missing() const;
    // Those with one.
    KESTROVANE_API std::vector<TFontSubstitution> Substituted() const;
};

// Whether substitute has the metrics of font, as the metric aliases of fontconfig and the
// office's replacement table pair them; names compare without regard to case.
KESTROVANE_API bool MetricCompatible(const std::string& font, const std::string& substitute);

}  // namespace kestrovane
