// Bad inputs, outputs and peers through the tool: each fails at once with a message that says
// what and where, leaves the user's files as they were, and the run goes on with the next
// document.
#include "FakePeer.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"
#include "platform/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

const std::string KOld = "%PDF-1.4 an old document\n";

std::vector<std::string> OnServer(int port) { return {"--host", "127.0.0.1", "--port", std::to_string(port)}; }

bool IsFifo(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Cuts the file to 1 MiB as soon as it is first read, which is after the tool took its size: a
// file that shrinks while the tool sends it.
std::thread ShrinkWhileRead(const std::string& file) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, file.c_str(), IN_ACCESS);
    return std::thread([watch, file] {
        pollfd entry{watch, POLLIN, 0};
        if (::poll(&entry, 1, 20'000) > 0) ::truncate(file.c_str(), 1 << 20);
        ::close(watch);
    });
}

struct TCase {
    const char* What;
    // Fills the case's directory; returns the arguments after "convert".
    std::function<std::vector<std::string>(const std::string& directory)> Prepare;
    int ExitCode;
    std::string Message;  // a part of standard error; empty: nothing there
    double Seconds;  // fails (or ends) well within this
    std::vector<std::string> FilesLeft;
};

TEST(BadInput, FailsAtOnceSaysWhyAndLeavesTheFilesAsTheyWere) {
    const std::vector<std::string> server = OnServer(Office().Port());
    const auto good = [](const std::string& directory) {
        fs::copy_file(CorpusFile("colors.rtf"), directory + "/colors.rtf");
        return directory + "/colors.rtf";
    };
    std::thread helper;
    const auto shrinking = [&](std::vector<std::string> options) {
        return [&, options](const std::string& d) {
            std::string lines;
            for (int line = 0; line < 400'000; ++line) lines += std::string(99, 'a') + "\n";
            WriteFile(d + "/shrinking.txt", lines);
            helper = ShrinkWhileRead(d + "/shrinking.txt");
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"--timeout", "60", "--outdir", d, d + "/shrinking.txt", good(d)});
            arguments.insert(arguments.end(), server.begin(), server.end());
            return arguments;
        };
    };
    TFakeServer silent({TFakeServer::Silence()});
    TFakeServer banner({TFakeServer::Send({'S', 'S', 'H', '-', '2', '.', '0', '\r', '\n'})});
    const TCase cases[] = {
        {"a PDF as its own input",
         [&](const std::string& d) {
             WriteFile(d + "/same.pdf", KOld);
             return std::vector<std::string>{d + "/same.pdf"};
         },
         2, "would replace the document itself", 2, {"same.pdf"}},
        {"-o naming the input through a link",
         [&](const std::string& d) {
             WriteFile(d + "/x.docx", KOld);
             fs::create_symlink("x.docx", d + "/link.docx");
             return std::vector<std::string>{d + "/x.docx", "-o", d + "/link.docx"};
         },
         2, "would replace the document itself", 2, {"link.docx", "x.docx"}},
        {"a directory, then a good document",
         [&](const std::string& d) {
             fs::create_directory(d + "/folder.docx");
             std::vector<std::string> arguments{"--outdir", d, d + "/folder.docx", good(d)};
             arguments.insert(arguments.end(), server.begin(), server.end());
             return arguments;
         },
         1, "folder.docx\": Is a directory", 10, {"colors.pdf", "colors.rtf", "folder.docx"}},
        {"a FIFO nobody writes, then a good document",
         [&](const std::string& d) {
             ::mkfifo((d + "/pipe.rtf").c_str(), 0600);
             std::vector<std::string> arguments{"--timeout", "2", "--outdir", d, d + "/pipe.rtf", good(d)};
             arguments.insert(arguments.end(), server.begin(), server.end());
             return arguments;
         },
         1, "Timeout after 2 s waiting for \"", 10, {"colors.pdf", "colors.rtf", "pipe.rtf"}},
        {"a FIFO with a writer is read whole",
         [&](const std::string& d) {
             ::mkfifo((d + "/pipe.rtf").c_str(), 0600);
             helper = std::thread([d] { WriteFile(d + "/pipe.rtf", ReadFile(CorpusFile("colors.rtf"))); });
             std::vector<std::string> arguments{d + "/pipe.rtf", "-o", d + "/piped.pdf"};
             arguments.insert(arguments.end(), server.begin(), server.end());
             return arguments;
         },
         0, "", 30, {"pipe.rtf", "piped.pdf"}},
        {"-o naming a FIFO writes into it, and it stays a FIFO",
         [&](const std::string& d) {
             ::mkfifo((d + "/out.pdf").c_str(), 0600);
             helper = std::thread([d] { WriteFile(d + "/received.pdf", ReadFile(d + "/out.pdf")); });
             std::vector<std::string> arguments{good(d), "-o", d + "/out.pdf"};
             arguments.insert(arguments.end(), server.begin(), server.end());
             return arguments;
         },
         0, "", 30, {"colors.rtf", "out.pdf", "received.pdf"}},
        {"a silent peer, no time limit",
         [&](const std::string& d) {
             std::vector<std::string> arguments{good(d), "--timeout", "0"};
             const std::vector<std::string> peer = OnServer(silent.Port());
             arguments.insert(arguments.end(), peer.begin(), peer.end());
             return arguments;
         },
         1, "within 5 s: a stalled office server, or no office server (URP) there?", 9, {"colors.rtf"}},
        {"a peer with another protocol's banner",
         [&](const std::string& d) {
             std::vector<std::string> arguments{good(d)};
             const std::vector<std::string> peer = OnServer(banner.Port());
             arguments.insert(arguments.end(), peer.begin(), peer.end());
             return arguments;
         },
         1, ": it sent \"SSH-2.0\\r\\n\"", 3, {"colors.rtf"}},
        {"a port where nothing listens",
         [&](const std::string& d) {
             std::vector<std::string> arguments{good(d)};
             const std::vector<std::string> peer = OnServer(kestrovane::FreeLoopbackPort());
             arguments.insert(arguments.end(), peer.begin(), peer.end());
             return arguments;
         },
         1, ": Connection refused (nothing listens there: start an office server that accepts connections there, or "
            "leave out --server, --host and --port for a private one)", 3, {"colors.rtf"}},
        // Last: the scripted peers above wait for their clients only so long.
        {"a file that shrinks while it is uploaded, then a good document", shrinking({}), 1,
         "shrinking.txt: Stream read error: the stream ended ", 15, {"colors.pdf", "colors.rtf", "shrinking.txt"}},
        {"a file that shrinks while the server reads it, then a good document", shrinking({"--stream"}), 1,
         "shrinking.txt: Stream read error: the stream ended ", 15, {"colors.pdf", "colors.rtf", "shrinking.txt"}},
        {"-o naming a FIFO that nobody reads fails as the output's fault, once",
         [&](const std::string& d) {
             ::mkfifo((d + "/out.pdf").c_str(), 0600);
             std::vector<std::string> arguments{"--timeout", "3", good(d), "-o", d + "/out.pdf"};
             arguments.insert(arguments.end(), server.begin(), server.end());
             return arguments;
         },
         1, "/out.pdf\": nothing opened it for reading within 3 s\n", 10, {"colors.rtf", "out.pdf"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string directory = FreshDirectory();
        std::vector<std::string> arguments{"convert"};
        const std::vector<std::string> rest = c.Prepare(directory);
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        const auto start = std::chrono::steady_clock::now();
        const TProcessResult result = RunTool(arguments);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (helper.joinable()) helper.join();
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Errors;
        if (c.Message.empty())
            EXPECT_EQ(result.Errors, "");
        else
            EXPECT_NE(result.Errors.find(c.Message), std::string::npos) << result.Errors;
        EXPECT_LT(took.count(), c.Seconds);
        EXPECT_EQ(FilesIn(directory), c.FilesLeft);
        // The converted PDFs are whole; the user's own files and FIFOs are as they were.
        for (const std::string& name : c.FilesLeft) {
            const std::string file = directory + "/" + name;
            if (IsFifo(file) || !name.ends_with(".pdf")) continue;
            if (ReadFile(file) != KOld) {
                EXPECT_GE(PdfPages(file), 1) << name;
            }
        }
        for (const char* own : {"/same.pdf", "/x.docx"}) {
            if (fs::exists(directory + own)) {
                EXPECT_EQ(ReadFile(directory + own), KOld) << own;
            }
        }
        std::printf("%-45s exit %d in %.2f s, files left: %zu\n", c.What, result.ExitCode, took.count(),
                    FilesIn(directory).size());
    }
}

TEST(BadInput, NoClobberSkipsAnExistingPdfAndConvertsTheRest) {
    const std::string directory = FreshDirectory();
    WriteFile(directory + "/colors.pdf", KOld);
    fs::copy_file(CorpusFile("tables.docx"), directory + "/tables.docx");
    fs::copy_file(CorpusFile("colors.rtf"), directory + "/colors.rtf");
    std::vector<std::string> arguments{"convert", "--no-clobber", directory + "/colors.rtf", directory + "/tables.docx"};
    const std::vector<std::string> server = OnServer(Office().Port());
    arguments.insert(arguments.end(), server.begin(), server.end());
    const TProcessResult result = RunTool(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Errors, directory + "/colors.rtf: skipped, " + directory + "/colors.pdf exists\n");
    EXPECT_EQ(ReadFile(directory + "/colors.pdf"), KOld);
    EXPECT_EQ(PdfPages(directory + "/tables.pdf"), 1);
}

}  // namespace
