// `kestrovane pdf`: the tasks on PDFs that exist, without an office server, on PDFs made here
// by hand and by qpdf, checked with pdfinfo, pdftotext and qpdf.
#include "Files.h"
#include "Pdf.h"
#include "Tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <functional>
#include <sstream>

using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

constexpr const char* KPdfUsageLine = "usage: kestrovane pdf merge|split|flatten|encrypt|embed|metadata";

std::string PdfOf(const std::vector<std::string>& objects);

// A PDF of pages that say "Page 1", "Page 2"...; with a form, a filled field on the first page
// whose appearance says "Filled in".
std::string HandMadePdf(int pages, bool form = false) {
    std::vector<std::string> objects = {
        std::string("<< /Type /Catalog /Pages 2 0 R") + (form ? " /AcroForm << /Fields [4 0 R] >>" : "") + " >>", ""};
    const auto stream = [](const std::string& data, const std::string& keys = "") {
        return "<< " + keys + "/Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");  // 3
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled in) /Rect [20 100 280 130] "
                      "/F 4 /AP << /N 5 0 R >> >>");  // 4
    objects.push_back(stream("BT /F1 12 Tf 2 10 Td (Filled in) Tj ET",
                             "/Type /XObject /Subtype /Form /BBox [0 0 260 30] /Resources << /Font << /F1 3 0 R >> >> "));
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        const int number = static_cast<int>(objects.size()) + 1;
        kids += std::to_string(number) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " + std::to_string(number + 1) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >>" + (form && page == 1 ? " /Annots [4 0 R]" : "") +
                          " >>");
        objects.push_back(stream("BT /F1 12 Tf 20 160 Td (Page " + std::to_string(page) + ") Tj ET"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return PdfOf(objects);
}

// The objects, numbered from 1 (the catalog), with their cross-reference table.
std::string PdfOf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class PdfTask : public testing::Test {
protected:
    void SetUp() override {
        Folder = FreshDirectory();
        WriteFile(At("three.pdf"), HandMadePdf(3));
        WriteFile(At("form.pdf"), HandMadePdf(1, true));
        WriteFile(At("notes.txt"), "field notes");
        WriteFile(At("password"), "open sesame\n");
    }

    std::string At(const std::string& name) const { return Folder + "/" + name; }

    // The tool's run, which must succeed.
    TProcessResult Done(const std::vector<std::string>& arguments) {
        const TProcessResult result = RunTool(arguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        return result;
    }

    std::string Qpdf(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"qpdf"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const TProcessResult result = RunProcess(command);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        return result.Output;
    }

    std::string Folder;
};

TEST_F(PdfTask, EachTaskDoesWhatItSays) {
    Done({"pdf", "merge", At("three.pdf"), At("form.pdf"), At("three.pdf"), "-o", At("merged.pdf")});
    EXPECT_EQ(PdfPages(At("merged.pdf")), 7);
    EXPECT_EQ(PdfText(At("merged.pdf")).find("Page 1 Page 2 Page 3 Page 1 Filled in Page 1 Page 2 Page 3"), 0u) << PdfText(At("merged.pdf"));

    Done({"pdf", "split", At("three.pdf"), "--split", "2", "-o", At("part.pdf")});
    EXPECT_EQ(PdfPages(At("part-1.pdf")), 2);
    EXPECT_EQ(PdfText(At("part-2.pdf")).find("Page 3"), 0u);

    Done({"pdf", "flatten", At("form.pdf"), "-o", At("flat.pdf")});
    EXPECT_EQ(Qpdf({"--qdf", At("flat.pdf"), "-"}).find("/Annots"), std::string::npos);
    EXPECT_NE(PdfText(At("flat.pdf")).find("Filled in"), std::string::npos);

    Done({"pdf", "encrypt", At("three.pdf"), "--open-password-file", At("password"), "-o", At("locked.pdf")});
    EXPECT_EQ(PdfPages(At("locked.pdf")), -1);
    EXPECT_NE(Qpdf({"--show-encryption", "--password=open sesame", At("locked.pdf")}).find("AESv3"), std::string::npos);

    Done({"pdf", "embed", At("three.pdf"), "--embed", At("notes.txt"), "-o", At("embedded.pdf")});
    EXPECT_NE(Qpdf({"--list-attachments", At("embedded.pdf")}).find("notes.txt"), std::string::npos);

    Done({"pdf", "metadata", "write", At("three.pdf"), "--author", "Ann Example", "--metadata", "Reviewed=yes",
          "--metadata", "CreationDate=2026-01-31T09:30:00+01:00", "-o", At("described.pdf")});
    const nlohmann::json read = nlohmann::json::parse(Done({"pdf", "metadata", "read", At("described.pdf")}).Output);
    EXPECT_EQ(read, nlohmann::json::parse(R"({")" + At("described.pdf") +
                                          R"(": {"Author": "Ann Example", "Reviewed": "yes",
                                                 "CreationDate": "2026-01-31T09:30:00+01:00"}})"));
}

// The page tasks, each on three.pdf, checked on the PDF it wrote.
TEST_F(PdfTask, EachPageTaskDoesWhatItSays) {
    // pdfinfo's "Page    2 rot:   90" lines.
    const auto rotations = [&](const std::string& pdf) {
        std::vector<int> angles;
        std::istringstream lines(RunProcess({"pdfinfo", "-f", "1", "-l", "3", pdf}).Output);
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t at = line.find(" rot: "); at != std::string::npos) angles.push_back(std::stoi(line.substr(at + 6)));
        return angles;
    };
    const auto pageText = [&](const std::string& pdf, int page) {
        const std::string number = std::to_string(page);
        return RunProcess({"pdftotext", "-f", number, "-l", number, pdf, "-"}).Output;
    };
    const std::string level = R"({"rotation": 0, "points": 20})";
    struct TCase {
        std::vector<std::string> Arguments;
        std::function<void(const std::string&)> Check;
    };
    const std::vector<TCase> cases = {
        {{"rotate", "--rotate", "90", "--rotate-pages", "2-3"},
         [&](const std::string& pdf) { EXPECT_EQ(rotations(pdf), (std::vector<int>{0, 90, 90})); }},
        {{"rotate", "--rotate", "270"},
         [&](const std::string& pdf) { EXPECT_EQ(rotations(pdf), (std::vector<int>{270, 270, 270})); }},
        {{"stamp", "--stamp", "Approved", "--stamp-pages", "2", "--stamp-style", level},
         [&](const std::string& pdf) {
             EXPECT_EQ(pageText(pdf, 1).find("Approved"), std::string::npos);
             EXPECT_NE(pageText(pdf, 2).find("Approved"), std::string::npos) << pageText(pdf, 2);
             EXPECT_EQ(pageText(pdf, 3).find("Approved"), std::string::npos);
         }},
        {{"watermark", "--stamp", "Draft copy", "--stamp-style", level},
         [&](const std::string& pdf) {
             for (int page = 1; page <= 3; ++page) EXPECT_NE(pageText(pdf, page).find("Draft copy"), std::string::npos);
             // Under the content: drawn before the page's own text, which -raw lists in the order drawn.
             const std::string drawn = RunProcess({"pdftotext", "-raw", "-l", "1", pdf, "-"}).Output;
             EXPECT_LT(drawn.find("Draft copy"), drawn.find("Page 1")) << drawn;
         }},
        {{"bookmarks", "write", "--outline", R"([{"title": "Start", "page": 1, "children": [{"title": "Élan", "page": 3}]}])"},
         [&](const std::string& pdf) {
             const nlohmann::json read = nlohmann::json::parse(Done({"pdf", "bookmarks", "read", pdf}).Output)[pdf];
             EXPECT_EQ(read, nlohmann::json::parse(
                                 R"([{"title": "Start", "page": 1, "children": [{"title": "Élan", "page": 3, "children": []}]}])"));
             const nlohmann::json outlines = nlohmann::json::parse(Qpdf({"--json", "--json-key=outlines", pdf}))["outlines"];
             EXPECT_EQ(outlines[0]["kids"][0]["destpageposfrom1"], 3);
         }},
        {{"optimize", "--recompress-images", "50"},
         [&](const std::string& pdf) {
             Qpdf({"--check", pdf});
             EXPECT_EQ(PdfText(pdf), PdfText(At("three.pdf")));
         }},
    };
    for (const TCase& test : cases) {
        std::vector<std::string> arguments = {"pdf", test.Arguments[0]};
        std::size_t next = 1;
        if (test.Arguments[0] == "bookmarks") arguments.push_back(test.Arguments[next++]);
        arguments.push_back(At("three.pdf"));
        arguments.insert(arguments.end(), test.Arguments.begin() + static_cast<std::ptrdiff_t>(next), test.Arguments.end());
        arguments.insert(arguments.end(), {"-o", At("out.pdf")});
        SCOPED_TRACE(test.Arguments[0] + " " + test.Arguments[1]);
        Done(arguments);
        test.Check(At("out.pdf"));
    }
}

// A PDF of a few hundred bytes whose XMP packet deflates to a title of 100,000 characters: the
// input that once overflowed the stack of a recursive matcher.
TEST_F(PdfTask, AnXmpTitleOfAnyLengthIsRead) {
    const std::string title(100'000, 't');
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description><dc:title>" + title +
                            "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
    std::string packed(compressBound(xmp.size()), '\0');
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(xmp.data()),
                        xmp.size(), 9), Z_OK);
    packed.resize(packedSize);
    WriteFile(At("bomb.pdf"), PdfOf({"<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                      "<< /Type /Metadata /Subtype /XML /Filter /FlateDecode /Length " +
                                          std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream"}));
    EXPECT_LT(ReadFile(At("bomb.pdf")).size(), 1000u);
    Qpdf({"--check", At("bomb.pdf")});
    const TProcessResult result = Done({"pdf", "metadata", "read", At("bomb.pdf")});
    EXPECT_EQ(nlohmann::json::parse(result.Output)[At("bomb.pdf")]["Title"], title);
}

TEST_F(PdfTask, InputsThatAreNoPdfsOrLockedFailWithStatus1) {
    Done({"pdf", "encrypt", At("three.pdf"), "--open-password-file", At("password"), "-o", At("locked.pdf")});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"pdf", "flatten", At("notes.txt"), "-o", At("out.pdf")}, At("notes.txt") + ": not a PDF"},
        {{"pdf", "merge", At("three.pdf"), At("locked.pdf"), "-o", At("out.pdf")},
         At("locked.pdf") + ": the PDF is protected by a password"},
        {{"pdf", "metadata", "read", At("missing.pdf")}, At("missing.pdf") + ": cannot read (No such file or directory)"},
        {{"pdf", "split", At("three.pdf"), "--split", "2-5", "-o", At("out.pdf")},
         "split range 2-5 goes beyond the last page; the PDF has 3 pages"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments[1]);
        const TProcessResult result = RunTool(arguments);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_NE(result.Errors.find("kestrovane: " + message), std::string::npos) << result.Errors;
        EXPECT_EQ(result.Errors.find(KPdfUsageLine), std::string::npos) << result.Errors;
    }
    EXPECT_EQ(FilesIn(Folder), (std::vector<std::string>{"form.pdf", "locked.pdf", "notes.txt", "password", "three.pdf"}));
}

TEST(PdfTaskUsage, UsageErrorsExitWithStatus2AndThePdfUsageLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"pdf"}, "missing TASK"},
        {{"pdf", "shrink", "a.pdf"}, "unknown pdf task 'shrink'"},
        {{"pdf", "metadata"}, "missing read or write after 'pdf metadata'"},
        {{"pdf", "merge", "-o", "m.pdf"}, "missing INPUT"},
        {{"pdf", "flatten", "a.pdf"}, "pdf flatten needs -o OUTPUT"},
        {{"pdf", "flatten", "a.pdf", "b.pdf", "-o", "m.pdf"}, "pdf flatten takes one INPUT"},
        {{"pdf", "flatten", "a.pdf", "--split", "2", "-o", "m.pdf"}, "pdf flatten takes no option '--split'"},
        {{"pdf", "merge", "a.pdf", "--bogus", "-o", "m.pdf"}, "unknown option '--bogus'"},
        {{"pdf", "split", "a.pdf", "-o", "m.pdf"}, "pdf split needs --split pages|N|RANGES"},
        {{"pdf", "split", "a.pdf", "--split", "3-x", "-o", "m.pdf"}, "bad split '3-x'"},
        {{"pdf", "split", "a.pdf", "--split", "2", "-o", "-"}, "pdf split writes a file per part"},
        {{"pdf", "encrypt", "a.pdf", "-o", "m.pdf"}, "pdf encrypt needs a password"},
        {{"pdf", "embed", "a.pdf", "-o", "m.pdf"}, "pdf embed needs --embed FILE"},
        {{"pdf", "metadata", "write", "a.pdf", "-o", "m.pdf"}, "pdf metadata write needs metadata"},
        {{"pdf", "metadata", "write", "a.pdf", "--metadata", "Trapped=maybe", "-o", "m.pdf"},
         "bad value for --metadata Trapped: 'maybe'"},
        {{"pdf", "metadata", "read", "a.pdf", "-o", "m.json"}, "pdf metadata read writes to standard output; no -o"},
        {{"pdf", "pdfa", "a.pdf"}, "a PDF that exists is not converted to PDF/A or PDF/UA"},
        {{"pdf", "rotate", "a.pdf", "-o", "m.pdf"}, "pdf rotate needs --rotate 90|180|270"},
        {{"pdf", "rotate", "a.pdf", "--rotate", "45", "-o", "m.pdf"}, "bad value for --rotate: '45' (90, 180 or 270)"},
        {{"pdf", "rotate", "a.pdf", "--rotate", "90", "--rotate-pages", "x", "-o", "m.pdf"}, "bad value for --rotate-pages"},
        {{"pdf", "stamp", "a.pdf", "-o", "m.pdf"}, "pdf stamp needs --stamp TEXT"},
        {{"pdf", "stamp", "a.pdf", "--stamp", "\xE6\x97\xA5", "-o", "m.pdf"}, "bad value for --stamp: the mark's text"},
        {{"pdf", "stamp", "a.pdf", "--stamp", "x", "--stamp-style", R"({"scale": 2})", "-o", "m.pdf"},
         "unknown key \"scale\" of --stamp-style"},
        {{"pdf", "watermark", "a.pdf", "--stamp", "x", "--stamp-style", R"({"font": "Arial"})", "-o", "m.pdf"},
         "bad stamp: the mark's font \"Arial\" is not a standard one"},
        {{"pdf", "bookmarks"}, "missing read or write after 'pdf bookmarks'"},
        {{"pdf", "bookmarks", "write", "a.pdf", "--outline", R"([{"page": 1}])", "-o", "m.pdf"},
         "bad value for --outline: each bookmark has a \"title\" and a \"page\" from 1"},
        {{"pdf", "optimize", "a.pdf", "--recompress-images", "0", "-o", "m.pdf"}, "bad value for --recompress-images"},
    };
    for (const auto& [arguments, message] : cases) {
        std::string shown;
        for (const std::string& argument : arguments) shown += " " + argument;
        SCOPED_TRACE("kestrovane" + shown);
        const TProcessResult result = RunTool(arguments);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_NE(result.Errors.find("kestrovane: " + message), std::string::npos) << result.Errors;
        EXPECT_NE(result.Errors.find(KPdfUsageLine), std::string::npos) << result.Errors;
    }
    const TProcessResult help = RunTool({"pdf", "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Output.find("kestrovane pdf metadata read INPUT..."), std::string::npos) << help.Output;
}

TEST(PdfTaskUsage, AnOutputOverItsInputIsRefused) {
    const std::string folder = FreshDirectory();
    WriteFile(folder + "/a.pdf", HandMadePdf(1));
    const TProcessResult result = RunTool({"pdf", "flatten", folder + "/a.pdf", "-o", folder + "/./a.pdf"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Errors.find("would replace the input"), std::string::npos) << result.Errors;
}

}  // namespace
