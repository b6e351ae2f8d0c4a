// The tool's own office server for one run (--keep-server 0), used when no server of this user
// listens on the default port: private to the user, started for the run, replaced when it dies, stopped at the run's end or
// when the tool is interrupted or killed, with nothing of it left behind.
#include "Background.h"
#include "Files.h"
#include "platform/Listeners.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "PrivateLoopback.h"
#include "Skip.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

class EmbeddedServer : public testing::Test {
protected:
    void SetUp() override { RequireFreeDefaultPort(); }

    // Nothing of the tool's server remains: no process, no profile, no temporary file.
    void ExpectNothingLeftIn(const std::string& temporary) {
        EXPECT_TRUE(WaitFor([&] { return ProcessesMentioning(temporary) == 0; }, std::chrono::seconds(10)));
        EXPECT_TRUE(WaitFor([&] { return FilesIn(temporary).empty(); }, std::chrono::seconds(10)))
            << testing::PrintToString(FilesIn(temporary));
    }
};

TEST_F(EmbeddedServer, StartsConvertsAndStopsItsOwnServer) {
    const std::string temporary = FreshDirectory();
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    TBackgroundProcess tool(ToolCommand({"convert", "--keep-server", "0", CorpusFile("tables.docx"), "-o", pdf}), temporary);
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_EQ(PdfPages(pdf), 1);
    ExpectNothingLeftIn(temporary);
}

TEST_F(EmbeddedServer, VerboseSaysWhereItsLogIsAndTimesEachStep) {
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    const TProcessResult result = RunTool({"convert", "--keep-server", "0", "-v", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    const std::regex said("kestrovane: office servers run as [^\n]+\n"
                          "kestrovane: a private server for this run, pipe kestrovane-[0-9a-f]+, its log in .*/server\\.log\n"
                          "kestrovane: .*tables\\.docx -> .*tables\\.pdf on pipe kestrovane-[0-9a-f]+: open [0-9.]+ s, "
                          "turn and connection [0-9.]+ s, load [0-9.]+ s, export [0-9.]+ s, write [0-9.]+ s; "
                          "fonts: Cambria -> Caladea \\(metric-compatible\\)\n");
    EXPECT_TRUE(std::regex_match(result.Errors, said)) << result.Errors;
}

TEST_F(EmbeddedServer, WithoutLibreOfficeTheErrorNamesSofficeAndItsPackages) {
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    const TProcessResult result =
        RunProcess({"env", "PATH=/nonexistent", KESTROVANE_TOOL, "convert", "--keep-server", "0", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Errors.find("soffice not found"), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find("libreoffice-writer"), std::string::npos) << result.Errors;
    EXPECT_FALSE(fs::exists(pdf));
}

// Interrupted while its server starts, and in the middle of a conversion (once the PDF's
// temporary file exists), or killed outright: every way, the server goes, and with it its
// folder; only a kill, which nothing can catch, may leave the PDF's unfinished file.
TEST_F(EmbeddedServer, AnInterruptOrAKillStopsItsServerAndLeavesNothing) {
    struct TCase {
        int Signal;
        bool WhileConverting;
        int ExitStatus;  // -1: killed
    };
    for (const TCase& interrupt :
         {TCase{SIGTERM, false, 128 + SIGTERM}, TCase{SIGINT, true, 128 + SIGINT}, TCase{SIGKILL, false, -1}}) {
        SCOPED_TRACE(strsignal(interrupt.Signal));
        const std::string temporary = FreshDirectory();
        const std::string outdir = FreshDirectory();
        // The slowest document of the corpus: random bytes that the server lays out as text.
        const std::string errors = FreshDirectory() + "/errors";
        TBackgroundProcess tool(
            ToolCommand({"convert", "-v", "--keep-server", "0", CorpusFile("random-bytes.docx"), "--outdir", outdir}),
            temporary, errors);
        // Converting: the server has started and taken the document, which keeps it busy for seconds.
        const bool reached = WaitFor(
            [&] {
                return !tool.Running() ||
                       (interrupt.WhileConverting ? Contains(ReadFile(errors), "a private server for this run")
                                                  : ProcessesMentioning(temporary) > 0);
            },
            std::chrono::seconds(120));
        if (!tool.Running() && kestrovane::IsListening("127.0.0.1", 8100))
            KESTROVANE_SKIP("port-taken", "a server came up on 127.0.0.1:8100 meanwhile, and the tool used it");
        ASSERT_TRUE(reached);
        ASSERT_TRUE(tool.Running()) << "the tool ended before the interrupt";
        tool.Signal(interrupt.Signal);
        EXPECT_EQ(tool.Wait(), interrupt.ExitStatus);
        ExpectNothingLeftIn(temporary);
        EXPECT_TRUE(FilesIn(outdir).empty());
    }
}

// The server of the run listens on a pipe that only its user can connect to, in a sandbox or
// not, whatever the umask of the program that starts it.
// A profile that has not seen the office's version has the office run its graphics render
// tests as it starts (a second of drawing on one core, and their log in the profile); a server
// of ours starts as one of a version that it knows, from a fresh profile too.
TEST_F(EmbeddedServer, ItsOfficeStartsWithoutTheChecksOfANewVersion) {
    kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120});
    kestrovane::office::Connect(server.Address(), std::chrono::seconds(60))->LoadFromText("started");
    const fs::path profile = fs::path(server.Directory()) / "profile" / "user";
    ASSERT_TRUE(fs::exists(profile / "registrymodifications.xcu"));
    EXPECT_FALSE(fs::exists(profile / "GraphicsRenderTests.log"));
}

TEST_F(EmbeddedServer, ASecondUserCannotReachIt) {
    if (!CanRunAsSecondUser()) KESTROVANE_SKIP("not-root", "only root can run a program as a second user");
    for (const bool confine : {true, false}) {
        SCOPED_TRACE(confine ? "confined" : "unconfined");
        const mode_t umask = ::umask(0);
        kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::PrivatePipe,
                                                 std::chrono::seconds{120}, {.Confine = confine});
        ::umask(umask);
        const std::string path = kestrovane::TOfficePipe{server.Address().Pipe, server.Address().PipeFolder, server.Address().PipeUser}.Path();
        const TProcessResult attempt = RunProcess(AsSecondUser({KPython, "-c",
                                                                "import socket, sys\n"
                                                                "try:\n"
                                                                "    socket.socket(socket.AF_UNIX).connect(sys.argv[1])\n"
                                                                "    print('connected')\n"
                                                                "except OSError as e:\n"
                                                                "    print(e.strerror)\n",
                                                                path}));
        EXPECT_EQ(attempt.ExitCode, 0) << attempt.Errors;
        EXPECT_EQ(attempt.Output, "Permission denied\n");
        // Its own user still converts through it.
        kestrovane::office::Connect(server.Address(), std::chrono::seconds(60))->LoadFromText("still served");
    }
}

// Another user who takes the pipe's path first, or the default port, gets no document.
TEST_F(EmbeddedServer, AnotherUsersListenerIsNeverTakenForTheServer) {
    if (!CanRunAsSecondUser()) KESTROVANE_SKIP("not-root", "only root can run a program as a second user");
    const std::string pipe = "kestrovane-test-" + std::to_string(::getpid());
    const std::string path = kestrovane::TOfficePipe{pipe}.Path();
    const std::string listen =
        "import os, socket, sys, time\n"
        "pipe = sys.argv[1] == 'pipe'\n"
        "s = socket.socket(socket.AF_UNIX if pipe else socket.AF_INET)\n"
        "s.bind(sys.argv[2] + '.new' if pipe else ('127.0.0.1', 8100))\n"
        "s.listen()\n"
        "if pipe:\n"
        "    os.chmod(sys.argv[2] + '.new', 0o777)\n"
        // The path appears only once something listens there.
        "    os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
        "time.sleep(120)\n";
    {
        TBackgroundProcess impostor(AsSecondUser({KPython, "-c", listen, "pipe", path}));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(path); }, std::chrono::seconds(10)));
        try {
            kestrovane::TKestrovane bridge(kestrovane::TOfficePipe{pipe}, std::chrono::seconds(5));
            ADD_FAILURE() << "connected to another user's pipe";
        } catch (const kestrovane::EKestrovane& e) {
            EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos) << e.what();
        }
    }
    fs::remove(path);

    TBackgroundProcess impostor(AsSecondUser({KPython, "-c", listen, "port"}));
    ASSERT_TRUE(WaitFor([] { return kestrovane::IsListening("127.0.0.1", 8100); }, std::chrono::seconds(10)));
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    const TProcessResult result = RunTool({"convert", "--keep-server", "0", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Errors.find("belongs to another user"), std::string::npos) << result.Errors;
    EXPECT_EQ(PdfPages(pdf), 1);
}

// The server killed again and again in a batch: the run replaces it each time, and only the
// document it was converting may fail, never the next one.
TEST_F(EmbeddedServer, AKilledServerIsReplacedAndFailsAtMostItsDocument) {
    const std::vector<std::string> documents = {
        "tables.docx", "word97.doc", "small.xlsx",  "colors.rtf",  "slides-image.odp",
        "functions.xls", "three-slides.pptx", "image.odt", "charts.pptx", "unicode-headers-footers.docx"};
    const std::string temporary = FreshDirectory();
    const std::string outdir = FreshDirectory();
    std::vector<std::string> arguments{"convert", "--keep-server", "0", "--outdir", outdir};
    for (const std::string& document : documents) arguments.push_back(CorpusFile(document));
    TBackgroundProcess tool(ToolCommand(arguments), temporary);
    int kills = 0;
    for (std::size_t converted = 2; converted <= 8 && tool.Running(); converted += 3) {
        // Once some PDFs are there, kill every process of the server.
        WaitFor([&] { return !tool.Running() || FilesIn(outdir).size() >= converted; }, std::chrono::seconds(120));
        if (!tool.Running()) break;
        ASSERT_EQ(::system(("pkill -KILL -f " + temporary).c_str()) >> 8, 0);
        ++kills;
    }
    const int status = tool.Wait();
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_GT(kills, 0);
    EXPECT_GE(FilesIn(outdir).size(), documents.size() - kills);
    ExpectNothingLeftIn(temporary);
}

}  // namespace
