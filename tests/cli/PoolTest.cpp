// The tool converting on several servers at once: servers of its own (--jobs) replaced when
// they die, stall or wear out, servers of others (--server) skipped while they refuse, and
// nothing of its servers left when it ends, interrupted or not.
#include "Background.h"
#include "Files.h"
#include "Manifest.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"
#include "platform/Descriptor.h"
#include "platform/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

// Documents of several kinds that convert in a fraction of a second each.
const std::vector<std::string> KBatch = {"tables.docx",       "word97.doc", "small.xlsx",  "colors.rtf",
                                         "slides-image.odp",  "functions.ods", "three-slides.pptx", "image.odt",
                                         "french-poem-notes.odt", "unicode-headers-footers.docx"};

// A run of the tool on the batch, with --verbose, its temporary folder (and so its servers'
// profiles, which their command lines name) in a folder of its own.
struct TPoolRun {
    std::string Temporary = FreshDirectory();
    std::string Outdir = FreshDirectory();
    std::string ErrorsFile = FreshDirectory() + "/errors.txt";

    std::vector<std::string> Command(const std::vector<std::string>& options) const {
        std::vector<std::string> command = ToolCommand({"convert", "--keep-server", "0", "-v", "--outdir", Outdir});
        command.insert(command.end(), options.begin(), options.end());
        for (const std::string& document : KBatch) command.push_back(CorpusFile(document));
        return command;
    }
    std::unique_ptr<TBackgroundProcess> Start(const std::vector<std::string>& options) const {
        return std::make_unique<TBackgroundProcess>(Command(options), Temporary, ErrorsFile);
    }
    std::string Errors() const { return ReadFile(ErrorsFile); }

    // Every PDF that is there has the manifest's pages and words; returns how many are there.
    std::size_t CheckOutputs() const {
        std::size_t present = 0;
        for (const TCorpusEntry& entry : ReadManifest(CorpusFile("MANIFEST.md"))) {
            if (std::find(KBatch.begin(), KBatch.end(), entry.File) == KBatch.end()) continue;
            const std::string pdf = Outdir + "/" + fs::path(entry.File).replace_extension(".pdf").string();
            if (!fs::exists(pdf)) continue;
            ++present;
            SCOPED_TRACE(entry.File);
            if (entry.Pages > 0) {
                EXPECT_EQ(PdfPages(pdf), entry.Pages);
            }
            const std::string text = PdfText(pdf);
            for (const std::string& word : entry.ExpectedWords) EXPECT_TRUE(Contains(text, word)) << word;
        }
        return present;
    }

    // No process of its servers and no file of theirs is left.
    void ExpectNothingLeft() const {
        EXPECT_TRUE(WaitFor([&] { return ProcessesMentioning(Temporary) == 0; }, std::chrono::seconds(10)));
        EXPECT_TRUE(WaitFor([&] { return FilesIn(Temporary).empty(); }, std::chrono::seconds(10)))
            << testing::PrintToString(FilesIn(Temporary));
    }
};

int Matches(const std::string& text, const std::string& pattern) {
    const std::regex expression(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

// The documents each server converted, by the server's name, from the verbose lines.
std::map<std::string, int> ConversionsByServer(const std::string& errors) {
    std::map<std::string, int> conversions;
    const std::regex converted(" -> [^\n]* on (pipe kestrovane-[0-9a-f]+|[0-9.]+:[0-9]+): open");
    for (auto line = std::sregex_iterator(errors.begin(), errors.end(), converted); line != std::sregex_iterator(); ++line)
        ++conversions[(*line)[1]];
    return conversions;
}

// Failed documents: the lines that begin with an input's name and a colon.
int Failures(const std::string& errors) { return Matches(errors, "(^|\n)" + CorpusFile("") + "[^\n ]*: "); }

bool Gone(pid_t process) {
    const std::string state = ReadFile("/proc/" + std::to_string(process) + "/stat");
    return state.empty() || Contains(state, ") Z ");
}

TEST(Pool, TwoServersOfItsOwnConvertEveryDocumentRight) {
    const TPoolRun run;
    const int status = run.Start({"--jobs", "2"})->Wait();
    ASSERT_EQ(status, 0) << run.Errors();
    EXPECT_EQ(run.CheckOutputs(), KBatch.size());
    EXPECT_EQ(FilesIn(run.Outdir).size(), KBatch.size());
    EXPECT_EQ(Matches(run.Errors(), "a private server for this run"), 2) << run.Errors();
    EXPECT_EQ(ConversionsByServer(run.Errors()).size(), 2u) << run.Errors();
    run.ExpectNothingLeft();
}

// kill -9 of one office process, or SIGSTOP, once the batch is under way: that server is
// replaced (a stopped one once its document ran out of time, or when it fails the handshake
// before its next document), the other goes on, and at most the document that was on it fails.
TEST(Pool, AServerThatDiesOrStallsIsReplacedAndFailsAtMostItsDocument) {
    struct TCase {
        int Signal;
        std::string Why;  // what the verbose notes give as the reason
    };
    for (const TCase& c : {TCase{SIGKILL, "it was killed from outside \\(SIGKILL\\)|it no longer answers|cannot be used"},
                           TCase{SIGSTOP, "it ran out of time|it no longer answers|cannot be used"}}) {
        SCOPED_TRACE(strsignal(c.Signal));
        const TPoolRun run;
        // A limit well above a first document's time on a fresh server of a loaded machine: a
        // document that ran out of it before the signal would be a second failure.
        const auto tool = run.Start({"--jobs", "2", "--timeout", "20"});
        // Both servers up, which they come side by side, and the one that converted first hit
        // at once, with most documents still to do: on a loaded machine the other may be
        // starting still, and a server hit after its last document would never be missed.
        std::vector<pid_t> offices;
        std::vector<pid_t> working;
        ASSERT_TRUE(WaitFor(
            [&] {
                offices = OfficeProcessesMentioning(run.Temporary);
                const std::map<std::string, int> converted = ConversionsByServer(run.Errors());
                if (!converted.empty())
                    working = OfficeProcessesMentioning(converted.begin()->first.substr(std::string("pipe ").size()));
                return !tool->Running() || (offices.size() == 2 && working.size() == 1);
            },
            std::chrono::seconds(120)))
            << run.Errors();
        ASSERT_TRUE(tool->Running()) << "the batch ended before a server could be hit";
        ::kill(working.front(), c.Signal);
        offices = working;
        const int status = tool->Wait();
        const std::string errors = run.Errors();
        EXPECT_TRUE(status == 0 || status == 1) << status;
        EXPECT_LE(Failures(errors), 1) << errors;
        EXPECT_GE(run.CheckOutputs(), KBatch.size() - 1);
        EXPECT_GE(Matches(errors, "replacing pipe [^\n]*(" + c.Why + ")|leaving [^\n]*(" + c.Why + ")"), 1) << errors;
        EXPECT_TRUE(WaitFor([&] { return Gone(offices.front()); }, std::chrono::seconds(10)));
        run.ExpectNothingLeft();
    }
}

// Each server converts three documents, then a new one takes over; none fails for it.
TEST(Pool, RestartAfterReplacesTheServerEveryThreeDocuments) {
    const TPoolRun run;
    const int status = run.Start({"--restart-after", "3"})->Wait();
    const std::string errors = run.Errors();
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(run.CheckOutputs(), KBatch.size());
    EXPECT_EQ(Matches(errors, "replacing pipe kestrovane-[0-9a-f]+ after 3 conversions"), 3) << errors;
    std::vector<int> counts;
    for (const auto& [server, conversions] : ConversionsByServer(errors)) counts.push_back(conversions);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{1, 3, 3, 3})) << errors;
    run.ExpectNothingLeft();
}

// A port that refuses connections: bound, but nobody listens.
class TRefusingPort {
public:
    int Port() const { return FPort; }

private:
    kestrovane::TDescriptor FSocket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int FPort = kestrovane::BindLoopback(FSocket.Handle());
};

TEST(Pool, AnExternalServerThatRefusesIsSkippedWhileAnotherWorks) {
    const TRefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    const TPoolRun run;
    const std::string dead = "127.0.0.1:" + std::to_string(refusing.Port());
    const int status =
        run.Start({"--server", dead, "--server", Office().Host() + ":" + std::to_string(Office().Port())})->Wait();
    const std::string errors = run.Errors();
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(run.CheckOutputs(), KBatch.size());
    EXPECT_GE(Matches(errors, "leaving " + dead + " out for [0-9]+ s: it cannot be used"), 1) << errors;
    EXPECT_EQ(ConversionsByServer(errors).count(dead), 0u) << errors;
}

// Ctrl-C reaches the tool, which stops its servers; nothing reaches a killed tool, whose
// servers' watchdogs, started side by side, must each see it end.
TEST(Pool, AnInterruptOrAKillStopsEveryServer) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 128 + SIGINT}, std::pair{SIGKILL, -1}}) {
        SCOPED_TRACE(strsignal(signal));
        const TPoolRun run;
        const auto tool = run.Start({"--jobs", "2"});
        ASSERT_TRUE(WaitFor(
            [&] {
                return !tool->Running() ||
                       (OfficeProcessesMentioning(run.Temporary).size() == 2 && !FilesIn(run.Outdir).empty());
            },
            std::chrono::seconds(120)));
        ASSERT_TRUE(tool->Running()) << "the batch ended before the signal";
        tool->Signal(signal);
        EXPECT_EQ(tool->Wait(), status);
        run.ExpectNothingLeft();
    }
}

}  // namespace
