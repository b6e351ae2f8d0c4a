// Texts loaded as documents, in their code page, reach the PDF as they were written.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

struct TCase {
    const char* Name;
    std::string Text;
    const char* CodePage;
    std::string Expected;  // whitespace collapsed
};

TEST(Text, ReachesThePdfAsWritten) {
    const std::string longLine = [] {
        std::string words;
        for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
        return words;
    }();
    const TCase cases[] = {
        {"accents-euro-cjk", "Grüße café déjà € 中文 日本語", "UTF-8", "Grüße café déjà € 中文 日本語 "},
        {"crlf", "line one\r\nline two\r\n", "UTF-8", "line one line two "},
        {"windows-1252", "Gr\xFC\xDF" "e \x80 na\xEFve", "WINDOWS-1252", "Grüße € naïve "},
        {"long", longLine, "UTF-8", longLine},
        {"empty", "", "UTF-8", ""},
    };
    TKestrovane bridge(Office().Host(), Office().Port());
    for (const TCase& c : cases) {
        bridge.LoadFromText(c.Text, c.CodePage);
        const std::string pdf = ScratchDirectory() + "/text-" + c.Name + ".pdf";
        {
            TFileStream out(pdf, TFileStream::TMode::Create);
            bridge.ExportPDFThroughClientStream(out);
        }
        EXPECT_EQ(PdfPages(pdf), 1) << c.Name;
        EXPECT_EQ(PdfText(pdf), c.Expected) << c.Name;
    }
}

TEST(Text, TwoExportsOfOneDocumentAndAnExportAfterExistingData) {
    TKestrovane bridge(Office().Host(), Office().Port());
    bridge.LoadFromText("exported twice", "UTF-8");
    TMemoryStream first;
    bridge.ExportPDFThroughClientStream(first);
    TMemoryStream second("prefix");
    second.SetPosition(6);
    bridge.ExportPDFThroughClientStream(second);
    const std::string firstBytes(first.Bytes().begin(), first.Bytes().end());
    const std::string secondBytes(second.Bytes().begin(), second.Bytes().end());
    EXPECT_EQ(firstBytes.rfind("%PDF", 0), 0u);
    EXPECT_EQ(secondBytes.rfind("prefix%PDF", 0), 0u);
    EXPECT_EQ(secondBytes.size(), firstBytes.size() + 6);
}

// A long-lived bridge meets more server threads and objects than its caches hold.
TEST(Text, ThreeHundredConversionsOnOneBridge) {
    TKestrovane bridge(Office().Host(), Office().Port());
    for (int i = 0; i < 300; ++i) {
        bridge.LoadFromText("document " + std::to_string(i), "UTF-8");
        TMemoryStream pdf;
        bridge.ExportPDFThroughClientStream(pdf);
        ASSERT_GT(pdf.GetSize(), 1000) << i;
    }
    const std::string pdf = ScratchDirectory() + "/last.pdf";
    {
        TFileStream out(pdf, TFileStream::TMode::Create);
        bridge.ExportPDFThroughClientStream(out);
    }
    EXPECT_EQ(PdfText(pdf), "document 299 ");
}

}  // namespace
