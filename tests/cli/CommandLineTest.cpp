// The command line without an office server: usage errors, help and version, and the
// timeout against a peer that never answers.
#include "Background.h"
#include "FakePeer.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Tool.h"

#include "ConversionOptions.h"

#include "platform/Loopback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

constexpr const char* KUsageLine = "usage: kestrovane convert [options] INPUT...";

struct TUsageCase {
    std::vector<std::string> Arguments;
    std::string Message;
};

TEST(CommandLine, UsageErrorsExitWithStatus2AndTheUsageLine) {
    const std::vector<TUsageCase> cases = {
        {{}, "missing command"},
        {{"export", "a.docx"}, "unknown command 'export'"},
        {{"convert"}, "missing INPUT"},
        {{"convert", "-q"}, "missing INPUT"},
        {{"convert", "--bogus", "a.docx"}, "unknown option '--bogus'"},
        {{"convert", "-x", "a.docx"}, "unknown option '-x'"},
        {{"convert", "a.docx", "--port", "http"}, "bad value for --port: 'http'"},
        {{"convert", "a.docx", "--port", "65536"}, "bad value for --port: '65536'"},
        {{"convert", "a.docx", "--port=0"}, "bad value for --port: '0'"},
        {{"convert", "a.docx", "--port", "81x"}, "bad value for --port: '81x'"},
        {{"convert", "a.docx", "--timeout", "-1"}, "bad value for --timeout: '-1'"},
        {{"convert", "a.docx", "--timeout", "99999999999"}, "bad value for --timeout"},
        {{"convert", "a.docx", "--outdir"}, "--outdir needs a value"},
        {{"convert", "a.docx", "--host="}, "empty value for --host"},
        {{"convert", "--quiet=yes", "a.docx"}, "--quiet takes no value"},
        {{"convert", "a.docx", "b.docx", "-o", "x.pdf"}, "-o/--output names the PDF of a single INPUT"},
        {{"convert", "a.docx", "-o", "x.pdf", "--outdir", "d"}, "-o/--output and --outdir exclude each other"},
        {{"convert", "-", "-"}, "standard input (\"-\") can be read only once"},
        {{"convert", "a.docx", "--input-name", "a.csv"}, "--input-name names the document on standard input"},
        {{"convert", "a.csv", "--input-filter", ":59,34,76"}, "empty value for --input-filter"},
        {{"convert", "a.docx", "--password-file"}, "--password-file needs a value"},
        {{"convert", "--text-fallback=yes", "a.docx"}, "--text-fallback takes no value"},
        // The second gets d/report.odt.pdf; the third has no name left.
        {{"convert", "a/report.docx", "b/report.odt", "c/report.odt", "--outdir", "d"},
         "'a/report.docx' and 'c/report.odt' would both be written to 'd/report.pdf'"},
        {{"convert", "a.docx", "--pdfa", "4b"}, "bad value for --pdfa: '4b' (1b, 2b or 3b)"},
        {{"convert", "a.docx", "--pages", "2-x"}, "bad value for --pages: '2-x'"},
        {{"convert", "a.docx", "--pages", "3,0-2"}, "bad value for --pages: '3,0-2' (pages count from 1)"},
        {{"convert", "a.docx", "--image-quality", "101"}, "bad value for --image-quality: '101'"},
        {{"convert", "a.docx", "--paper", "8.5x11in"}, "--paper: bad paper size '8.5x11in' (a4, a3, letter, legal or"},
        {{"convert", "--landscape=yes", "a.docx"}, "--landscape takes no value"},
        {{"convert", "a.docx", "--export-option", "=1"}, "bad value for --export-option: '=1' (NAME=VALUE)"},
        {{"convert", "a.docx", "--to="}, "empty value for --to"},
        {{"convert", "a.docx", "--to", "docx", "--pdfa", "2b"}, "--pdfa is an option of the PDF export, not of --to docx"},
        {{"convert", "a.docx", "--open-password"}, "unknown option '--open-password'"},
        {{"convert", "a.docx", "--pdf", "1b"}, "unknown option '--pdf'; did you mean --pdfa?"},
        {{"convert", "a.docx", "--outdri", "d"}, "unknown option '--outdri'; did you mean --outdir?"},
        {{"convert", "a.docx", "--jobs", "0"}, "bad value for --jobs: '0' (a whole number from 1 to 64)"},
        {{"convert", "a.docx", "-j", "two"}, "bad value for -j: 'two'"},
        {{"convert", "a.docx", "--server", "8101"}, "bad value for --server: '8101' (HOST:PORT)"},
        {{"convert", "a.docx", "--server", "[::1]"}, "bad value for --server: '[::1]' (HOST:PORT)"},
        {{"convert", "a.docx", "--server", "office-1:"}, "bad value for --server: ''"},
        {{"convert", "a.docx", "--restart-after", "-1"}, "bad value for --restart-after: '-1'"},
        {{"convert", "a.docx", "--restart-above", "lots"}, "bad value for --restart-above: 'lots'"},
        {{"convert", "a.docx", "--bookmarks", "--no-bookmarks"}, "--bookmarks and --no-bookmarks exclude each other"},
        {{"convert", "a.docx", "--no-bookmarks", "--bookmarks"}, "--no-bookmarks and --bookmarks exclude each other"},
        {{"convert", "a.docx", "--open-password-file", "f", "--open-password-env", "V"},
         "--open-password-file and --open-password-env exclude each other"},
        {{"convert", "--to", "docx", CorpusFile("tables.docx")},
         "the DOCX of '" + CorpusFile("tables.docx") + "' would replace the document itself"},
        {{"convert", "--json", "-"}, "--json writes to standard output, where the PDF would go"},
        {{"convert", "--json", "a.docx", "-o", "-"}, "--json writes to standard output, where the PDF would go"},
        {{"convert", "a.docx", "--export-option", "Foo=1"}, "--export-option Foo is not an option of the PDF export\n"},
        {{"convert", "a.docx", "--export-option", "Qualty=90"},
         "--export-option Qualty is not an option of the PDF export; did you mean Quality?"},
        {{"convert", "a.docx", "--export-option", "exportnotes=true"},
         "--export-option exportnotes is not an option of the PDF export; did you mean ExportNotes?"},
        {{"convert", "a.docx", "--dpi", "150"}, "--dpi is an option of the page images, --to png or --to jpeg"},
        {{"convert", "a.docx", "--to", "png", "--dpi", "5"}, "bad value for --dpi: '5' (a whole number from 10 to 1200)"},
        {{"convert", "a.docx", "--to", "png", "-o", "-"}, "--to png writes an image per page; name them with -o FILE"},
        {{"convert", "-", "--to", "jpeg"}, "--to jpeg writes an image per page; name them with -o FILE"},
        {{"convert", "a.docx", "--encrypt-aes"}, "--encrypt-aes needs a password: --open-password-file"},
        {{"convert", "a.docx", "--open-password-env", "V", "--allow", "print,fly"}, "bad value for --allow: 'fly'"},
        {{"convert", "a.docx", "--open-password-env", "V", "--encryption", "des"}, "bad value for --encryption: 'des' (aes256 or rc4)"},
        {{"convert", "a.docx", "--encrypt-aes", "--encryption", "rc4"}, "--encrypt-aes and --encryption exclude each other"},
        {{"convert", "a.docx", "--split", "3-x"}, "bad split '3-x'"},
        {{"convert", "a.docx", "--split", "5-2"}, "split range 5-2 selects no page"},
        {{"convert", "a.docx", "--split", "0"}, "bad value for --split: '0'"},
        {{"convert", "a.docx", "--split", "pages", "-o", "-"}, "--split writes a file per part"},
        {{"convert", "a.docx", "b.docx", "--merge", "m.pdf", "--outdir", "d"}, "--merge names the one PDF of all inputs"},
        {{"convert", "a.docx", "--merge", "m.pdf", "--split", "2"}, "--merge and --split exclude each other"},
        {{"convert", "a.docx", "--to", "docx", "--title", "T"}, "--title is an option of the PDF export, not of --to docx"},
        {{"convert", CorpusFile("tables.docx"), "--merge", CorpusFile("tables.docx")},
         "the PDF of '" + CorpusFile("tables.docx") + "' would replace the document itself"},
    };
    for (const TUsageCase& usage : cases) {
        std::string shown;
        for (const std::string& argument : usage.Arguments) shown += " " + argument;
        SCOPED_TRACE("kestrovane" + shown);
        const TProcessResult result = RunTool(usage.Arguments);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Output, "");
        EXPECT_NE(result.Errors.find("kestrovane: " + usage.Message), std::string::npos) << result.Errors;
        EXPECT_NE(result.Errors.find(KUsageLine), std::string::npos) << result.Errors;
    }
}

// 100 KB to every option that takes a value, the table's and the tool's own, and the paper size
// that once overflowed the stack of a recursive matcher: a usage error at once, which names the
// option and does not repeat the value.
TEST(CommandLine, EveryValueAboveItsBoundIsAUsageError) {
    const std::string longValue(100 << 10, '1');
    std::vector<std::vector<std::string>> commands = {
        {"convert", "a.docx", "--paper", std::string(60'000, '1') + "x1mm"},
        {"pdf", "metadata", "write", "a.pdf", "-o", "b.pdf", "--title", longValue},
        {"pdf", "split", "a.pdf", "-o", "b.pdf", "--split", longValue},
    };
    for (const char* own : {"-o", "--outdir", "--host", "--port", "--timeout", "--queue-timeout", "--keep-server",
                            "--input-name", "--password-file", "--jobs", "--server", "--restart-after", "--restart-above"})
        commands.push_back({"convert", "a.docx", own, longValue});
    for (const kestrovane::request::TOptionSpec& option : kestrovane::request::ConversionOptions())
        if (!option.Value.empty()) commands.push_back({"convert", "a.docx", std::string(option.Name) + "=" + longValue});
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1] + " " + command[command.size() - 2].substr(0, 40));
        const TProcessResult result = RunTool(command);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_NE(result.Errors.find(" is longer than "), std::string::npos) << result.Errors.substr(0, 300);
        EXPECT_LT(result.Errors.size(), 600u);
    }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"convert", "a.docx", "--help"}}) {
        const TProcessResult help = RunTool(arguments);
        EXPECT_EQ(help.ExitCode, 0);
        EXPECT_EQ(help.Errors, "");
        for (const char* option : {KUsageLine, "--output FILE", "--outdir DIR", "--host HOST", "--port PORT",
                                   "--timeout SECONDS", "--stream", "--quiet", "--version",
                                   "--input-filter NAME[:OPTIONS]", "--input-name NAME", "--password-file FILE",
                                   "KESTROVANE_PASSWORD", "--text-fallback", "--keep-server SECONDS", "--verbose",
                                   "--force", "server status | stop | formats"})
            EXPECT_NE(help.Output.find(option), std::string::npos) << option;
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"convert", "a.docx", "--version"}}) {
        const TProcessResult version = RunTool(arguments);
        EXPECT_EQ(version.ExitCode, 0);
        EXPECT_EQ(version.Output.rfind("kestrovane ", 0), 0u) << version.Output;
    }
}

// Read before any server is chosen: an empty file is not a missing password, and a file that
// cannot be read says why.
TEST(PasswordFile, AnEmptyOrUnreadableFileIsReportedWithItsCause) {
    const std::string directory = FreshDirectory();
    WriteFile(directory + "/empty.txt", "");
    WriteFile(directory + "/blank-line.txt", "\nsecret\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {directory + "/empty.txt", "The password file \"" + directory + "/empty.txt\" is empty"},
        {directory + "/blank-line.txt", "The password file \"" + directory + "/blank-line.txt\" is empty"},
        {directory + "/missing.txt",
         "Cannot read the password file \"" + directory + "/missing.txt\": No such file or directory"},
        {directory, "Cannot read the password file \"" + directory + "\": Is a directory"},
    };
    for (const auto& [file, message] : cases) {
        for (const char* option : {"--password-file", "--open-password-file"}) {
            SCOPED_TRACE(std::string(option) + " " + file);
            const TProcessResult result = RunTool({"convert", option, file, CorpusFile("tables.docx"), "--outdir", directory});
            EXPECT_EQ(result.ExitCode, 1);
            EXPECT_EQ(result.Errors.rfind("kestrovane: " + message, 0), 0u) << result.Errors;
        }
    }
}

// Checked before a server is reached: the port given has nothing behind it, so a run that got
// as far as the server would fail there instead. A folder that cannot take the outputs is the
// machine's refusal, not a usage error: status 1, the reason once, no usage text.
TEST(OutputFolders, AMissingOrUnwritableFolderFailsAtOnceWithStatus1) {
    const std::string directory = FreshDirectory();
    WriteFile(directory + "/file", "not a folder");
    const std::string input = CorpusFile("tables.docx");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-o", directory + "/missing/tables.pdf"},
         "cannot write '" + directory + "/missing/tables.pdf' into '" + directory + "/missing': No such file or directory"},
        // --outdir is made, but not inside a file.
        {{"--outdir", directory + "/file/made"},
         "cannot write '" + directory + "/file/made/tables.pdf' into '" + directory + "/file': not a folder"},
        {{"--outdir", directory + "/file/made/"},
         "cannot write '" + directory + "/file/made/tables.pdf' into '" + directory + "/file': not a folder"},
        {{"-o", directory + "/file/tables.pdf"},
         "cannot write '" + directory + "/file/tables.pdf' into '" + directory + "/file': not a folder"},
        {{"--outdir", directory + "/file", "--split", "pages"},
         "cannot write '" + directory + "/file/tables.pdf' into '" + directory + "/file': not a folder"},
    };
    const std::string port = std::to_string(kestrovane::FreeLoopbackPort());
    const auto expectRefused = [](const TProcessResult& result, const std::string& message) {
        EXPECT_EQ(result.ExitCode, 1) << result.Errors;
        EXPECT_EQ(result.Errors, "kestrovane: " + message + "\n");
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.front() + " " + arguments[1]);
        std::vector<std::string> command = {"convert", input, "--host", "127.0.0.1", "--port", port};
        command.insert(command.end(), arguments.begin(), arguments.end());
        expectRefused(RunTool(command), message);
    }

    // A missing --outdir is made with its parents, a trailing slash or not, before the server
    // (which is not there) is reached.
    for (const std::string& outdir : {directory + "/new/deeper/", directory + "/other/deeper"}) {
        SCOPED_TRACE(outdir);
        const TProcessResult result = RunTool({"convert", input, "--host", "127.0.0.1", "--port", port, "--outdir", outdir});
        EXPECT_EQ(result.ExitCode, 1) << result.Errors;
        EXPECT_EQ(result.Errors.find("cannot write"), std::string::npos) << result.Errors;
        EXPECT_TRUE(std::filesystem::is_directory(outdir)) << result.Errors;
        EXPECT_TRUE(FilesIn(outdir).empty());
    }

    // A folder without write permission, which root writes into anyway: as root, the tool runs
    // as a second user, for whom a folder of root's is read-only.
    const bool root = ::geteuid() == 0;
    std::string locked = directory + "/locked";
    if (root) {
        locked = "/tmp/kestrovane-locked-XXXXXX";
        ASSERT_NE(::mkdtemp(locked.data()), nullptr);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    } else {
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    for (const std::string& outdir : {locked, locked + "/below/"}) {
        SCOPED_TRACE(outdir);
        std::vector<std::string> command = {root ? ToolForSecondUser() : KESTROVANE_TOOL, "convert", locked + "/tables.docx",
                                            "--host", "127.0.0.1", "--port", port, "--outdir", outdir};
        const TProcessResult result = RunProcess(root ? AsSecondUser(command) : command);
        const std::string output = (std::filesystem::path(outdir) / "").parent_path().string() + "/tables.pdf";
        expectRefused(result, "cannot write '" + output + "' into '" + locked + "': Permission denied");
    }
    if (root) std::filesystem::remove_all(locked);
}

// The peer never got the document: the message says that it did not answer, not that the
// document ran out of time on a server that may still be busy with it.
TEST(Timeout, ASilentPeerFailsTheDocumentAsNoAnswer) {
    TFakeServer silent({TFakeServer::Silence()});
    const std::string outdir = FreshDirectory();
    const std::string input = CorpusFile("tables.docx");
    const TProcessResult result = RunTool({"convert", input, "--outdir", outdir, "--host", "127.0.0.1", "--port",
                                           std::to_string(silent.Port()), "--timeout", "1"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Errors, input + ": No answer from 127.0.0.1:" + std::to_string(silent.Port()) + " within 1 s\n");
    EXPECT_TRUE(silent.Accepted());
    EXPECT_TRUE(FilesIn(outdir).empty());
}

}  // namespace
