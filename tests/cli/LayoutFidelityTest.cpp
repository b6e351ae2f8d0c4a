// The sandbox of the tool's own servers changes what the office may reach and nothing of the
// layout: every document comes out as the machine's own office converts it, on the machine's
// default paper, with the user's own fonts.
#include "Background.h"
#include "Files.h"
#include "Pdf.h"
#include "Process.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <regex>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

constexpr const char* KFixtureFamily = "Kestrovane Fixture";

// The corpus under names of their own: several documents share a name but for its extension,
// and the office's own conversion names each PDF after the name alone.
std::vector<std::string> CorpusDocuments() {
    const std::string folder = FreshDirectory();
    std::vector<std::string> documents;
    for (const auto& entry : fs::directory_iterator(fs::path(CorpusFile("tables.docx")).parent_path())) {
        const fs::path name = entry.path().filename();
        if (name == "MANIFEST.md") continue;
        documents.push_back(folder + "/" + name.stem().string() + "-" + name.extension().string().substr(1) +
                            name.extension().string());
        fs::copy_file(entry.path(), documents.back());
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

// A new folder that the office's user may read, outside the test's private scratch folder: a
// run as root hands its servers to another user.
std::string ReadableFolder() {
    std::string pattern = "/tmp/kestrovane-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    fs::permissions(pattern, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return pattern;
}

std::string PdfOf(const std::string& folder, const std::string& document) {
    return folder + "/" + fs::path(document).stem().string() + ".pdf";
}

// The office's own conversion, with a throw-away profile, in the test's environment changed as
// env(1) is told (NAME=value, -u NAME).
void ConvertWithTheOffice(const std::vector<std::string>& documents, const std::string& outdir,
                          const std::vector<std::string>& variables = {}) {
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), variables.begin(), variables.end());
    command.insert(command.end(), {"soffice", "-env:UserInstallation=file://" + FreshDirectory() + "/profile",
                                   "--headless", "--convert-to", "pdf", "--outdir", outdir});
    command.insert(command.end(), documents.begin(), documents.end());
    const TProcessResult result = RunProcess(command);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
}

// The tool's own server, stopped with the run.
TProcessResult ConvertWithTheTool(const std::vector<std::string>& documents, const std::string& outdir,
                                  const std::vector<std::string>& variables = {}, bool verbose = false) {
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), variables.begin(), variables.end());
    command.insert(command.end(), {KESTROVANE_TOOL, "convert", "--keep-server", "0", "--outdir", outdir});
    if (verbose) command.push_back("--verbose");
    command.insert(command.end(), documents.begin(), documents.end());
    return RunProcess(command);
}

// Documents whose layout the office itself varies from one load to the next, sandbox or not:
// their paper is compared, and that the text is there, not their pages or words.
const std::map<std::string, std::string> KLayoutVaries = {
    {"country-population-html.html", "the HTML import gave 18, 22 and 23 pages in the same office, also unconfined"},
};

// The text without its spaces, which the office places differently between ligatures and
// kerned pairs from run to run, and with a path of the document (a file name field) as its name
// alone: the office's own conversion reads the file where it lies, the tool's server a copy.
std::string Words(const std::string& pdf, const std::string& documentName) {
    const std::string text = std::regex_replace(PdfText(pdf), std::regex("[^ ]*/" + documentName), documentName);
    std::string words;
    std::copy_if(text.begin(), text.end(), std::back_inserter(words), [](char c) { return c != ' '; });
    return words;
}

TEST(SameAsTheOffice, EveryCorpusDocumentHasTheSamePagesPaperAndWords) {
    const std::vector<std::string> documents = CorpusDocuments();
    const std::string office = FreshDirectory(), tool = FreshDirectory();
    ConvertWithTheOffice(documents, office);
    ConvertWithTheTool(documents, tool);
    for (const std::string& document : documents) {
        const std::string name = fs::path(document).filename().string();
        SCOPED_TRACE(name);
        const std::string expected = PdfOf(office, document), actual = PdfOf(tool, document);
        // An empty file is refused on every front end, where the office makes a blank page of it.
        if (fs::file_size(document) == 0) {
            EXPECT_FALSE(fs::exists(actual));
            continue;
        }
        // What the office refuses, the tool refuses too.
        ASSERT_EQ(fs::exists(actual), fs::exists(expected));
        if (!fs::exists(expected)) continue;
        EXPECT_EQ(PdfPageSize(actual), PdfPageSize(expected));
        if (KLayoutVaries.count(name)) {
            EXPECT_GT(PdfText(actual).size(), PdfText(expected).size() * 9 / 10);
            continue;
        }
        EXPECT_EQ(PdfPages(actual), PdfPages(expected));
        EXPECT_EQ(Words(actual, name), Words(expected, name));
    }
}

// Folders for PATH whose bwrap refuses, as a kernel or a container may: the servers then get
// a network namespace alone, and see the machine's files as their user does.
std::string RefusingBubblewrap() {
    const std::string folder = ReadableFolder();
    WriteFile(folder + "/bwrap", "#!/bin/sh\necho 'bwrap: Operation not permitted' >&2\nexit 1\n");
    fs::permissions(folder + "/bwrap", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

std::vector<std::string> WithBubblewrapRefused(const std::string& refusing, std::vector<std::string> variables) {
    variables.push_back("PATH=" + refusing + ":" + std::getenv("PATH"));
    // Outside a sandbox, root's servers run only as the shared account, when asked to.
    variables.push_back("KESTROVANE_SHARED_OFFICE_ACCOUNT=1");
    return variables;
}

// A document that takes the machine's default paper (a CSV's new spreadsheet), with the paper
// named by a file of the test's own, as libpaper's PAPERCONF names it; in the sandbox and in
// the network namespace that stands in for it where bubblewrap is refused.
TEST(SameAsTheOffice, TheDefaultPaperIsTheMachines) {
    struct TCase {
        const char* Paper;
        std::pair<int, int> Size;
    };
    const std::string refusing = RefusingBubblewrap();
    for (const bool sandbox : {true, false})
        for (const TCase& paper : {TCase{"a4", {595, 842}}, TCase{"letter", {612, 792}}}) {
            SCOPED_TRACE(std::string(paper.Paper) + (sandbox ? " in the sandbox" : " in a network namespace"));
            const std::string folder = ReadableFolder();
            const std::string settings = folder + "/papersize";
            WriteFile(settings, std::string(paper.Paper) + "\n");
            fs::permissions(settings, fs::perms::owner_all | fs::perms::others_read);
            const std::vector<std::string> variables = {"PAPERCONF=" + settings};
            const std::string outdir = FreshDirectory();
            const TProcessResult result = ConvertWithTheTool(
                {CorpusFile("potholes.csv")}, outdir, sandbox ? variables : WithBubblewrapRefused(refusing, variables));
            ASSERT_EQ(result.ExitCode, 0) << result.Errors;
            EXPECT_EQ(PdfPageSize(outdir + "/potholes.pdf"), paper.Size);
            fs::remove_all(folder);
        }
    fs::remove_all(refusing);
}

// The office keeps the locale it found in its profile: a prepared profile made under other
// settings (or before they were recorded) is made anew, not copied.
TEST(SameAsTheOffice, AProfilePreparedUnderOtherSettingsIsMadeAnew) {
    const std::string cache = FreshDirectory();
    const fs::path prepared = cache + "/kestrovane/office-profile";
    const auto convert = [&] {
        const TProcessResult result =
            ConvertWithTheTool({CorpusFile("colors.rtf")}, FreshDirectory(), {"XDG_CACHE_HOME=" + cache});
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    };
    convert();
    ASSERT_TRUE(fs::exists(prepared / "kestrovane-layout"));
    const std::string stamp = ReadFile(prepared / "kestrovane-layout");
    WriteFile(prepared / "kestrovane-layout", "variable LANG=a locale of long ago\n");
    WriteFile(prepared / "user/made-under-other-settings", "");
    convert();
    EXPECT_FALSE(fs::exists(prepared / "user/made-under-other-settings"));
    EXPECT_EQ(ReadFile(prepared / "kestrovane-layout"), stamp);
}

// A font installed only in a user's own font folder is the office's too; a folder that the
// office's user cannot read is named with --verbose, and a substitute takes its place.
TEST(SameAsTheOffice, TheUsersOwnFontsAreEmbedded) {
    const std::string home = ReadableFolder();
    ASSERT_FALSE(home.empty());
    const std::string fonts = home + "/.local/share/fonts";
    fs::create_directories(fonts);
    for (fs::path at = fonts; at != home; at = at.parent_path())
        fs::permissions(at, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const TProcessResult made = RunProcess({KPython, KESTROVANE_FIXTURE_FONT, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                            fonts + "/fixture.ttf", KFixtureFamily});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    fs::permissions(fonts + "/fixture.ttf", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string document = home + "/own-font.rtf";
    WriteFile(document, std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 ") + KFixtureFamily +
                            ";}}\\f0\\fs24 Written in the user's own font.\\par}");
    const std::vector<std::string> asTheUser = {"-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME", "-u", "XDG_CACHE_HOME",
                                                "HOME=" + home};
    const auto embedded = [](const std::string& pdf) {
        const std::vector<std::string> names = PdfEmbeddedFonts(pdf);
        return std::find(names.begin(), names.end(), "KestrovaneFixture") != names.end();
    };

    const std::string office = FreshDirectory();
    ConvertWithTheOffice({document}, office, asTheUser);
    ASSERT_TRUE(embedded(office + "/own-font.pdf")) << "the fixture font is not a font of the user";

    const std::string tool = FreshDirectory();
    TProcessResult result = ConvertWithTheTool({document}, tool, asTheUser, true);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_TRUE(embedded(tool + "/own-font.pdf")) << testing::PrintToString(PdfEmbeddedFonts(tool + "/own-font.pdf"));
    EXPECT_FALSE(Contains(result.Errors, "hidden from them")) << result.Errors;

    const std::string refusing = RefusingBubblewrap(), fallback = FreshDirectory();
    result = ConvertWithTheTool({document}, fallback, WithBubblewrapRefused(refusing, asTheUser));
    fs::remove_all(refusing);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_TRUE(embedded(fallback + "/own-font.pdf")) << "in a network namespace";

    fs::permissions(fonts, fs::perms::none);
    const std::string hidden = FreshDirectory();
    result = ConvertWithTheTool({document}, hidden, asTheUser, true);
    fs::permissions(fonts, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_FALSE(embedded(hidden + "/own-font.pdf"));
    EXPECT_FALSE(PdfEmbeddedFonts(hidden + "/own-font.pdf").empty());
    EXPECT_TRUE(Contains(result.Errors, "hidden from them: the font folder " + fonts)) << result.Errors;
    fs::remove_all(home);
}

}  // namespace
