// The tool's own office server, used when nothing listens on the default port: started for
// the run, stopped at its end or on an interrupt, with nothing of it left behind.
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace kestrovane::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Processes whose command line mentions text (the office server names its profile in it).
int ProcessesMentioning(const std::string& text) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string commandLine = ReadFile(entry.path().string() + "/cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(text) != std::string::npos) ++found;
    }
    return found;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The tool running in the background with its temporary directory (and so its server's
// profile) in temporary; killed if a test leaves it running.
class TBackgroundTool {
public:
    TBackgroundTool(const std::string& temporary, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{KESTROVANE_TOOL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string temporaryVariable = "TMPDIR=" + temporary;
        std::vector<char*> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.push_back(*variable);
        environment.push_back(temporaryVariable.data());
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&FProcess, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) FProcess = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TBackgroundTool() {
        if (Running()) {
            ::kill(FProcess, SIGKILL);
            Wait();
        }
    }
    TBackgroundTool(const TBackgroundTool&) = delete;
    TBackgroundTool& operator=(const TBackgroundTool&) = delete;

    bool Running() {
        if (FProcess > 0 && ::waitpid(FProcess, &FStatus, WNOHANG) == FProcess) FProcess = -1;
        return FProcess > 0;
    }
    void Signal(int signal) { ::kill(FProcess, signal); }
    // The exit status; -1 when the tool did not start or was killed.
    int Wait() {
        if (FProcess > 0 && ::waitpid(FProcess, &FStatus, 0) == FProcess) FProcess = -1;
        return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    }

private:
    pid_t FProcess = -1;
    int FStatus = -1;
};

class EmbeddedServer : public testing::Test {
protected:
    void SetUp() override {
        if (kestrovane::IsListening("127.0.0.1", 8100))
            GTEST_SKIP() << "something listens on 127.0.0.1:8100, so the tool would use it";
    }

    // Nothing of the tool's server remains: no process, no profile, no temporary file.
    void ExpectNothingLeftIn(const std::string& temporary) {
        EXPECT_TRUE(WaitFor([&] { return ProcessesMentioning(temporary) == 0; }, std::chrono::seconds(10)));
        EXPECT_TRUE(FilesIn(temporary).empty());
    }
};

TEST_F(EmbeddedServer, StartsConvertsAndStopsItsOwnServer) {
    const std::string temporary = FreshDirectory();
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    TBackgroundTool tool(temporary, {"convert", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_EQ(PdfPages(pdf), 1);
    ExpectNothingLeftIn(temporary);
}

TEST_F(EmbeddedServer, WithoutLibreOfficeTheErrorNamesSofficeAndItsPackages) {
    const std::string pdf = FreshDirectory() + "/tables.pdf";
    const TProcessResult result =
        RunProcess({"env", "PATH=/nonexistent", KESTROVANE_TOOL, "convert", CorpusFile("tables.docx"), "-o", pdf});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Errors.find("soffice not found"), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find("libreoffice-writer"), std::string::npos) << result.Errors;
    EXPECT_FALSE(fs::exists(pdf));
}

// Interrupted while its server starts, and in the middle of a conversion (once the PDF's
// temporary file exists): either way the server goes, and no file stays.
TEST_F(EmbeddedServer, AnInterruptStopsItsServerAndLeavesNoFile) {
    struct TCase {
        int Signal;
        bool WhileConverting;
    };
    for (const TCase& interrupt : {TCase{SIGTERM, false}, TCase{SIGINT, true}}) {
        SCOPED_TRACE(strsignal(interrupt.Signal));
        const std::string temporary = FreshDirectory();
        const std::string outdir = FreshDirectory();
        // The slowest document of the corpus: random bytes that the server lays out as text.
        TBackgroundTool tool(temporary, {"convert", CorpusFile("random-bytes.docx"), "--outdir", outdir});
        const bool reached = WaitFor(
            [&] {
                return !tool.Running() ||
                       (interrupt.WhileConverting ? !FilesIn(outdir).empty() : ProcessesMentioning(temporary) > 0);
            },
            std::chrono::seconds(120));
        if (!tool.Running() && kestrovane::IsListening("127.0.0.1", 8100))
            GTEST_SKIP() << "a server came up on 127.0.0.1:8100 meanwhile, and the tool used it";
        ASSERT_TRUE(reached);
        ASSERT_TRUE(tool.Running()) << "the tool ended before the interrupt";
        tool.Signal(interrupt.Signal);
        EXPECT_EQ(tool.Wait(), 128 + interrupt.Signal);
        ExpectNothingLeftIn(temporary);
        EXPECT_TRUE(FilesIn(outdir).empty());
    }
}

}  // namespace
