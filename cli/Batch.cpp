#include "Batch.h"

#include "PdfTarget.h"
#include "TemporaryFiles.h"

#include <kestrovane/Kestrovane.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

// A regular file is read where it is. Anything else is spooled: the size of a pipe or a device
// says nothing about its content. The open does not wait for a FIFO's writer; the spool waits
// for its bytes until the deadline.
std::unique_ptr<TStream> OpenSource(const std::string& input, const TDeadline& deadline, TInterruptCleanup& cleanup) {
    if (input == "-") return Spool(STDIN_FILENO, "standard input", deadline, cleanup);
    TDescriptor file(::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.Handle() < 0 || ::fstat(file.Handle(), &info) != 0)
        throw EKestrovane("Cannot open file \"" + input + "\": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw EKestrovane("Cannot open file \"" + input + "\": " + std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return Spool(file.Handle(), "\"" + input + "\"", deadline, cleanup);
    return std::make_unique<TFileStream>(file.Release(), input);
}

// The first line of the file, or the environment variable; empty when neither is given.
std::string ReadPassword(const TOptions& options) {
    if (!options.PasswordFile) {
        const char* password = std::getenv(KPasswordVariable);
        return password ? password : "";
    }
    return ReadSecretFile(*options.PasswordFile);
}

void CreateOutputDirectory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw EKestrovane("Cannot create directory \"" + directory + "\": " + error.message());
}

// Anything under the name counts, a dangling link included.
bool Exists(const std::string& output) {
    std::error_code ignored;
    return output != "-" && std::filesystem::symlink_status(output, ignored).type() != std::filesystem::file_type::not_found;
}

// Not when a PDF goes to the terminal too (--force): the live line would be drawn into it.
bool DrawsOnTerminal(const std::vector<TJob>& jobs) {
    const bool pdfToTerminal =
        ::isatty(STDOUT_FILENO) && std::any_of(jobs.begin(), jobs.end(), [](const TJob& job) { return job.Output == "-"; });
    return ::isatty(STDERR_FILENO) && !pdfToTerminal;
}

}  // namespace

TBatch::TBatch(const TOptions& options, TServerSession& session, TInterruptCleanup& cleanup)
    : FOptions(options), FSession(session), FCleanup(cleanup), FLoad(options.Load),
      FDisplay(std::cerr, options.Quiet, TerminalColumns(STDERR_FILENO)) {
    FLoad.Password = ReadPassword(options);
    FExport = ResolveExport(options.Export);
}

// --verbose: the steps of one document, each with the time it took.
class TBatch::TStepTimes {
public:
    void Mark(const char* step) {
        const TClock::time_point now = TClock::now();
        char text[64];
        std::snprintf(text, sizeof text, "%s%s %.3f s", FText.empty() ? "" : ", ", step,
                      std::chrono::duration<double>(now - FLast).count());
        FText += text;
        FLast = now;
    }
    const std::string& Text() const { return FText; }

private:
    TClock::time_point FLast = TClock::now();
    std::string FText;
};

int TBatch::Run(const std::vector<TJob>& jobs) {
    if (FOptions.OutputDirectory) CreateOutputDirectory(*FOptions.OutputDirectory);
    FDisplay.Begin(jobs.size(), DrawsOnTerminal(jobs));
    int status = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const TClock::time_point start = TClock::now();
        if (FOptions.NoClobber && Exists(jobs[i].Output)) {
            FDisplay.Skipped(jobs[i].Input, jobs[i].Output);
            continue;
        }
        FDisplay.Started(i, jobs[i].Input);
        TStepTimes steps;
        try {
            Convert(jobs[i], steps, FDisplay.CallbackFor(i));
            if (FOptions.Verbose)
                FDisplay.Note("kestrovane: " + jobs[i].Input + " -> " + jobs[i].Output + " on " +
                              FSession.Address().Describe() + ": " + steps.Text());
        } catch (const std::exception& e) {
            if (FOptions.Verbose)
                FDisplay.Note("kestrovane: " + jobs[i].Input + " on " + FSession.Address().Describe() +
                              ", failed after: " + (steps.Text().empty() ? "nothing" : steps.Text()));
            status = 1;
            // The server's time limit, not the wait for a local input.
            const bool timedOut = dynamic_cast<const ETimeout*>(&e) && FOptions.Timeout.count() > 0 &&
                                  TClock::now() - start >= FOptions.Timeout;
            std::string message = e.what();
            if (timedOut && !FSession.OwnsServer() && FSession.Address().Pipe.empty())
                message += " (the server at " + FSession.Address().Describe() +
                           " may still be busy with this document; the next one waits for it)";
            FDisplay.Failed(i, jobs[i].Input, message);
            FSession.Recover(timedOut);
            continue;
        }
        FDisplay.Finished(i, jobs[i].Input, jobs[i].Output);
    }
    FDisplay.Summary();
    return status;
}

// Every document has a connection of its own: a failure, above all a timeout, leaves a
// connection halfway through a message, and a fresh one costs only a handshake of a few round
// trips, so every document starts from a known state.
void TBatch::Convert(const TJob& job, TStepTimes& steps, const TProgressCallback& progress) {
    // Reading a pipe or a device counts against the limit too.
    const TDeadline deadline = TDeadline::After(FOptions.Timeout);
    const std::unique_ptr<TStream> source = OpenSource(job.Input, deadline, FCleanup);
    const std::unique_ptr<TPdfTarget> target = OpenTarget(job.Output, !FOptions.NoClobber, deadline, FCleanup);
    steps.Mark("open");
    // The limit bounds the whole document, from the connection to the closing of the document;
    // the turn and the server's readiness are awaited before it starts.
    TServerUse server = FSession.Use(FOptions.Timeout, [&](const std::string&) {
        if (FOptions.Verbose || (!FOptions.Quiet && ::isatty(STDERR_FILENO)))
            FDisplay.Note("kestrovane: waiting for another run's document on " + FSession.Address().Describe());
    });
    steps.Mark("turn and connection");
    TKestrovane& bridge = *server.Bridge;
    bridge.SetProgressCallback(progress);
    TLoadOptions load = FLoad;
    load.StreamFromClient = FOptions.ForceStream || source->GetSize() > KUploadLimit;
    // The office tells a document's type by its name first, as when it opens the file itself.
    bridge.LoadAsFile(*source, job.Input == "-" ? FOptions.InputName.value_or("stdin") : job.Input, load);
    steps.Mark("load");
    if (FExport)
        bridge.Export(target->Stream(), *FExport);
    else
        bridge.ExportPDFThroughServerFile(target->Stream());
    steps.Mark("export");
    target->Commit();
    steps.Mark("write");
    if (server.Turn) server.Turn->RecordConversion();
}

}  // namespace kestrovane::cli
