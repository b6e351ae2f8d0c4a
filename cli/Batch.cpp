#include "Batch.h"

#include "Kestrovane.h"
#include "PdfTarget.h"
#include "TemporaryFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

std::unique_ptr<TStream> OpenSource(const std::string& input, TInterruptCleanup& cleanup) {
    if (input == "-") return SpoolStandardInput(cleanup);
    return std::make_unique<TFileStream>(input, TFileStream::TMode::OpenRead);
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

}  // namespace

TBatch::TBatch(const TOptions& options, TServerSession& session, TInterruptCleanup& cleanup)
    : FOptions(options), FSession(session), FCleanup(cleanup), FLoad(options.Load) {
    FLoad.Password = ReadPassword(options);
    FExport = ResolveExport(options.Export);
}

int TBatch::Run(const std::vector<TJob>& jobs) {
    if (FOptions.OutputDirectory) CreateOutputDirectory(*FOptions.OutputDirectory);
    const bool showProgress = jobs.size() > 1 && !FOptions.Quiet && ::isatty(STDERR_FILENO);
    int status = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const TClock::time_point start = TClock::now();
        try {
            Convert(jobs[i]);
        } catch (const std::exception& e) {
            status = 1;
            const bool timedOut = FOptions.Timeout.count() > 0 && TClock::now() - start >= FOptions.Timeout;
            std::cerr << jobs[i].Input << ": " << e.what();
            if (timedOut && !FSession.OwnsServer() && FSession.Address().Pipe.empty())
                std::cerr << " (the server at " << FSession.Address().Describe()
                          << " may still be busy with this document; the next one waits for it)";
            std::cerr << std::endl;
            FSession.Recover(timedOut);
            continue;
        }
        if (showProgress) {
            const std::chrono::duration<double> took = TClock::now() - start;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
            std::cerr << '[' << i + 1 << '/' << jobs.size() << "] " << jobs[i].Input << " -> " << jobs[i].Output
                      << ' ' << seconds << " s" << std::endl;
        }
    }
    return status;
}

// Every document has a connection of its own: a failure, above all a timeout, leaves a
// connection halfway through a message, and a fresh one costs only a handshake of a few round
// trips, so every document starts from a known state.
void TBatch::Convert(const TJob& job) {
    const std::unique_ptr<TStream> source = OpenSource(job.Input, FCleanup);
    const std::unique_ptr<TPdfTarget> target = OpenTarget(job.Output, FCleanup);
    // The limit bounds the whole document, from the connection to the closing of the document;
    // the turn and the server's readiness are awaited before it starts.
    TServerUse server = FSession.Use(FOptions.Timeout, [&](const std::string&) {
        if (!FOptions.Quiet && ::isatty(STDERR_FILENO))
            std::cerr << "kestrovane: waiting for another run's document on " << FSession.Address().Describe()
                      << std::endl;
    });
    TKestrovane& bridge = *server.Bridge;
    TLoadOptions load = FLoad;
    load.StreamFromClient = FOptions.ForceStream || source->GetSize() > KUploadLimit;
    // The office tells a document's type by its name first, as when it opens the file itself.
    bridge.LoadAsFile(*source, job.Input == "-" ? FOptions.InputName.value_or("stdin") : job.Input, load);
    if (FExport) bridge.Export(target->Stream(), *FExport);
    else bridge.ExportPDFThroughServerFile(target->Stream());
    target->Commit();
    if (server.Turn) server.Turn->RecordConversion();
}

}  // namespace kestrovane::cli
