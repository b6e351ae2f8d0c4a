// One call from a file to a PDF: the document loaded under its name, the PDF in place whole or
// not at all, and each failure with a code of its own.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include "platform/Loopback.h"

#include <kestrovane/Convert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, empty.
fs::path EmptyFolder(const std::string& name) {
    const fs::path folder = fs::path(ScratchDirectory()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server's type detection sees the name: a CSV is a spreadsheet of ten pages, as the tool
// makes it, where the same bytes without their name make four pages of text.
TEST(Convert, ACsvKeepsItsPagesUnderItsName) {
    const fs::path folder = EmptyFolder("convert-csv");
    int exporting = 0;
    Convert(Office().Host(), Office().Port(), CorpusFile("potholes.csv"), folder / "potholes.pdf", {},
            [&](const TProgress& progress) { exporting += progress.Phase == TProgress::TPhase::Exporting; });
    EXPECT_EQ(PdfPages(folder / "potholes.pdf"), 10);
    EXPECT_NE(PdfText(folder / "potholes.pdf").find("MICHIGAN"), std::string::npos);
    EXPECT_GT(exporting, 0);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"potholes.pdf"});
}

TEST(Convert, FailuresLeaveTheOutputAsItWasWithTheirCode) {
    const fs::path folder = EmptyFolder("convert-failures");
    TConvertOptions wrongPassword;
    wrongPassword.Load.Password = "not it";
    TConvertOptions noPage;
    noPage.Export.FilterData = {{"PageRange", std::string("50-60")}};
    struct TCase {
        std::string Name;
        std::string Input;
        TConvertOptions Options;
        fs::path Output;
        int Port;
        TErrorCode Code;
    };
    const int office = Office().Port();
    const TCase cases[] = {
        {"no password", CorpusFile("encrypted.docx"), {}, folder / "out.pdf", office, TErrorCode::PasswordRequired},
        {"wrong password", CorpusFile("encrypted.xlsx"), wrongPassword, folder / "out.pdf", office, TErrorCode::WrongPassword},
        {"broken", CorpusFile("truncated.docx"), {}, folder / "out.pdf", office, TErrorCode::UnreadableDocument},
        {"garbage", CorpusFile("bad-header.doc"), {}, folder / "out.pdf", office, TErrorCode::UnreadableDocument},
        {"page range", CorpusFile("tables.docx"), noPage, folder / "out.pdf", office, TErrorCode::PageRange},
        {"refused", CorpusFile("tables.docx"), {}, folder / "out.pdf", FreeLoopbackPort(), TErrorCode::ServerUnreachable},
        {"no input", (folder / "missing.docx").string(), {}, folder / "out.pdf", office, TErrorCode::InputError},
        {"no output folder", CorpusFile("tables.docx"), {}, folder / "missing" / "out.pdf", office, TErrorCode::OutputError},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(folder / "out.pdf") << "the PDF before";
        try {
            Convert(Office().Host(), c.Port, c.Input, c.Output, c.Options);
            ADD_FAILURE() << "converted";
        } catch (const EKestrovane& e) {
            EXPECT_EQ(e.Code(), c.Code) << e.what();
        }
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"out.pdf"});
        EXPECT_EQ(ReadFile(folder / "out.pdf"), "the PDF before");
    }
}

TEST(Convert, ReplacesAnExistingOutputWithTheWholePdf) {
    const fs::path folder = EmptyFolder("convert-replace");
    std::ofstream(folder / "tables.pdf") << "the PDF before";
    TKestrovane bridge(Office().Host(), Office().Port());
    Convert(bridge, CorpusFile("tables.docx"), folder / "tables.pdf");
    EXPECT_NE(PdfText(folder / "tables.pdf").find("INNER TABLE"), std::string::npos);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"tables.pdf"});
    // The bridge is free for the next document.
    Convert(bridge, CorpusFile("small.xlsx"), folder / "small.pdf");
    EXPECT_GE(PdfPages(folder / "small.pdf"), 1);
}

}  // namespace
