// Finishing without a server: how a split reads its parts, the XMP metadata kept in step
// with the document information, and the steps on pages, images and the outline.
#include "finishing/Metadata.h"

#include <kestrovane/Errors.h>
#include <kestrovane/Finishing.h>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

using namespace kestrovane;

namespace {

TEST(Finishing, SplitSpansFollowTheirText) {
    struct TCase {
        std::string How;
        int Pages;
        std::vector<TPageSpan> Spans;
    };
    const std::vector<TCase> cases = {
        {"pages", 3, {{1, 1}, {2, 2}, {3, 3}}},
        {"2", 5, {{1, 2}, {3, 4}, {5, 5}}},
        {"10", 3, {{1, 3}}},
        {"1-2,3,4-", 6, {{1, 2}, {3, 3}, {4, 6}}},
        {"-2,2-2", 3, {{1, 2}, {2, 2}}},
        {"pages", 0, {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(SplitSpans(c.How, c.Pages), c.Spans) << c.How;
}

TEST(Finishing, ASplitOutsideThePagesNamesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"5-2", "split range 5-2 selects no page"},
        {"2-4", "split range 2-4 goes beyond the last page; the PDF has 3 pages"},
        {"1,,2", "bad split '1,,2'"},
        {"0", "bad split '0'"},
        {"all", "bad split 'all'"},
    };
    for (const auto& [how, message] : cases) {
        try {
            SplitSpans(how, 3);
            ADD_FAILURE() << how;
        } catch (const EKestrovane& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

TEST(Finishing, XmpGetsTheNewValuesInPlaceOfTheOld) {
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>2</pdfaid:part>"
        "</rdf:Description><rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreatorTool=\"Old\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
        "<xmp:CreateDate>2026-01-01</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>";
    TPdfMetadata metadata;
    metadata.Title = "A & <B>";
    metadata.Keywords = "k";
    metadata.Creator = "New";
    const std::string updated = finishing::XmpWithMetadata(xmp, metadata);
    EXPECT_EQ(updated.find("Old"), std::string::npos) << updated;
    for (const char* kept : {"<pdfaid:part>2</pdfaid:part>", "<xmp:CreateDate>2026-01-01</xmp:CreateDate>"})
        EXPECT_NE(updated.find(kept), std::string::npos) << kept;
    for (const char* added : {"<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; &lt;B&gt;</rdf:li></rdf:Alt></dc:title>",
                              "<pdf:Keywords>k</pdf:Keywords>", "<xmp:CreatorTool>New</xmp:CreatorTool>"})
        EXPECT_NE(updated.find(added), std::string::npos) << added;
    EXPECT_EQ(updated.find("dc:creator"), std::string::npos);
    EXPECT_EQ(finishing::XmpWithMetadata(xmp, {}), xmp);
}

TEST(Finishing, XmpNamesTheConformanceLevelGiven) {
    EXPECT_EQ(finishing::XmpWithConformance("<a><pdfaid:part>1</pdfaid:part><pdfaid:conformance>A</pdfaid:conformance></a>", 'B'),
              "<a><pdfaid:part>1</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></a>");
    EXPECT_EQ(finishing::XmpWithConformance("<d pdfaid:part=\"1\" pdfaid:conformance=\"A\"/>", 'B'),
              "<d pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>");
}

}  // namespace

namespace {

// A small PDF: pages with an annotation on the first, and as PDF/A-1a, tagged, would have
// it: an XMP identification and an output intent. Without an xref table: QPDF rebuilds it.
std::string SamplePdf(int pages, bool pdfa) {
    std::string kids;
    std::string objects;
    for (int page = 0; page < pages; ++page) {
        const int number = 10 + page;
        kids += std::to_string(number) + " 0 R ";
        objects += std::to_string(number) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" +
                   (page == 0 ? " /Annots [5 0 R]" : "") + " >> endobj\n";
    }
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>1</pdfaid:part>"
        "<pdfaid:conformance>A</pdfaid:conformance></rdf:Description></rdf:RDF></x:xmpmeta>";
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R" +
           std::string(pdfa ? " /Metadata 3 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 "
                              "/OutputConditionIdentifier (sRGB IEC61966-2.1) >>]"
                            : "") +
           " >> endobj\n2 0 obj << /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
           " >> endobj\n3 0 obj << /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) +
           " >> stream\n" + xmp +
           "\nendstream endobj\n4 0 obj << /Length 0 >> stream\n\nendstream endobj\n"
           "5 0 obj << /Type /Annot /Subtype /Square /Rect [10 10 50 50] /F 4 /AP << /N 6 0 R >> >> endobj\n"
           "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length 11 >> stream\n0 0 40 40 re\n"
           "endstream endobj\n" +
           objects + "trailer << /Root 1 0 R /Size " + std::to_string(10 + pages) + " >>\n%%EOF\n";
}

bool Holds(const std::string& pdf, const std::string& text) { return pdf.find(text) != std::string::npos; }

TEST(Finishing, StepsShowInTheWrittenPdf) {
    TPdfFinish metadata;
    metadata.Metadata.Producer = "Kiln";
    metadata.Metadata.CreationDate = "2026-01-31T09:30:00+01:00";
    metadata.Metadata.Trapped = "False";
    metadata.Metadata.Custom = {{"Batch", "42"}};
    TPdfFinish flatten;
    flatten.Flatten = true;
    TPdfFinish attach;
    attach.Attachments = {{"note.txt", "a note"}};
    TPdfFinish level;
    level.PdfAConformance = 'B';
    const std::string plain = SamplePdf(2, false);
    const std::string pdfa = SamplePdf(3, true);
    struct TCase {
        const char* What;
        std::vector<std::string> Pdfs;
        std::vector<std::string> Held;
        std::vector<std::string> Gone;
    };
    const std::vector<TCase> cases = {
        {"metadata", {FinishPdf(pdfa, metadata)},
         {"/Producer (Kiln)", "/CreationDate (D:20260131093000+01'00')", "/Trapped /False", "/Batch (42)",
          "<pdf:Producer>Kiln</pdf:Producer>", "<xmp:CreateDate>2026-01-31T09:30:00+01:00</xmp:CreateDate>",
          "<pdf:Trapped>False</pdf:Trapped>"},
         {}},
        {"flatten", {FinishPdf(plain, flatten)}, {}, {"/Annots", "/Square"}},
        {"attach", {FinishPdf(plain, attach)}, {"/EmbeddedFiles", "(note.txt)"}, {}},
        {"merge of PDF/A", {MergePdfs({{"a", pdfa}, {"b", plain}}, level)},
         {"%PDF-1.4", "/GTS_PDFA1", "<pdfaid:part>1</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>"},
         {"<pdfaid:conformance>A"}},
        {"split of PDF/A", SplitPdf(pdfa, {{1, 1}, {2, 3}}),
         {"/GTS_PDFA1", "<pdfaid:part>1</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>"}, {}},
        {"merge of plain PDFs", {MergePdfs({{"a", plain}, {"b", plain}})}, {}, {"pdfaid", "/OutputIntents"}},
    };
    for (const TCase& c : cases)
        for (const std::string& pdf : c.Pdfs) {
            for (const std::string& held : c.Held) EXPECT_TRUE(Holds(pdf, held)) << c.What << ": " << held;
            for (const std::string& gone : c.Gone) EXPECT_FALSE(Holds(pdf, gone)) << c.What << ": " << gone;
        }
}

TEST(Finishing, ADateIsIsoOrRefused) {
    const std::pair<std::string, std::string> toPdf[] = {
        {"2026-01-31", "D:20260131"},
        {"2026-01-31T09:30Z", "D:202601310930" "00Z"},
        {"2026-01-31T09:30:15", "D:20260131093015"},
        {"2026-01-31T09:30:15-05:30", "D:20260131093015-05'30'"},
    };
    for (const auto& [iso, pdf] : toPdf) EXPECT_EQ(finishing::PdfDate(iso), pdf) << iso;
    for (const std::string& bad : {std::string("31/01/2026"), std::string("2026-01-31T09"), std::string("2026-01-31T09:30+01"),
                                   std::string("2026-01-31Z"), std::string("2026-01-31T09:30:15Zx"),
                                   "2026-01-31T" + std::string(1 << 20, '0')})
        EXPECT_THROW(CheckPdfMetadataDate(bad), EKestrovane) << bad.substr(0, 40);
    // Writers differ after the Z and in the offset's quotes; what is no PDF date stays as it is.
    const std::pair<std::string, std::string> toIso[] = {
        {"D:2026", "2026-01-01"},
        {"D:202601", "2026-01-01"},
        {"D:20260131", "2026-01-31"},
        {"D:2026013109", "2026-01-31T09:00:00"},
        {"D:20260131093015Z", "2026-01-31T09:30:15Z"},
        {"D:20260131093015Z00'00'", "2026-01-31T09:30:15Z"},
        {"D:20260131093015Z'", "2026-01-31T09:30:15Z"},
        {"D:20260131093015+01'00'", "2026-01-31T09:30:15+01:00"},
        {"D:20260131093015-05", "2026-01-31T09:30:15-05:00"},
        {"D:2026013", "D:2026013"},
        {"D:20260131093015Z00", "D:20260131093015Z00"},
        {"yesterday", "yesterday"},
    };
    for (const auto& [pdf, iso] : toIso) EXPECT_EQ(finishing::IsoDate(pdf), iso) << pdf;
    const std::string digits = "D:" + std::string(1 << 20, '1');
    EXPECT_EQ(finishing::IsoDate(digits), digits);
}

// A PDF whose catalog has this XMP packet, unfiltered.
std::string PdfWithXmp(const std::string& xmp) {
    return "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [4 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) + " >> stream\n" + xmp +
           "\nendstream endobj\n4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
           "trailer << /Root 1 0 R /Size 5 >>\n%%EOF\n";
}

// A packet is a document's, of any length: read in one pass, the first element before an
// attribute, whatever it repeats or leaves open.
TEST(Finishing, XmpOfAnyLengthIsReadInOnePass) {
    const std::string title(100'000, 't');
    const std::string mega = std::string(1 << 20, 'x');
    struct TCase {
        std::string What;
        std::string Xmp;
        std::optional<std::string> Title;
    };
    const std::vector<TCase> cases = {
        {"a list's first item", "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
                                    "</rdf:li><rdf:li>b</rdf:li></rdf:Alt></dc:title>", title},
        {"bare text", "<dc:title>" + title + "</dc:title>", title},
        {"an attribute", "<rdf:Description dc:title=\"A &amp; B\"/>", "A & B"},
        {"the element before an attribute", "<d dc:title=\"attribute\"/><dc:title>element</dc:title>", "element"},
        {"an empty element, then one", "<dc:title/><dc:title >x</dc:title>", "x"},
        {"a longer name", "<dc:titles>no</dc:titles>", std::nullopt},
        {"never closed", "<dc:title>" + mega, std::nullopt},
        {"opened again and again", [&] {
             std::string xmp;
             while (xmp.size() < (1u << 20)) xmp += "<dc:title ";
             return xmp;
         }(), std::nullopt},
        {"attributes without a space", [&] {
             std::string xmp;
             while (xmp.size() < (1u << 20)) xmp += "xdc:title=\"";
             return xmp;
         }(), std::nullopt},
        {"many empty attributes, then the element", [&] {
             std::string xmp = "<d";
             while (xmp.size() < (1u << 20)) xmp += " dc:title=\"\"";
             return xmp + "/><dc:title>last</dc:title>";
         }(), "last"},
    };
    for (const TCase& c : cases) EXPECT_EQ(ReadPdfMetadata(PdfWithXmp(c.Xmp)).Title, c.Title) << c.What;

    // Written over, every occurrence of the old goes, whatever its length.
    TPdfMetadata metadata;
    metadata.Title = "new";
    const std::string old = "<x><rdf:RDF><rdf:Description dc:title=\"a\"><dc:title>" + title +
                            "</dc:title><dc:title/></rdf:Description></rdf:RDF></x>";
    const std::string updated = finishing::XmpWithMetadata(old, metadata);
    EXPECT_EQ(updated.find(title.substr(0, 10)), std::string::npos);
    EXPECT_EQ(updated.find("dc:title=\""), std::string::npos) << updated;
    EXPECT_EQ(updated.find("<dc:title/>"), std::string::npos) << updated;
    EXPECT_NE(updated.find("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">new</rdf:li></rdf:Alt></dc:title>"),
              std::string::npos) << updated;
}

}  // namespace

namespace {

// Three pages sharing one XObject dictionary of three images: a lossless RGB one, the same with a
// soft mask, and one too small to gain from JPEG.
std::string ImagesPdf() {
    std::string pixels;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) pixels += {static_cast<char>(x * y), static_cast<char>(x + y), static_cast<char>(x ^ y)};
    const auto image = [&](int size, const std::string& keys) {
        const std::string data = pixels.substr(0, static_cast<std::size_t>(size * size * 3));
        return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(size) + " /Height " + std::to_string(size) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + keys + "/Length " + std::to_string(data.size()) +
               " >> stream\n" + data + "\nendstream";
    };
    const std::string mask = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 /Length 1 >> stream\n\x80\nendstream";
    const std::string content = "q 100 0 0 100 0 0 cm /A Do /B Do /C Do Q";
    std::string pdf = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >> endobj\n"
                      "3 0 obj << /A 4 0 R /B 5 0 R /C 6 0 R >> endobj\n"
                      "4 0 obj " + image(128, "") + " endobj\n5 0 obj " + image(128, "/SMask 7 0 R ") +
                      " endobj\n6 0 obj " + image(8, "") + " endobj\n7 0 obj " + mask + " endobj\n"
                      "8 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n";
    for (int page = 10; page < 13; ++page)
        pdf += std::to_string(page) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 8 0 R "
               "/Resources << /XObject 3 0 R >> >> endobj\n";
    return pdf + "trailer << /Root 1 0 R /Size 13 >>\n%%EOF\n";
}

std::size_t Count(const std::string& pdf, const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = pdf.find(text); at != std::string::npos; at = pdf.find(text, at + 1)) ++count;
    return count;
}

TEST(Finishing, OnlyLosslessImagesWorthItBecomeJpeg) {
    TPdfFinish optimize;
    optimize.ImageQuality = 50;
    const std::string source = ImagesPdf();
    const std::string optimized = FinishPdf(source, optimize);
    EXPECT_EQ(Count(optimized, "/DCTDecode"), 1u);
    EXPECT_LT(optimized.size(), source.size() / 2);
    // Once JPEG, an image is not encoded again.
    EXPECT_EQ(Count(FinishPdf(optimized, optimize), "/DCTDecode"), 1u);
}

TEST(Finishing, AMarkStaysOnThePagesAskedThoughTheyShareResources) {
    TPdfFinish stamp;
    stamp.Mark = TPdfTextMark{.Text = "Checked", .Pages = "2"};
    const std::vector<std::string> pages = SplitPdf(FinishPdf(ImagesPdf(), stamp), {{1, 1}, {2, 2}, {3, 3}});
    EXPECT_FALSE(Holds(pages[0], "/KvMark"));
    EXPECT_TRUE(Holds(pages[1], "/KvMark1"));
    EXPECT_TRUE(Holds(pages[1], "/BaseFont /Helvetica"));
    EXPECT_FALSE(Holds(pages[2], "/KvMark"));
}

TEST(Finishing, TheOutlineWrittenIsReadBack) {
    TPdfFinish outline;
    outline.Outline = std::vector<TPdfBookmark>{{"One", 1, {{"Deeper", 3, {}}}}, {"Two", 2, {}}};
    const std::vector<TPdfBookmark> read = ReadPdfBookmarks(FinishPdf(ImagesPdf(), outline));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ((std::tuple{read[0].Title, read[0].Page, read[1].Title, read[1].Page}), (std::tuple{"One", 1, "Two", 2}));
    ASSERT_EQ(read[0].Children.size(), 1u);
    EXPECT_EQ((std::pair{read[0].Children[0].Title, read[0].Children[0].Page}), (std::pair{std::string("Deeper"), 3}));
    EXPECT_TRUE(ReadPdfBookmarks(ImagesPdf()).empty());
    outline.Outline = std::vector<TPdfBookmark>{{"Far", 4, {}}};
    EXPECT_THROW(FinishPdf(ImagesPdf(), outline), EKestrovane);
}

}  // namespace
