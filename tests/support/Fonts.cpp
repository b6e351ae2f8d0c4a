#include "Fonts.h"

#include "Process.h"

namespace kestrovane::test {

using namespace kestrovane::harness;

const std::vector<TFont>& ServerFonts() {
    static const std::vector<TFont> fonts = {
        {"Liberation Sans", "fonts-liberation2"},
        {"Liberation Serif", "fonts-liberation2"},
        {"Liberation Mono", "fonts-liberation2"},
        {"Carlito", "fonts-crosextra-carlito"},
        {"Caladea", "fonts-crosextra-caladea"},
        {"DejaVu Sans", "fonts-dejavu-core"},
        {"Noto Sans CJK SC", "fonts-noto-cjk"},
        {"Noto Serif CJK JP", "fonts-noto-cjk"},
    };
    return fonts;
}

std::string MissingFonts(const std::vector<TFont>& fonts) {
    std::string missing;
    for (const TFont& font : fonts) {
        // fc-list prints the families that match exactly, nothing when none is installed.
        const TProcessResult found = RunProcess({"fc-list", font.Family + ":", "family"});
        if (found.ExitCode != 0 || found.Output.empty())
            missing += "font \"" + font.Family + "\" is not installed (Debian package " + font.Package +
                       "; scripts/install-deps.sh installs it)\n";
    }
    return missing;
}

}  // namespace kestrovane::test
