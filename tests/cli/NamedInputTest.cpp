// The tool hands every input to the office under its own name: the office reads it as it
// reads the file it is given, and refuses what it cannot read, with a clear error.
#include "Fonts.h"
#include "Manifest.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "ServerDirect.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

// Each document in a folder of its own, under its own name: the corpus holds the same name
// with several extensions, whose PDFs would otherwise take the same place.
std::string CopyInOwnFolder(const std::string& directory, const std::string& file) {
    fs::create_directories(directory + "/" + file);
    const std::string copy = directory + "/" + file + "/" + file;
    fs::copy_file(CorpusFile(file), copy);
    return copy;
}

// The documents that the office's own conversion refuses, and what the tool says instead; and
// the empty one, of which the office makes a blank page and which the tool refuses (INPUT: its
// path).
const std::map<std::string, std::string> KRefused = {
    {"empty.docx", "the file \"INPUT\" is empty"},
    {"truncated.docx", "not a document the office can read"},
    {"bad-header.doc", "not a document the office can read"},
    {"encrypted.docx", "password required"},
    {"encrypted.xlsx", "password required"},
};

TEST(NamedInput, TheWholeCorpusConvertsAsTheOfficeOpeningTheFileItself) {
    const std::string missing = MissingFonts();
    ASSERT_TRUE(missing.empty()) << "page counts follow the server's fonts:\n" << missing;
    const std::string directory = FreshDirectory();
    std::vector<std::string> arguments{"convert"};
    const std::vector<TCorpusEntry> corpus = ReadManifest(CorpusFile("MANIFEST.md"));
    for (const TCorpusEntry& entry : corpus) arguments.push_back(CopyInOwnFolder(directory, entry.File));
    const TProcessResult result = RunTool(WithServer(arguments));
    EXPECT_EQ(result.ExitCode, 1);
    std::string expectedErrors;
    for (const TCorpusEntry& entry : corpus) {
        SCOPED_TRACE(entry.File);
        const std::string pdf = fs::path(directory + "/" + entry.File + "/" + entry.File).replace_extension(".pdf");
        if (const auto refused = KRefused.find(entry.File); refused != KRefused.end()) {
            const std::string input = directory + "/" + entry.File + "/" + entry.File;
            std::string message = refused->second;
            if (const std::size_t at = message.find("INPUT"); at != std::string::npos) message.replace(at, 5, input);
            expectedErrors += input + ": " + message + "\n";
            EXPECT_FALSE(fs::exists(pdf));
            continue;
        }
        EXPECT_TRUE(entry.Converts);
        EXPECT_EQ(PdfPages(pdf), ServerDirectPages(entry.File));
    }
    // The warnings of fonts missing are the font report's, tested with it.
    std::string errors;
    std::istringstream lines(result.Errors);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kestrovane: warning: ", 0) != 0 || !Contains(line, ": fonts missing: ")) errors += line + "\n";
    EXPECT_EQ(errors, expectedErrors);
    EXPECT_EQ(ServerFolderEntries(), std::vector<std::string>{});
}

struct TOptionCase {
    std::string Name;
    std::vector<std::string> Arguments;  // the input and the options
    std::optional<std::string> Password;  // in the environment
    std::string Input;                    // standard input
    std::string Error;                    // empty: converts
    std::vector<std::string> Words;       // in the PDF
    std::string Absent;                   // not in the PDF
};

TEST(NamedInput, OptionsAsTheOfficesOwnConversionTakesThem) {
    const std::string directory = FreshDirectory();
    const std::string semicolons = directory + "/prices.csv";
    WriteFile(semicolons, "city;population\nAlphaville;1,5\nBetatown;2,25\n");
    const std::string right = directory + "/right.txt", wrong = directory + "/wrong.txt";
    WriteFile(right, "Password1234_\n");
    WriteFile(wrong, "Password1234\n");
    const std::string encryptedDocx = CorpusFile("encrypted.docx"), encryptedXlsx = CorpusFile("encrypted.xlsx");
    const std::vector<TOptionCase> cases = {
        {"a legacy code page through the text filter's options",
         {CorpusFile("latin1-cp1252.txt"), "--input-filter", "Text (encoded):MS_1252,LF,,,"}, {}, {}, {},
         {"garçon", "Grüße", "déjà vu"}, "\xEF\xBF\xBD"},
        {"a CSV with semicolons through the CSV filter's options",
         {semicolons, "--input-filter", "Text - txt - csv (StarCalc):59,34,76,1"}, {}, {}, {},
         {"Alphaville 1,5", "Betatown 2,25"}, "Alphaville;1"},
        {"a CSV on standard input named by --input-name", {"-", "--input-name", "potholes.csv"}, {},
         ReadFile(CorpusFile("potholes.csv")), {}, {"CREATION DATE", "MICHIGAN"}, {}},
        {"the right password from a file", {encryptedDocx, "--password-file", right}, {}, {}, {}, {"Lorem ipsum"}, {}},
        {"the right password from the environment", {encryptedXlsx}, "Password1234_", {}, {}, {"lorem", "ipsum"}, {}},
        {"a wrong password", {encryptedDocx, "--password-file", wrong}, {}, {}, "wrong password", {}, {}},
        {"a wrong password from the environment", {encryptedXlsx}, "wrong", {}, "wrong password", {}, {}},
        {"no password", {encryptedXlsx}, {}, {}, "password required", {}, {}},
        {"an unknown import filter", {semicolons, "--input-filter", "Calc CSV:59"}, {}, {},
         "unknown import filter \"Calc CSV\"", {}, {}},
        {"a document the office cannot read, as text when asked", {CorpusFile("bad-header.doc"), "--text-fallback"},
         {}, {}, {}, {}, {}},
    };
    for (const TOptionCase& option : cases) {
        SCOPED_TRACE(option.Name);
        const std::string pdf = directory + "/out.pdf";
        fs::remove(pdf);
        std::vector<std::string> arguments{"convert", "-o", pdf};
        arguments.insert(arguments.end(), option.Arguments.begin(), option.Arguments.end());
        if (option.Password) ::setenv("KESTROVANE_PASSWORD", option.Password->c_str(), 1);
        const TProcessResult result = RunTool(WithServer(arguments), option.Input);
        ::unsetenv("KESTROVANE_PASSWORD");
        if (!option.Error.empty()) {
            EXPECT_EQ(result.ExitCode, 1);
            EXPECT_EQ(result.Errors, option.Arguments.front() + ": " + option.Error + "\n");
            EXPECT_FALSE(fs::exists(pdf));
            continue;
        }
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_GE(PdfPages(pdf), 1);
        const std::string text = PdfText(pdf);
        for (const std::string& word : option.Words) EXPECT_TRUE(Contains(text, word)) << word << " in " << text;
        if (!option.Absent.empty()) {
            EXPECT_FALSE(Contains(text, option.Absent)) << text;
        }
    }
    EXPECT_EQ(ServerFolderEntries(), std::vector<std::string>{});
}

// Failures of every kind, a timeout last: the server keeps nothing of the batch.
TEST(NamedInput, ABatchWithFailuresAndATimeoutLeavesNothingOnTheServer) {
    const std::string directory = FreshDirectory();
    const std::vector<std::string> kinds = {"word97.doc", "potholes.csv", "truncated.docx", "small.xlsx",
                                            "encrypted.docx", "tables.odt", "bad-header.doc", "colors.rtf"};
    std::vector<std::string> arguments{"convert", "--outdir", directory + "/pdf", "--timeout", "3"};
    int failures = 0;
    for (int i = 0; i < 199; ++i) {
        const std::string& kind = kinds[i % kinds.size()];
        const std::string copy = directory + "/" + std::to_string(i) + "-" + kind;
        fs::copy_file(CorpusFile(kind), copy);
        arguments.push_back(copy);
        failures += KRefused.count(kind);
    }
    // Read as text, for many seconds.
    arguments.push_back(CorpusFile("random-bytes.docx"));
    const TProcessResult result = RunTool(WithServer(arguments));
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), failures + 1) << result.Errors;
    EXPECT_TRUE(Contains(result.Errors, CorpusFile("random-bytes.docx") + ": Timeout after 3 s (")) << result.Errors;
    EXPECT_EQ(FilesIn(directory + "/pdf").size(), 199u - failures);
    EXPECT_EQ(ServerFolderEntries(), std::vector<std::string>{});
}

}  // namespace
