// The office's report of the fonts it did not have, through the library: documents written here
// that name Calibri (drawn in Carlito, metric-compatible), a font nobody has, and only fonts the
// server has; and documents of the corpus, whose fonts are known.
#include "Files.h"
#include "Fonts.h"
#include "OfficeEnvironment.h"

#include <kestrovane/Convert.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

constexpr const char* KNobodysFont = "Zorblax Unobtainium";

// An RTF document whose text is set in the fonts of its font table, one paragraph each.
std::string RtfNaming(const std::string& name, const std::vector<std::string>& fonts) {
    std::string table;
    std::string body;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        table += "{\\f" + std::to_string(i) + "\\fnil " + fonts[i] + ";}";
        body += "{\\f" + std::to_string(i) + " A line of text in " + fonts[i] + ".\\par}";
    }
    const std::string path = ScratchDirectory() + "/" + name;
    std::ofstream(path, std::ios::binary) << "{\\rtf1\\ansi\\deff0{\\fonttbl" << table << "}\\fs24 " << body << "}";
    return path;
}

std::string Described(const TFontReport& report) {
    std::string text = report.Known ? "" : "unknown";
    for (const TFontSubstitution& font : report.Fonts) {
        text += font.Font + " ->";
        for (const std::string& used : font.UsedInstead) text += " " + used;
        text += font.MetricCompatible ? " (compatible); " : " (missing); ";
    }
    return text;
}

TFontReport Converted(const std::string& input) {
    return Convert(Office().Host(), Office().Port(), input, input + ".pdf");
}

TEST(FontReport, TellsTheFontsTheOfficeDidNotHaveAndWhetherTheirSubstitutesKeepTheirMetrics) {
    ASSERT_EQ(MissingFonts(), "");
    struct TCase {
        std::vector<std::string> Fonts;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {{"Calibri"}, "Calibri -> Carlito (compatible); "},
        {{"Cambria", "Arial", "Times New Roman", "Courier New"},
         "Arial -> Liberation Sans (compatible); Cambria -> Caladea (compatible); Courier New -> Liberation Mono "
         "(compatible); Times New Roman -> Liberation Serif (compatible); "},
        // fontconfig's default sans family stands in for what has no metric twin.
        {{KNobodysFont}, std::string(KNobodysFont) + " -> DejaVu Sans (missing); "},
        {{"DejaVu Sans", "Liberation Serif", "Carlito"}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(cases[i].Fonts));
        const TFontReport report = Converted(RtfNaming("fonts-" + std::to_string(i) + ".rtf", cases[i].Fonts));
        EXPECT_TRUE(report.Known);
        EXPECT_EQ(Described(report), cases[i].Expected);
    }
}

// The office's log is the process's: a second document on the same server, and a second
// conversion of the same document, tell only their own fonts, as the first time.
TEST(FontReport, EachConversionTellsItsOwnFontsOnAServerThatConvertedOthers) {
    const std::string calibri = RtfNaming("calibri-again.rtf", {"Calibri"});
    const std::string present = RtfNaming("present-after.rtf", {"Liberation Sans"});
    TKestrovane bridge(Office().Host(), Office().Port());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Described(Convert(bridge, calibri, calibri + ".pdf")), "Calibri -> Carlito (compatible); ");
        EXPECT_EQ(Described(Convert(bridge, present, present + ".pdf")), "");
    }
}

TEST(FontReport, CorpusDocumentsTellTheirOfficeFonts) {
    ASSERT_EQ(MissingFonts(), "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tables.docx", "Cambria -> Caladea (compatible); "},
        {"small.xlsx", "Arial -> Liberation Sans (compatible); "},
        {"tables.odt", ""},
        // Calibri Light has no metric twin among the server's fonts; the office recodes the
        // bullets of Symbol and Wingdings to its own OpenSymbol.
        {"formatting-images.docx", "Calibri -> Carlito (compatible); Calibri Light -> DejaVu Sans (missing); "
                                   "Courier New -> Liberation Mono (compatible); Symbol -> OpenSymbol (compatible); "
                                   "Wingdings -> OpenSymbol (compatible); "},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        const std::string output = ScratchDirectory() + "/" + document + ".fonts.pdf";
        EXPECT_EQ(Described(Convert(Office().Host(), Office().Port(), CorpusFile(document), output)), expected);
    }
}

// Without a StartFontReport the report cannot say: unknown, never "none missing".
TEST(FontReport, IsUnknownWhenNotAsked) {
    TKestrovane bridge(Office().Host(), Office().Port());
    const TFontReport report = bridge.FontReport();
    EXPECT_FALSE(report.Known);
    EXPECT_TRUE(report.Fonts.empty());
}

}  // namespace
