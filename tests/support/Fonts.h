// The fonts that the test command installs for the office server. Layouts, page counts and
// glyphs in the PDF follow them, so a test that depends on them checks for them first and
// names the package that is missing, rather than failing on a page count.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::test {

struct TFont {
    std::string Family;
    std::string Package;
};

// Every family the server machine is expected to have.
const std::vector<TFont>& ServerFonts();

// Empty when fontconfig knows every family; else one line per missing family with its package.
std::string MissingFonts(const std::vector<TFont>& fonts = ServerFonts());

}  // namespace kestrovane::test
