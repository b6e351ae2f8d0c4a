// The user's warm server: started by a run, found and used by the next ones, stopped by the
// idle time or on request, replaced when it died, and out of other users' reach.
#include "Background.h"
#include "Files.h"
#include "platform/Listeners.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "PrivateLoopback.h"
#include "Skip.h"
#include "Tool.h"

#include "platform/Descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

class WarmServer : public testing::Test {
protected:
    void SetUp() override {
        RequireFreeDefaultPort();
        if (HasFatalFailure() || IsSkipped()) return;
        FRuntime = FreshDirectory();
        ::chmod(FRuntime.c_str(), 0700);
        FCache = FreshDirectory();
        FTemporary = FreshDirectory();
    }
    void TearDown() override {
        if (!FRuntime.empty()) Tool({"server", "stop"});
    }

    // The tool with this test's own runtime and cache folders, as another login would have.
    std::vector<std::string> Command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"env", "XDG_RUNTIME_DIR=" + FRuntime, "XDG_CACHE_HOME=" + FCache,
                                         "TMPDIR=" + FTemporary, KESTROVANE_TOOL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    TProcessResult Tool(const std::vector<std::string>& arguments) const { return RunProcess(Command(arguments)); }

    TProcessResult Convert(const std::vector<std::string>& options = {}) const {
        const std::string pdf = FreshDirectory() + "/tables.pdf";
        std::vector<std::string> arguments{"convert", CorpusFile("tables.docx"), "-o", pdf};
        arguments.insert(arguments.end(), options.begin(), options.end());
        TProcessResult result = Tool(arguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(PdfPages(pdf), 1);
        return result;
    }

    // The process ids of the warm servers that `server status` lists, by number.
    std::map<int, long> Servers() {
        const TProcessResult status = Tool({"server", "status"});
        std::map<int, long> servers;
        const std::regex line("warm server ([0-9]+): pid ([0-9]+)");
        for (auto found = std::sregex_iterator(status.Output.begin(), status.Output.end(), line);
             found != std::sregex_iterator(); ++found) {
            servers[std::stoi((*found)[1])] = std::stol((*found)[2]);
            FSeen.insert(std::stol((*found)[2]));
        }
        return servers;
    }
    // The first server's, or 0 when none runs.
    long ServerProcess() {
        const std::map<int, long> servers = Servers();
        return servers.count(0) ? servers.at(0) : 0;
    }
    long Conversions() const {
        const TProcessResult status = Tool({"server", "status"});
        std::smatch found;
        return std::regex_search(status.Output, found, std::regex("documents converted: ([0-9]+)")) ? std::stol(found[1])
                                                                                                    : -1;
    }
    // None listed, and none of the servers seen so far runs any more.
    bool NothingRuns() {
        return Servers().empty() &&
               std::none_of(FSeen.begin(), FSeen.end(), [](long server) { return ::kill(static_cast<pid_t>(server), 0) == 0; });
    }

    std::string FRuntime;
    std::string FCache;
    std::string FTemporary;
    std::set<long> FSeen;
};

TEST_F(WarmServer, TheNextRunFindsAndUsesIt) {
    Convert();
    const long server = ServerProcess();
    ASSERT_GT(server, 0);
    Convert();
    EXPECT_EQ(ServerProcess(), server);
    EXPECT_EQ(Conversions(), 2);
    // The kept profile is where later servers find it.
    EXPECT_TRUE(fs::exists(FCache + "/kestrovane/office-profile"));
}

TEST_F(WarmServer, KeepServerZeroLeavesNothingRunning) {
    Convert({"--keep-server", "0"});
    EXPECT_TRUE(NothingRuns());
}

TEST_F(WarmServer, TheIdleTimeStopsIt) {
    Convert({"--keep-server", "2"});
    EXPECT_GT(ServerProcess(), 0);
    EXPECT_TRUE(WaitFor([&] { return NothingRuns(); }, std::chrono::seconds(30)));
}

TEST_F(WarmServer, StopStopsItAndTheNextRunStartsAnother) {
    Convert();
    const long first = ServerProcess();
    const TProcessResult stop = Tool({"server", "stop"});
    EXPECT_EQ(stop.Output, "warm server stopped\n");
    EXPECT_TRUE(WaitFor([&] { return NothingRuns(); }, std::chrono::seconds(10)));
    Convert();
    EXPECT_NE(ServerProcess(), first);
}

TEST_F(WarmServer, ItListsItsFormatsForTheCompletionOfTo) {
    const TProcessResult none = Tool({"server", "formats"});
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_TRUE(Contains(none.Errors, "no warm server")) << none.Errors;
    Convert();
    const TProcessResult listed = Tool({"server", "formats"});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Errors;
    for (const char* line : {"pdf\ttext spreadsheet presentation drawing\n", "docx\ttext\n", "txt\ttext spreadsheet\n",
                             "xlsx\tspreadsheet\n", "pptx\tpresentation\n", "odg\tpresentation drawing\n"})
        EXPECT_TRUE(Contains(listed.Output, line)) << line << " is not in\n" << listed.Output;
    // xlsm and xltx are the server's, not in the completion's own list.
    const std::string completed = BashCompletion({KESTROVANE_TOOL, "convert", "--to", "xl"},
                                                 {"XDG_RUNTIME_DIR=" + FRuntime, "XDG_CACHE_HOME=" + FCache});
    EXPECT_TRUE(Contains(completed, "xlsm") && Contains(completed, "xltx")) << completed;
}

TEST_F(WarmServer, AServerKilledWhileIdleIsReplacedWithoutFailingTheDocument) {
    Convert();
    const long killed = ServerProcess();
    const TProcessResult status = Tool({"server", "status"});
    std::smatch pipe;
    ASSERT_TRUE(std::regex_search(status.Output, pipe, std::regex("pipe (kestrovane-[0-9a-f]+)"))) << status.Output;
    // Every process of the office names its pipe.
    ASSERT_EQ(::system(("pkill -KILL -f " + pipe[1].str()).c_str()) >> 8, 0);
    Convert();
    EXPECT_NE(ServerProcess(), killed);
}

// --jobs 2 starts the servers that are missing, and a later run finds both.
TEST_F(WarmServer, ASecondRunWithJobsUsesTheServersOfTheFirst) {
    const std::vector<std::string> batch = {"tables.docx", "functions.ods", "colors.rtf", "tables.odt"};
    for (int run = 0; run < 2; ++run) {
        const std::string outdir = FreshDirectory();
        std::vector<std::string> arguments{"convert", "--jobs", "2", "--outdir", outdir};
        for (const std::string& document : batch) arguments.push_back(CorpusFile(document));
        const TProcessResult result = Tool(arguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(FilesIn(outdir).size(), batch.size());
    }
    const std::map<int, long> first = Servers();
    EXPECT_EQ(first.size(), 2u);
    const TProcessResult again = Tool({"convert", "--jobs", "2", "-v", CorpusFile("tables.docx"), "-o", FreshDirectory() + "/t.pdf"});
    EXPECT_EQ(again.ExitCode, 0) << again.Errors;
    EXPECT_EQ(again.Errors.find("starting warm server"), std::string::npos) << again.Errors;
    EXPECT_EQ(Servers(), first);
    EXPECT_EQ(Tool({"server", "stop"}).Output, "2 warm servers stopped\n");
    EXPECT_TRUE(WaitFor([&] { return NothingRuns(); }, std::chrono::seconds(10)));
}

TEST_F(WarmServer, TwoRunsAtOnceShareTheSet) {
    const std::vector<std::string> batch = {"tables.docx", "functions.ods", "colors.rtf", "tables.odt", "small.xlsx"};
    std::vector<std::string> outdirs;
    std::vector<std::unique_ptr<TBackgroundProcess>> runs;
    for (int run = 0; run < 2; ++run) {
        outdirs.push_back(FreshDirectory());
        std::vector<std::string> arguments{"convert", "--jobs", "2", "--outdir", outdirs.back()};
        for (const std::string& document : batch) arguments.push_back(CorpusFile(document));
        runs.push_back(std::make_unique<TBackgroundProcess>(Command(arguments)));
    }
    for (std::size_t run = 0; run < runs.size(); ++run) {
        EXPECT_EQ(runs[run]->Wait(), 0);
        EXPECT_EQ(FilesIn(outdirs[run]).size(), batch.size());
    }
    EXPECT_EQ(Servers().size(), 2u);
}

// The keeper replaces its server between documents, as a run's own servers are.
TEST_F(WarmServer, RestartAfterRenewsTheServerBetweenDocuments) {
    Convert({"--restart-after", "3"});
    const long first = ServerProcess();
    std::vector<std::string> arguments{"convert", "--outdir", FreshDirectory()};
    for (const char* document : {"tables.docx", "colors.rtf", "tables.odt"}) arguments.push_back(CorpusFile(document));
    const TProcessResult result = Tool(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_TRUE(WaitFor([&] { return ServerProcess() != first && ServerProcess() != 0; }, std::chrono::seconds(60)));
    Convert();
    EXPECT_EQ(Conversions(), 1);
}

// A password given to a run reaches no keeper, watchdog or office process, which may live on.
TEST_F(WarmServer, NoProcessThatARunStartsInheritsItsPassword) {
    const std::string secret = "kestrovane-secret-" + std::to_string(::getpid());
    std::vector<std::string> command = Command({"convert", CorpusFile("tables.docx"), "-o", FreshDirectory() + "/t.pdf"});
    command.insert(command.begin() + 1, "KESTROVANE_PASSWORD=" + secret);
    ASSERT_EQ(RunProcess(command).ExitCode, 0);
    ASSERT_GT(ServerProcess(), 0);
    std::vector<std::string> holders;
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string environment = ReadFile((process.path() / "environ").string());
        if (environment.find(secret) != std::string::npos) holders.push_back(process.path().filename().string());
    }
    EXPECT_TRUE(holders.empty()) << testing::PrintToString(holders);
}

// The state names a keeper that was killed, and whose process id now names another process:
// that one is never signalled, even while something holds the keeper's lock.
TEST_F(WarmServer, AProcessThatTookADeadKeepersIdIsLeftAlone) {
    Convert();
    const std::string state = FRuntime + "/kestrovane/warm-server-0";
    std::smatch keeper;
    const std::string published = ReadFile(state);
    ASSERT_TRUE(std::regex_search(published, keeper, std::regex("keeper ([0-9]+) ([0-9]+)"))) << published;
    ASSERT_EQ(::kill(std::stoi(keeper[1]), SIGKILL), 0);
    TBackgroundProcess stranger({"sleep", "120"});
    ASSERT_TRUE(WaitFor([&] { return ::kill(std::stoi(keeper[1]), 0) != 0; }, std::chrono::seconds(10)));
    WriteFile(state, std::regex_replace(published, std::regex("keeper [0-9]+"), "keeper " + std::to_string(stranger.ProcessId())));
    const kestrovane::TDescriptor lock(::open((FRuntime + "/kestrovane/warm-server-0.keeper").c_str(), O_RDWR));
    ASSERT_EQ(::flock(lock.Handle(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Tool({"server", "stop"}).Output, "no warm server\n");
    EXPECT_TRUE(stranger.Running());
}

// A keeper killed outright leaves its state behind, and its server dies with it: the runs that
// come while a new keeper starts its server (one a second) convert on that one, and no status
// in between shows the dead one.
TEST_F(WarmServer, RunsRightAfterTheKeepersKillConvert) {
    Convert();
    const long killed = ServerProcess();
    std::smatch keeper;
    const std::string published = ReadFile(FRuntime + "/kestrovane/warm-server-0");
    ASSERT_TRUE(std::regex_search(published, keeper, std::regex("keeper ([0-9]+)"))) << published;
    ASSERT_EQ(::kill(std::stoi(keeper[1]), SIGKILL), 0);
    bool deadShown = false;
    const auto watchStatus = [&](const std::function<bool()>& until) {
        while (!until()) deadShown = deadShown || ServerProcess() == killed;
    };
    const std::string outdir = FreshDirectory();
    std::vector<std::unique_ptr<TBackgroundProcess>> runs;
    for (int run = 0; run < 6; ++run) {
        runs.push_back(std::make_unique<TBackgroundProcess>(
            Command({"convert", CorpusFile("tables.docx"), "-o", outdir + "/" + std::to_string(run) + ".pdf"}), "",
            outdir + "/" + std::to_string(run) + ".errors"));
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        watchStatus([&] { return std::chrono::steady_clock::now() >= next; });
    }
    watchStatus([&] { return std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run->Running(); }); });
    EXPECT_FALSE(deadShown);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        EXPECT_EQ(runs[run]->Wait(), 0) << ReadFile(outdir + "/" + std::to_string(run) + ".errors");
        EXPECT_EQ(PdfPages(outdir + "/" + std::to_string(run) + ".pdf"), 1);
    }
    EXPECT_NE(ServerProcess(), 0);
}

// A run that arrives while the warm server stops, on request or after its idle time, has it
// replaced and converts.
TEST_F(WarmServer, ARunWhileTheServerStopsConverts) {
    Convert({"--keep-server", "2"});
    for (int run = 0; run < 3; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 300 * run));
        Convert({"--keep-server", "2", "--timeout", "60"});
    }
    const std::string pdf = FreshDirectory() + "/manual.pdf";
    TBackgroundProcess converting(Command({"convert", CorpusFile("long-manual.docx"), "-o", pdf, "--timeout", "60"}));
    ASSERT_TRUE(WaitFor([&] { return ServerProcess() != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(Tool({"server", "stop"}).ExitCode, 0);
    EXPECT_EQ(converting.Wait(), 0);
    EXPECT_GT(PdfPages(pdf), 1);
}

// However runs end (converted, killed, out of time), once the warm server is stopped nothing of
// them is left in the temporary folder, and in the runtime folder only what the next runs share.
TEST_F(WarmServer, RunsLeaveNothingBehind) {
    for (int run = 0; run < 20; ++run) Convert();
    TBackgroundProcess killed(Command({"convert", LongText(), "-o", FreshDirectory() + "/killed.pdf"}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    killed.Signal(SIGKILL);
    killed.Wait();
    const TProcessResult late = Tool({"convert", LongText(), "--timeout", "2", "-o", FreshDirectory() + "/late.pdf"});
    EXPECT_EQ(late.ExitCode, 1) << late.Errors;
    Convert();
    EXPECT_EQ(Tool({"server", "stop"}).ExitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return FilesIn(FTemporary).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(FilesIn(FTemporary), std::vector<std::string>{});
    // The locks by which runs take turns on a server and start warm servers one at a time, each
    // slot's keeper lock, and its last server's log, which the next keeper of the slot replaces.
    const std::regex shared(R"(.*\.lock|warm-server-[0-9]+\.(keeper|log))");
    for (const std::string& left : FilesIn(FRuntime + "/kestrovane")) EXPECT_TRUE(std::regex_match(left, shared)) << left;
}

// Another user who makes the name that runs once used in the shared temporary folder (their
// runtime folder, as a link to elsewhere) changes nothing: no run looks there.
TEST_F(WarmServer, ASquatterOfTheOldSharedNamesChangesNothing) {
    if (!CanRunAsSecondUser()) KESTROVANE_SKIP("not-root", "only root can run a program as a second user");
    const std::string old = "/tmp/kestrovane-" + std::to_string(::getuid());
    if (fs::exists(fs::symlink_status(old))) KESTROVANE_SKIP("old-shared-name", old + " exists already");
    ASSERT_EQ(RunProcess(AsSecondUser({"ln", "-s", "/etc", old})).ExitCode, 0);
    // Without a runtime folder of the session's, as under cron or ssh without a login manager.
    const auto tool = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"env", "-u", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + FCache,
                                         "TMPDIR=" + FTemporary, KESTROVANE_TOOL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunProcess(command);
    };
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    const TProcessResult converted = tool({"convert", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(converted.ExitCode, 0) << converted.Errors;
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_EQ(tool({"server", "stop"}).ExitCode, 0);
    fs::remove(old);
}

TEST_F(WarmServer, ASecondUserCannotFindIt) {
    if (!CanRunAsSecondUser()) KESTROVANE_SKIP("not-root", "only root can run a program as a second user");
    Convert();
    std::vector<std::string> command = Command({"server", "status"});
    std::replace(command.begin(), command.end(), std::string(KESTROVANE_TOOL), ToolForSecondUser());
    const TProcessResult status = RunProcess(AsSecondUser(command));
    EXPECT_NE(status.ExitCode, 0);
    EXPECT_EQ(status.Output, "");
    EXPECT_NE(status.Errors.find(FRuntime), std::string::npos) << status.Errors;
}

}  // namespace
