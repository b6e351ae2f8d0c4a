// The office's log of font substitutions as it comes on the wire, and what the report makes of
// it: an office without the log is "unknown", a font drawn by itself is no substitution, the
// office's interface font is not the document's, the entries of one font are one.
#include "FakePeer.h"
#include "FontMapping.h"

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;

namespace {

TBytes Reply(const TBytes& body = {}) {
    return TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF).Raw(body).Block();
}

// createInstanceWithContext's toolkit, queryInterface's answer for its log (void without), the
// toolkit's release, and the start's reply.
TBytes Started(bool hasLog) {
    const TBytes toolkit = Reply(TWire().String("toolkit").Short(0xFFFF).Data());
    if (!hasLog) return Concat({toolkit, Reply({0x00}), Reply()});
    const TBytes log = Reply(TWire().Bytes({0x96, 0x00, 0x00}).String("com.sun.star.awt.XFontMappingUse")
                                 .String("toolkit").Short(0xFFFF).Data());
    return Concat({toolkit, log, Reply(), Reply()});
}

struct TEntry {
    std::string Asked;
    std::vector<std::string> Used;
};

// finishTrackingFontMappingUse's sequence<FontMappingUseItem>, then the log's release.
TBytes Finished(const std::vector<TEntry>& entries) {
    TWire body;
    body.Compressed(static_cast<std::uint32_t>(entries.size()));
    for (const TEntry& entry : entries) {
        body.String(entry.Asked).Compressed(static_cast<std::uint32_t>(entry.Used.size()));
        for (const std::string& used : entry.Used) body.String(used);
        body.Long(1);
    }
    return Concat({Reply(body.Data()), Reply()});
}

class FontMapping : public ::testing::Test {
protected:
    FontMapping() {
        FProbe.FServiceManager = {"com.sun.star.lang.XMultiComponentFactory", "smgr"};
        FProbe.FComponentContext = {"com.sun.star.uno.XComponentContext", "ctx"};
    }

    TWireProbe FProbe;
};

TEST_F(FontMapping, AnOfficeWithoutTheLogMakesTheReportUnknown) {
    FProbe.PeerSend(Started(false));
    TUNOTuple log = StartFontTracking(FProbe);
    EXPECT_TRUE(log.OID.empty());
    FProbe.PeerReceived();
    const TFontReport report = FinishFontTracking(FProbe, log);
    EXPECT_TRUE(FProbe.PeerReceived().empty()) << "nothing to ask of an office without the log";
    EXPECT_FALSE(report.Known);
    EXPECT_TRUE(report.Fonts.empty());
}

TEST_F(FontMapping, TheLogBecomesOneEntryPerFontMissingWithTheFamiliesDrawnInstead) {
    FProbe.PeerSend(Started(true));
    TUNOTuple log = StartFontTracking(FProbe);
    EXPECT_EQ(log.OID, "toolkit");
    FProbe.PeerSend(Finished({
        {"Calibri", {"Carlito/Regular"}},
        {"Calibri", {"Carlito/Bold"}},
        {"ARIAL", {"Liberation Sans/Regular"}},
        {"Arial;Helvetica", {"Liberation Sans/Bold"}},
        // A font the office has, with another for the glyphs it lacks: no substitution.
        {"Liberation Serif", {"Liberation Serif/Regular", "DejaVu Serif/Book"}},
        {"Segoe UI", {"DejaVu Sans/Book"}},
        {"Zorblax", {"DejaVu Sans/Book"}},
        {"Zorblax", {"Noto Sans CJK SC/Regular"}},
        // A metric twin for some of its text only is no metric twin.
        {"Cambria", {"Caladea/Regular"}},
        {"Cambria", {"DejaVu Serif/Book"}},
    }));
    const TFontReport report = FinishFontTracking(FProbe, log);
    EXPECT_TRUE(log.OID.empty());
    ASSERT_TRUE(report.Known);
    std::string text;
    for (const TFontSubstitution& font : report.Fonts) {
        text += font.Font + " ->";
        for (const std::string& used : font.UsedInstead) text += " " + used;
        text += font.MetricCompatible ? " (compatible); " : " (missing); ";
    }
    EXPECT_EQ(text, "ARIAL -> Liberation Sans (compatible); Calibri -> Carlito (compatible); "
                    "Cambria -> Caladea DejaVu Serif (missing); Zorblax -> DejaVu Sans Noto Sans CJK SC (missing); ");
    ASSERT_EQ(report.Missing().size(), 2u);
    EXPECT_EQ(report.Missing()[0].Font, "Cambria");
    EXPECT_EQ(report.Substituted().size(), 2u);
}

TEST(MetricCompatible, PairsTheFontsWithTheirMetricTwinsOnly) {
    EXPECT_TRUE(MetricCompatible("Calibri", "Carlito"));
    EXPECT_TRUE(MetricCompatible("times new roman", "Liberation Serif"));
    EXPECT_TRUE(MetricCompatible("Courier New", "Liberation Mono"));
    EXPECT_TRUE(MetricCompatible("Helvetica", "Nimbus Sans"));
    EXPECT_FALSE(MetricCompatible("Helvetica", "Nimbus Roman"));
    EXPECT_FALSE(MetricCompatible("Calibri Light", "Carlito"));
    EXPECT_FALSE(MetricCompatible("Arial", "Liberation Serif"));
    EXPECT_TRUE(MetricCompatible("Wingdings", "OpenSymbol"));
    EXPECT_FALSE(MetricCompatible("Calibri", "OpenSymbol"));
}

}  // namespace
