// Merge, split, metadata, encryption and fast web view against the real office server, each
// read back with poppler and qpdf.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

// What a checking program prints; its errors too, for the failure message.
std::string Output(const std::vector<std::string>& arguments) {
    const TProcessResult result = RunProcess(arguments);
    return result.Output + result.Errors;
}

std::string PageText(const std::string& pdf, int page, const std::string& password = {}) {
    std::vector<std::string> arguments{"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page)};
    if (!password.empty()) arguments.insert(arguments.end(), {"-upw", password});
    arguments.insert(arguments.end(), {pdf, "-"});
    return RunProcess(arguments).Output;
}

void RunOk(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "convert");
    const TProcessResult result = RunTool(WithServer(arguments));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Errors, "");
}

TEST(Finishing, AMergeHasEveryPageInOrderAndAnOutlineEntryPerInput) {
    const std::string merged = FreshDirectory() + "/merged.pdf";
    RunOk({CorpusFile("long-manual.docx"), CorpusFile("tables.odt"), CorpusFile("three-slides.pptx"), "--merge", merged});
    ASSERT_EQ(PdfPages(merged), 16 + 1 + 3);
    EXPECT_TRUE(Contains(PageText(merged, 1), "BlogCFC"));
    EXPECT_TRUE(Contains(PageText(merged, 17), "First table"));
    EXPECT_TRUE(Contains(PageText(merged, 18), "PowerPoint"));
    const std::string outline = Output({"pdftohtml", "-xml", "-stdout", "-i", "-q", merged});
    for (const char* entry : {"<item page=\"1\">long-manual.docx</item>", "<item page=\"17\">tables.odt</item>",
                              "<item page=\"18\">three-slides.pptx</item>",
                              // the inputs' own bookmarks, below their entries
                              "<item page=\"17\">Second table</item>", "<item page=\"19\">hipsum</item>"})
        EXPECT_TRUE(Contains(outline, entry)) << entry;
}

TEST(Finishing, AFailedInputLeavesNoMergedPdf) {
    const std::string directory = FreshDirectory();
    const TProcessResult result = RunTool(WithServer(
        {"convert", CorpusFile("tables.odt"), CorpusFile("truncated.docx"), "--merge", directory + "/merged.pdf"}));
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Contains(result.Errors, "merged.pdf: not written, as not every document converted")) << result.Errors;
    EXPECT_TRUE(FilesIn(directory).empty());
}

TEST(Finishing, ASplitWritesAPdfPerPartWithItsPages) {
    const std::string directory = FreshDirectory();
    RunOk({CorpusFile("three-slides.pptx"), "--split", "pages", "--outdir", directory});
    RunOk({CorpusFile("long-manual.docx"), "--split", "2-3,15-", "-o", directory + "/manual.pdf"});
    EXPECT_EQ(FilesIn(directory), (std::vector<std::string>{"manual-1.pdf", "manual-2.pdf", "three-slides-1.pdf",
                                                            "three-slides-2.pdf", "three-slides-3.pdf"}));
    for (int part = 1; part <= 3; ++part) EXPECT_EQ(PdfPages(directory + "/three-slides-" + std::to_string(part) + ".pdf"), 1);
    EXPECT_TRUE(Contains(PdfText(directory + "/three-slides-2.pdf"), "hipsum"));
    EXPECT_EQ(PdfPages(directory + "/manual-1.pdf"), 2);
    EXPECT_EQ(PdfPages(directory + "/manual-2.pdf"), 2);

    const TProcessResult beyond =
        RunTool(WithServer({"convert", CorpusFile("tables.odt"), "--split", "1-2", "-o", directory + "/t.pdf"}));
    EXPECT_EQ(beyond.ExitCode, 1);
    EXPECT_TRUE(Contains(beyond.Errors, "split range 1-2 goes beyond the last page; the PDF has 1 page")) << beyond.Errors;
}

TEST(Finishing, MetadataIsInTheInfoAndInThePdfAsXmp) {
    const std::string directory = FreshDirectory();
    const std::vector<std::string> metadata{"--title", "Harbour <survey> & co", "--author", "Anna Ölund",
                                            "--subject", "Tides", "--keywords", "harbour, tide", "--creator", "Survey desk"};
    for (const bool pdfa : {false, true}) {
        SCOPED_TRACE(pdfa ? "PDF/A-2b" : "PDF");
        const std::string pdf = directory + (pdfa ? "/a.pdf" : "/plain.pdf");
        std::vector<std::string> arguments{CorpusFile("tables.odt"), "-o", pdf};
        arguments.insert(arguments.end(), metadata.begin(), metadata.end());
        if (pdfa) arguments.insert(arguments.end(), {"--pdfa", "2b"});
        RunOk(arguments);
        const std::string info = Output({"pdfinfo", pdf});
        for (const char* line : {"Title:           Harbour <survey> & co", "Author:          Anna Ölund",
                                 "Subject:         Tides", "Keywords:        harbour, tide", "Creator:         Survey desk"})
            EXPECT_TRUE(Contains(info, line)) << line << "\n" << info;
        if (!pdfa) continue;
        const std::string xmp = Output({"pdfinfo", "-meta", pdf});
        for (const char* element :
             {"<pdfaid:part>2</pdfaid:part>", "<rdf:li xml:lang=\"x-default\">Harbour &lt;survey&gt; &amp; co</rdf:li>",
              "<rdf:Seq><rdf:li>Anna Ölund</rdf:li></rdf:Seq>", "<pdf:Keywords>harbour, tide</pdf:Keywords>",
              "<xmp:CreatorTool>Survey desk</xmp:CreatorTool>"})
            EXPECT_TRUE(Contains(xmp, element)) << element << "\n" << xmp;
        EXPECT_EQ(xmp.find("<xmp:CreatorTool>Writer"), std::string::npos) << xmp;
    }
}

// A merge and every part of a split stay PDF/A at the level asked: 1b names level B.
TEST(Finishing, PdfAOutlivesMergeAndSplit) {
    const std::string directory = FreshDirectory();
    RunOk({CorpusFile("tables.odt"), CorpusFile("three-slides.pptx"), "--pdfa", "1b", "--merge", directory + "/m.pdf"});
    RunOk({CorpusFile("three-slides.pptx"), "--pdfa", "2b", "--split", "pages", "--outdir", directory});
    const std::pair<const char*, const char*> outputs[] = {
        {"m.pdf", "1"}, {"three-slides-1.pdf", "2"}, {"three-slides-2.pdf", "2"}, {"three-slides-3.pdf", "2"}};
    for (const auto& [name, part] : outputs) {
        const std::string xmp = Output({"pdfinfo", "-meta", directory + "/" + name});
        EXPECT_TRUE(Contains(xmp, "<pdfaid:part>" + std::string(part) + "</pdfaid:part>")) << name << "\n" << xmp;
        EXPECT_TRUE(Contains(xmp, "<pdfaid:conformance>B</pdfaid:conformance>")) << name << "\n" << xmp;
        EXPECT_TRUE(Contains(Output({"qpdf", "--qdf", "--object-streams=disable", directory + "/" + name, "-"}), "/GTS_PDFA"))
            << name << ": no output intent";
    }
    const TProcessResult encrypted = RunTool(WithServer(
        {"convert", CorpusFile("tables.odt"), "--pdfa", "2b", "--open-password-env", "HOME", "-o", directory + "/e.pdf"}));
    EXPECT_EQ(encrypted.ExitCode, 2);
    EXPECT_TRUE(Contains(encrypted.Errors, "--pdfa and a password exclude each other")) << encrypted.Errors;
}

TEST(Finishing, MetadataOfAnyKeyFlattenAndAttachments) {
    const std::string directory = FreshDirectory();
    WriteFile(directory + "/note.txt", "attached note\n");
    const std::string pdf = directory + "/out.pdf";
    RunOk({CorpusFile("tables.odt"), "-o", pdf, "--metadata", "Batch=42", "--metadata", "Producer=Kiln",
           "--metadata", "CreationDate=2026-01-31T09:30:00+01:00", "--flatten", "--embed", directory + "/note.txt"});
    const std::string info = Output({"pdfinfo", "-custom", "-isodates", pdf});
    for (const char* line : {"Batch:           42", "Producer:        Kiln", "CreationDate:    2026-01-31T09:30:00"})
        EXPECT_TRUE(Contains(info, line)) << line << "\n" << info;
    EXPECT_TRUE(Contains(Output({"pdfdetach", "-list", pdf}), "1: note.txt"));
    EXPECT_EQ(Output({"qpdf", "--show-attachment=note.txt", pdf}), "attached note\n");
}

TEST(Finishing, APasswordGivesAes256UnlessRc4IsAskedFor) {
    const std::string directory = FreshDirectory();
    WriteFile(directory + "/open", "open sesame\n");
    ::setenv("KESTROVANE_TEST_OWNER", "owner only", 1);
    const std::vector<std::string> passwords{"--open-password-file", directory + "/open", "--permission-password-env",
                                             "KESTROVANE_TEST_OWNER"};
    struct TCase {
        std::vector<std::string> Options;
        std::string Method;       // as qpdf shows it
        std::string Permissions;  // as pdfinfo shows them
    };
    const std::vector<TCase> cases = {
        {{}, "R = 6", "print:yes copy:no change:no addNotes:no algorithm:AES-256"},
        {{"--encrypt-aes", "--allow", "copy,annotate"}, "R = 6", "print:no copy:yes change:no addNotes:yes algorithm:AES-256"},
        {{"--encryption", "rc4"}, "R = 3", "print:yes copy:no change:no addNotes:no algorithm:RC4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Method + " " + c.Permissions);
        const std::string pdf = directory + "/protected.pdf";
        std::vector<std::string> arguments{CorpusFile("tables.odt"), "-o", pdf};
        arguments.insert(arguments.end(), passwords.begin(), passwords.end());
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        RunOk(arguments);
        EXPECT_NE(RunProcess({"pdfinfo", pdf}).ExitCode, 0) << "opens without a password";
        const std::string encryption = Output({"qpdf", "--show-encryption", "--password=open sesame", pdf});
        EXPECT_TRUE(Contains(encryption, c.Method)) << encryption;
        EXPECT_TRUE(Contains(Output({"pdfinfo", "-upw", "open sesame", pdf}), "Encrypted:       yes (" + c.Permissions));
        EXPECT_TRUE(Contains(PageText(pdf, 1, "open sesame"), "Second table"));
        EXPECT_TRUE(Contains(Output({"qpdf", "--show-encryption", "--password=owner only", pdf}),
                             "Supplied password is owner password"));
    }
}

TEST(Finishing, ALinearizedPdfPassesQpdfsCheck) {
    const std::string pdf = FreshDirectory() + "/web.pdf";
    RunOk({CorpusFile("long-manual.docx"), "--linearize", "-o", pdf});
    const TProcessResult check = RunProcess({"qpdf", "--check-linearization", pdf});
    EXPECT_EQ(check.ExitCode, 0) << check.Output << check.Errors;
    EXPECT_TRUE(Contains(check.Output, "no linearization errors")) << check.Output;
    EXPECT_EQ(PdfPages(pdf), 16);
}

// A PNG's width and height, from its header.
std::pair<int, int> PngSize(const std::string& png) {
    const auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) value = value * 256 + static_cast<unsigned char>(png.at(i));
        return value;
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    return {number(16), number(20)};
}

TEST(Finishing, EveryPageBecomesAnImageAtTheResolutionAsked) {
    const std::string directory = FreshDirectory();
    RunOk({CorpusFile("three-slides.pptx"), "--to", "png", "--outdir", directory});
    RunOk({CorpusFile("three-slides.pptx"), "--to", "png", "--dpi", "48", "-o", directory + "/small.png"});
    RunOk({CorpusFile("fonts-lists-table.rtf"), "--to", "jpeg", "--outdir", directory});
    EXPECT_EQ(FilesIn(directory),
              (std::vector<std::string>{"fonts-lists-table-1.jpeg", "fonts-lists-table-2.jpeg", "small-1.png", "small-2.png",
                                        "small-3.png", "three-slides-1.png", "three-slides-2.png", "three-slides-3.png"}));
    // A slide of 10 by 7.5 inches.
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(PngSize(ReadFile(directory + "/three-slides-" + std::to_string(page) + ".png")), std::pair(960, 720));
        EXPECT_EQ(PngSize(ReadFile(directory + "/small-" + std::to_string(page) + ".png")), std::pair(480, 360));
    }
    EXPECT_EQ(ReadFile(directory + "/fonts-lists-table-2.jpeg").substr(0, 3), "\xFF\xD8\xFF");
}

// Paper and orientation go to the document's page styles or pages, and the office lays the
// document out anew on them.
TEST(Finishing, PaperAndOrientationAreLaidOutByTheOffice) {
    const std::string directory = FreshDirectory();
    const struct {
        const char* Input;
        std::vector<std::string> Options;
        std::pair<int, int> Points;
    } cases[] = {
        {"fonts-lists-table.rtf", {"--paper", "a4"}, {595, 842}},
        {"fonts-lists-table.rtf", {"--landscape"}, {792, 612}},
        {"functions.ods", {"--paper", "legal", "--landscape"}, {1008, 612}},
        // A slide keeps its orientation.
        {"three-slides.pptx", {"--paper", "a4"}, {842, 595}},
        {"three-slides.pptx", {"--paper", "215.9x279.4mm", "--landscape"}, {792, 612}},
    };
    for (const auto& c : cases) {
        const std::string pdf = directory + "/laid.pdf";
        std::vector<std::string> arguments{CorpusFile(c.Input), "-o", pdf};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        RunOk(arguments);
        EXPECT_EQ(PdfPageSize(pdf), c.Points) << c.Input << " " << c.Options.front();
    }

    // Smaller paper, more pages: the text reflows.
    RunOk({CorpusFile("fonts-lists-table.rtf"), "--paper", "105x148mm", "-o", directory + "/small.pdf"});
    EXPECT_EQ(PdfPages(directory + "/small.pdf"), 3);

    // Four wide columns: two pages across in portrait, one in landscape.
    std::string rows;
    for (int row = 0; row < 20; ++row)
        for (int column = 0; column < 4; ++column)
            rows += "row " + std::to_string(row) + " column " + std::to_string(column) + " xxxxxxxx" + (column < 3 ? "," : "\n");
    WriteFile(directory + "/wide.csv", rows);
    RunOk({directory + "/wide.csv", "-o", directory + "/portrait.pdf"});
    RunOk({directory + "/wide.csv", "--landscape", "-o", directory + "/landscape.pdf"});
    EXPECT_EQ(PdfPages(directory + "/portrait.pdf"), 2);
    EXPECT_EQ(PdfPages(directory + "/landscape.pdf"), 1);
    EXPECT_TRUE(Contains(PageText(directory + "/landscape.pdf", 1), "row 19 column 3"));
}

// A table of contents as written, stale: its entry names no heading of the text. Updated, it
// names the heading on page 2; a spreadsheet, which holds no indexes, converts as before.
TEST(Finishing, UpdateIndexesHasTheOfficeRewriteTheTableOfContents) {
    const std::string directory = FreshDirectory();
    const std::string rtf = directory + "/contents.rtf";
    WriteFile(rtf, R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}})"
                   R"({\stylesheet{\s0 Normal;}{\s1\outlinelevel0\b\fs32 heading 1;}})"
                   R"({\field{\*\fldinst TOC \\o "1-3" \\h}{\fldrslt{\pard\plain Stale entry\tab 9\par}}})"
                   R"(\pard\plain\par\page{\pard\plain\s1\outlinelevel0\b\fs32 Harbour Lights\par}{\pard\plain Body.\par}})");
    RunOk({rtf, "-o", directory + "/stale.pdf"});
    RunOk({rtf, "--update-indexes", "-o", directory + "/updated.pdf"});
    const std::string stale = PageText(directory + "/stale.pdf", 1);
    const std::string updated = PageText(directory + "/updated.pdf", 1);
    EXPECT_TRUE(Contains(stale, "Stale entry")) << stale;
    EXPECT_FALSE(Contains(stale, "Harbour Lights")) << stale;
    EXPECT_TRUE(Contains(updated, "Harbour Lights")) << updated;
    EXPECT_TRUE(Contains(updated, "2")) << updated;
    EXPECT_FALSE(Contains(updated, "Stale entry")) << updated;
    RunOk({CorpusFile("functions.ods"), "--update-indexes", "-o", directory + "/sheet.pdf"});
    EXPECT_GE(PdfPages(directory + "/sheet.pdf"), 1);
}

}  // namespace
