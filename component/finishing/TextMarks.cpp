// The checks of a text mark that need no PDF: the fuzz build's options reader runs them too.
#include "TextMarks.h"

#include <kestrovane/Errors.h>
#include <kestrovane/Finishing.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrovane::finishing {

// UTF-8 to the fonts' WinAnsiEncoding, which agrees with Latin-1 from 0x20 to 0x7E and 0xA0 up.
std::string WinAnsi(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            bytes += static_cast<char>(c);
            continue;
        }
        const bool twoBytes = (c == 0xC2 || c == 0xC3) && i + 1 < text.size();
        const auto next = twoBytes ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned code = twoBytes ? ((c & 0x1F) << 6 | (next & 0x3F)) : 0;
        if (!twoBytes || (next & 0xC0) != 0x80 || code < 0xA0)
            throw EKestrovane("the mark's text holds a character that the standard fonts lack: only Latin-1 letters and signs");
        bytes += static_cast<char>(code);
        ++i;
    }
    return bytes;
}

}  // namespace kestrovane::finishing

namespace kestrovane {

namespace {

// The standard fonts whose widths every reader knows, which a text mark may name.
constexpr std::array<std::string_view, 12> KStandardFonts = {
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",       "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",     "Courier-Oblique",   "Courier-BoldOblique"};

}  // namespace

void CheckPdfTextMark(const TPdfTextMark& mark) {
    if (std::find(KStandardFonts.begin(), KStandardFonts.end(), mark.Font) == KStandardFonts.end())
        throw EKestrovane("the mark's font \"" + mark.Font +
                          "\" is not a standard one: Helvetica, Times-Roman or Courier, -Bold, -Oblique or -Italic");
    if (mark.Text.empty()) throw EKestrovane("the mark has no text");
    finishing::WinAnsi(mark.Text);
    if (!(mark.Points > 0 && mark.Points <= 1000)) throw EKestrovane("the mark's size is not from 0 to 1000 points");
    if (!(mark.Opacity >= 0 && mark.Opacity <= 1)) throw EKestrovane("the mark's opacity is not from 0 to 1");
    if (!std::isfinite(mark.Rotation)) throw EKestrovane("the mark's rotation is not a number");
    for (const double part : {mark.Red, mark.Green, mark.Blue})
        if (!(part >= 0 && part <= 1)) throw EKestrovane("the mark's colour is not from 0 to 1 in each part");
}

}  // namespace kestrovane
