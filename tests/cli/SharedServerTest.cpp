// A server that other clients share: a client that gives up on a document breaks nothing for
// the others, and tool runs of one user take turns on it.
#include "Background.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

TEST(SharedServer, AClientThatGivesUpBreaksNothingForTheNext) {
    struct TCase {
        std::string Name;
        std::function<void()> GiveUp;
    };
    const auto toolGivesUp = [](const std::string& seconds) {
        return [seconds] {
            const std::string outdir = FreshDirectory();
            const TProcessResult timedOut =
                RunTool(WithServer({"convert", "--outdir", outdir, LongText(), "--timeout", seconds}));
            EXPECT_EQ(timedOut.ExitCode, 1);
            EXPECT_NE(timedOut.Errors.find("Timeout after " + seconds + " s"), std::string::npos) << timedOut.Errors;
            EXPECT_NE(timedOut.Errors.find("may still be busy with this document"), std::string::npos)
                << timedOut.Errors;
            EXPECT_TRUE(FilesIn(outdir).empty());
        };
    };
    const std::vector<TCase> cases = {
        {"the tool, in the middle of the load", toolGivesUp("1")},
        {"the tool, in the middle of the export", toolGivesUp("3")},
        // Read through the client's stream, an HTML page takes the server thousands of calls.
        {"the library, in the middle of a load from the client's stream",
         [] {
             kestrovane::TKestrovane bridge(Office().Host(), Office().Port(), std::chrono::seconds(1));
             EXPECT_THROW(bridge.LoadFromFile(CorpusFile("country-population.html")), kestrovane::ETimeout);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.GiveUp();
        // The next client waits while the server finishes the abandoned work, then converts.
        for (int next = 0; next < 2; ++next) {
            const std::string pdf = FreshDirectory() + "/tables.pdf";
            const TProcessResult result = RunTool(WithServer({"convert", CorpusFile("tables.docx"), "-o", pdf}));
            ASSERT_EQ(result.ExitCode, 0) << result.Errors;
            EXPECT_EQ(PdfPages(pdf), 1);
        }
        // Nothing of the abandoned document is left in the server's temporary folder once it is
        // done with it: not its folder, nor a temporary file of the client's or of the document
        // that stayed open (the office's own folders, such as its certificate store, are no
        // concern here). Each run closes what it finds abandoned once it has converted; a
        // document that the office was still loading meanwhile is found by a later run.
        const auto left = [] {
            std::vector<std::string> found;
            for (const fs::directory_entry& folder : fs::directory_iterator(Office().Directory())) {
                if (folder.path().extension() != ".tmp" || !folder.is_directory()) continue;
                for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
                    if (entry.is_regular_file() || entry.path().filename().string().starts_with("kestrovane-"))
                        found.push_back(entry.path().string());
            }
            return found;
        };
        for (int run = 0; run < 10 && !left().empty(); ++run)
            EXPECT_EQ(RunTool(WithServer({"convert", CorpusFile("colors.rtf"), "-o", FreshDirectory() + "/c.pdf"})).ExitCode, 0);
        EXPECT_EQ(left(), std::vector<std::string>{});
    }
}

// The documents queued behind one that ran out of time get their own time once the server is
// free of it, and the one that ran out is not run again on the server still busy with it.
TEST(SharedServer, ASlowDocumentFailsAloneAndTheOnesBehindItConvert) {
    const std::string outdir = FreshDirectory();
    const std::vector<std::string> behind = {"tables.docx", "colors.rtf", "functions.ods"};
    std::vector<std::string> arguments{"convert", "--timeout", "2", "--outdir", outdir, LongText()};
    for (const std::string& document : behind) arguments.push_back(CorpusFile(document));
    const TProcessResult result = RunTool(WithServer(arguments));
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Errors.find("long.txt: Timeout after 2 s (the server at"), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find("second attempt"), std::string::npos) << result.Errors;
    for (const std::string& document : behind)
        EXPECT_GE(PdfPages(outdir + "/" + fs::path(document).replace_extension(".pdf").string()), 1) << document;
}

// Several runs against one server at once: their documents never overlap on it, and every
// document converts.
TEST(SharedServer, ToolRunsTakeTurns) {
    const std::vector<std::string> documents = {"tables.docx", "small.xlsx", "three-slides.pptx", "colors.rtf"};
    std::vector<std::string> outdirs;
    std::vector<std::unique_ptr<TBackgroundProcess>> runs;
    for (int run = 0; run < 4; ++run) {
        outdirs.push_back(FreshDirectory());
        std::vector<std::string> arguments{"convert", "-q", "--outdir", outdirs.back()};
        for (const std::string& document : documents) arguments.push_back(CorpusFile(document));
        runs.push_back(std::make_unique<TBackgroundProcess>(ToolCommand(WithServer(arguments))));
    }
    for (std::size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(runs[run]->Wait(), 0);
        EXPECT_EQ(FilesIn(outdirs[run]).size(), documents.size());
    }
}

// The tool cannot confine a server that it did not start: it says so, once per server, whether
// named by --server or by --host and --port, unless told to be quiet.
TEST(SharedServer, TheToolSaysThatItDoesNotConfineIt) {
    const std::string address = Office().Host() + ":" + std::to_string(Office().Port());
    const std::string line = "kestrovane: " + address + " is not confined by this tool: its operator should run it in a "
                             "sandbox (no network, no users' files) with the office profile settings of "
                             "\"Documents from strangers\" in docs/security.md\n";
    struct TCase {
        std::vector<std::string> Options;
        std::string Said;
    };
    const std::vector<std::string> hostAndPort{"--host", Office().Host(), "--port", std::to_string(Office().Port())};
    for (const TCase& c : std::vector<TCase>{{{"--server", address}, line}, {{"--server", address, "-q"}, ""}, {hostAndPort, line}}) {
        SCOPED_TRACE(testing::PrintToString(c.Options));
        const std::string outdir = FreshDirectory();
        std::vector<std::string> arguments{"convert", "--outdir", outdir, CorpusFile("tables.docx")};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const TProcessResult result = RunToolVerbatim(arguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(result.Errors, c.Said);
        EXPECT_EQ(PdfPages(outdir + "/tables.pdf"), 1);
    }
}

}  // namespace
