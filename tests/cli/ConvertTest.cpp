// The tool against the real office server: single and several inputs, standard input and
// output, failures in a batch, and the progress lines on a terminal.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

extern char** environ;

namespace {

TEST(Convert, OneInputGetsItsPdfBesideIt) {
    const std::string directory = FreshDirectory();
    fs::copy_file(CorpusFile("tables.docx"), directory + "/tables.docx");
    const TProcessResult result = RunTool(WithServer({"convert", directory + "/tables.docx"}));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(FilesIn(directory), (std::vector<std::string>{"tables.docx", "tables.pdf"}));
    EXPECT_EQ(PdfPages(directory + "/tables.pdf"), 1);
    const std::string text = PdfText(directory + "/tables.pdf");
    EXPECT_TRUE(Contains(text, "INNER TABLE")) << text;
    EXPECT_TRUE(Contains(text, "Row 2, Column 3")) << text;
}

TEST(Convert, SeveralInputsGoToTheOutputDirectory) {
    struct TExpected {
        std::string Input;
        std::string Pdf;
        int Pages;
        std::string Word;
    };
    const std::vector<TExpected> expected = {
        {CorpusFile("tables.odt"), "tables.pdf", 1, "Second table"},
        {CorpusFile("small.xlsx"), "small.pdf", 1, "lorem"},
        {CorpusFile("three-slides.pptx"), "three-slides.pdf", 3, "sriracha"},
        {CorpusFile("word97.doc"), "word97.pdf", 1, "simple file"},
        // The README's first command converts it.
        {std::string(KESTROVANE_EXAMPLES_DIR) + "/harbour-survey.rtf", "harbour-survey.pdf", 1, "Ferry channel"},
    };
    const std::string outdir = FreshDirectory() + "/not/yet/there";
    std::vector<std::string> arguments{"convert", "--outdir", outdir};
    for (const TExpected& document : expected) arguments.push_back(document.Input);
    const TProcessResult result = RunTool(WithServer(arguments));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    // Standard error is no terminal here: no progress lines.
    EXPECT_EQ(result.Errors, "");
    std::vector<std::string> pdfs;
    for (const TExpected& document : expected) {
        SCOPED_TRACE(document.Input);
        pdfs.push_back(document.Pdf);
        const std::string pdf = outdir + "/" + document.Pdf;
        EXPECT_EQ(PdfPages(pdf), document.Pages);
        EXPECT_TRUE(Contains(PdfText(pdf), document.Word));
    }
    std::sort(pdfs.begin(), pdfs.end());
    EXPECT_EQ(FilesIn(outdir), pdfs);
}

// The first input keeps the plain name; the other one keeps its extension in its output's.
TEST(Convert, InputsThatDifferInTheirExtensionAloneBothConvert) {
    const std::string outdir = FreshDirectory();
    const TProcessResult result =
        RunTool(WithServer({"convert", "--outdir", outdir, CorpusFile("functions.ods"), CorpusFile("functions.xls")}));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Errors.find("kestrovane: '" + CorpusFile("functions.ods") + "' and '" + CorpusFile("functions.xls") +
                                 "' would both be written to '" + outdir + "/functions.pdf'; writing '" + outdir +
                                 "/functions.xls.pdf' for '" + CorpusFile("functions.xls") + "'"),
              std::string::npos)
        << result.Errors;
    EXPECT_EQ(FilesIn(outdir), (std::vector<std::string>{"functions.pdf", "functions.xls.pdf"}));
    for (const char* pdf : {"/functions.pdf", "/functions.xls.pdf"}) EXPECT_GE(PdfPages(outdir + pdf), 1) << pdf;
}

// Standard input is spooled, standard output is written once the PDF is complete, and the
// client-served stream reads the same document as the upload: all give the same PDF.
TEST(Convert, EveryRouteGivesTheSameDocument) {
    const std::string input = CorpusFile("unicode-headers-footers.docx");
    const std::string directory = FreshDirectory();
    const std::string reference = directory + "/reference.pdf";
    const TProcessResult byFile = RunTool(WithServer({"convert", input, "-o", reference}));
    ASSERT_EQ(byFile.ExitCode, 0) << byFile.Errors;
    const int pages = PdfPages(reference);
    const std::string text = PdfText(reference);
    EXPECT_EQ(pages, 2);
    EXPECT_TRUE(Contains(text, "Molière")) << text;

    struct TRoute {
        std::string Name;
        std::vector<std::string> Arguments;
        bool FromStandardInput;
        bool ToStandardOutput;
    };
    const std::string routed = directory + "/routed.pdf";
    const std::vector<TRoute> routes = {
        {"standard input to standard output", {"convert", "-", "-o", "-"}, true, true},
        {"standard input, default output", {"convert", "-"}, true, true},
        {"standard input to a file", {"convert", "-o", routed, "-"}, true, false},
        {"client-served stream", {"convert", "--stream", input, "-o", routed}, false, false},
    };
    const std::string bytes = ReadFile(input);
    for (const TRoute& route : routes) {
        SCOPED_TRACE(route.Name);
        fs::remove(routed);
        const TProcessResult result = RunTool(WithServer(route.Arguments), route.FromStandardInput ? bytes : "");
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        EXPECT_EQ(result.Errors, "");
        if (route.ToStandardOutput) {
            EXPECT_EQ(result.Output.rfind("%PDF-", 0), 0u);
            WriteFile(routed, result.Output);
        } else {
            EXPECT_EQ(result.Output, "");
        }
        EXPECT_EQ(PdfPages(routed), pages);
        EXPECT_EQ(PdfText(routed), text);
    }
}

TEST(Convert, AFailedInputLeavesNoPdfAndTheOthersStillConvert) {
    const std::string outdir = FreshDirectory();
    // An old PDF of the failing input must come through untouched.
    WriteFile(outdir + "/truncated.pdf", "old content");
    const std::string broken = CorpusFile("truncated.docx");
    const std::string missing = outdir + "/absent.docx";
    const TProcessResult result = RunTool(WithServer(
        {"convert", "--outdir", outdir, CorpusFile("tables.docx"), broken, missing, CorpusFile("small.xlsx")}));
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Output, "");
    EXPECT_TRUE(Contains(result.Errors, broken + ": not a document the office can read\n")) << result.Errors;
    EXPECT_TRUE(Contains(result.Errors, missing + ": Cannot open file")) << result.Errors;
    EXPECT_EQ(std::count(result.Errors.begin(), result.Errors.end(), '\n'), 2) << result.Errors;
    EXPECT_EQ(FilesIn(outdir), (std::vector<std::string>{"small.pdf", "tables.pdf", "truncated.pdf"}));
    EXPECT_EQ(ReadFile(outdir + "/truncated.pdf"), "old content");
    EXPECT_EQ(PdfPages(outdir + "/tables.pdf"), 1);
    EXPECT_EQ(PdfPages(outdir + "/small.pdf"), 1);

    // A failure on standard input writes nothing to standard output either.
    const TProcessResult piped = RunTool(WithServer({"convert", "-"}), ReadFile(broken));
    EXPECT_EQ(piped.ExitCode, 1);
    EXPECT_EQ(piped.Output, "");
    EXPECT_EQ(piped.Errors, "-: not a document the office can read\n");
}

// Runs the tool with standard error, and standard output too when asked, on a
// pseudo-terminal; returns what appeared there.
std::string OnTerminal(const std::vector<std::string>& arguments, bool outputToo = false) {
    int terminal = -1, device = -1;
    if (::openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, device, STDERR_FILENO);
    if (outputToo) posix_spawn_file_actions_adddup2(&actions, device, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, terminal);
    posix_spawn_file_actions_addclose(&actions, device);
    std::vector<std::string> command{KESTROVANE_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(device);
    std::string seen;
    // The terminal reports an error once the tool, its last user, has closed it.
    for (char buffer[4096];;) {
        const ssize_t count = failed == 0 ? ::read(terminal, buffer, sizeof buffer) : 0;
        if (count <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(terminal);
    if (failed == 0) ::waitpid(child, nullptr, 0);
    return WithoutUnconfinedNotice(seen);
}

std::string Literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// On a terminal, each document's line is redrawn in place as the server reports; what stays
// is each result and, after a batch, the summary. A single document leaves nothing. Without a
// terminal, or quiet, only the failure, as always.
TEST(Convert, ProgressOnlyOnATerminalAndNotWhenQuiet) {
    const std::string outdir = FreshDirectory();
    const std::string broken = CorpusFile("truncated.docx");
    const std::vector<std::string> arguments =
        WithServer({"convert", "--outdir", outdir, CorpusFile("tables.docx"), broken, CorpusFile("small.xlsx")});
    const std::string progress = OnTerminal(arguments);
    for (const char* live : {"\r[1/3] tables.docx uploading [", "\r[1/3] tables.docx exporting [", "\r[3/3] small.xlsx exporting ["})
        EXPECT_TRUE(Contains(progress, live)) << live << " in " << progress;
    const std::vector<std::string> screen = Screen(progress);
    ASSERT_EQ(screen.size(), 4u) << progress;
    const std::string seconds = " [0-9]+\\.[0-9]{2} s";
    EXPECT_TRUE(std::regex_match(screen[0], std::regex(Literal("[1/3] " + CorpusFile("tables.docx") + " -> " + outdir +
                                                               "/tables.pdf") + seconds)))
        << screen[0];
    EXPECT_EQ(screen[1], "[2/3] " + broken + " failed: not a document the office can read");
    EXPECT_TRUE(std::regex_match(screen[2], std::regex(Literal("[3/3] " + CorpusFile("small.xlsx") + " -> " + outdir +
                                                               "/small.pdf") + seconds)))
        << screen[2];
    EXPECT_TRUE(std::regex_match(screen[3], std::regex("2 converted, 1 failed in" + seconds))) << screen[3];

    const std::string failure = broken + ": not a document the office can read";
    std::vector<std::string> quiet = arguments;
    quiet.push_back("--quiet");
    EXPECT_EQ(OnTerminal(quiet), failure + "\r\n");
    const TProcessResult piped = RunTool(arguments);
    EXPECT_EQ(piped.Errors, failure + "\n");
    EXPECT_EQ(PdfPages(outdir + "/small.pdf"), 1);

    const std::string single = OnTerminal(WithServer({"convert", "--outdir", outdir, CorpusFile("tables.docx")}));
    EXPECT_TRUE(Contains(single, "\rtables.docx exporting [")) << single;
    EXPECT_EQ(Screen(single), std::vector<std::string>{}) << single;
}

// As compressors do: a PDF goes to a terminal only when forced.
TEST(Convert, APdfForStandardOutputIsNotWrittenToATerminalUnlessForced) {
    const std::vector<std::string> arguments = WithServer({"convert", CorpusFile("tables.docx"), "-o", "-"});
    const std::string refused = OnTerminal(arguments, true);
    EXPECT_NE(refused.find("standard output is a terminal"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("%PDF-"), std::string::npos);
    std::vector<std::string> forced = arguments;
    forced.push_back("--force");
    EXPECT_EQ(OnTerminal(forced, true).rfind("%PDF-", 0), 0u);
}

}  // namespace
