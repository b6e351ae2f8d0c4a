// The fonts installed for the server are the ones that end up in the PDF: the metric-compatible
// stand-ins for Office's fonts, and a CJK family, without which CJK text is drawn as empty boxes.
#include "Fonts.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

struct TFontCase {
    std::string Document;
    TFont Installed;
    // The start of the embedded font's name: its style follows, e.g. "Carlito-Bold".
    std::string EmbeddedPrefix;
};

TEST(Fonts, DocumentsAreSetInTheFontsTheyNameOrTheirStandIns) {
    const std::vector<TFontCase> cases = {
        {"long-chinese-tender.docx", {"Noto Sans CJK SC", "fonts-noto-cjk"}, "NotoSansCJK"},
        {"japanese.rtf", {"Noto Serif CJK JP", "fonts-noto-cjk"}, "NotoSerifCJK"},
        {"formatting-images.docx", {"Carlito", "fonts-crosextra-carlito"}, "Carlito"},    // Calibri
        {"tables.docx", {"Caladea", "fonts-crosextra-caladea"}, "Caladea"},               // Cambria
        {"small.xlsx", {"Liberation Sans", "fonts-liberation2"}, "LiberationSans"},       // Arial
        {"word97.doc", {"Liberation Serif", "fonts-liberation2"}, "LiberationSerif"},     // Times New Roman
    };
    for (const TFontCase& c : cases) {
        SCOPED_TRACE(c.Document);
        const std::string missing = MissingFonts({c.Installed});
        if (!missing.empty()) {
            ADD_FAILURE() << missing;
            continue;
        }
        TKestrovane bridge(Office().Host(), Office().Port());
        TFileStream input(CorpusFile(c.Document), TFileStream::TMode::OpenRead);
        bridge.LoadFromUpload(input);
        const std::string pdf = ScratchDirectory() + "/" + c.Document + ".fonts.pdf";
        {
            TFileStream out(pdf, TFileStream::TMode::Create);
            bridge.ExportPDFThroughClientStream(out);
        }
        const std::vector<std::string> fonts = PdfEmbeddedFonts(pdf);
        const bool embedded = std::any_of(fonts.begin(), fonts.end(),
                                          [&](const std::string& font) { return font.rfind(c.EmbeddedPrefix, 0) == 0; });
        EXPECT_TRUE(embedded) << "no " << c.EmbeddedPrefix << " among " << ::testing::PrintToString(fonts);
    }
}

}  // namespace
