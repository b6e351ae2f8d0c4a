#include "Batch.h"

#include "ErrorCode.h"
#include "FontNotes.h"
#include "PdfTarget.h"
#include "Secrets.h"
#include "ServerChoice.h"
#include "TemporaryFiles.h"

#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>
#include <kestrovane/PageImages.h>

#include <algorithm>
#include <cerrno>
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
        throw EKestrovane(TErrorCode::InputError, "Cannot open file \"" + input + "\": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw EKestrovane(TErrorCode::InputError, "Cannot open file \"" + input + "\": " + std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return Spool(file.Handle(), "\"" + input + "\"", deadline, cleanup);
    return std::make_unique<TFileStream>(file.Release(), input);
}

// The first line of the file, or the environment variable; empty when neither is given.
std::string ReadPassword(const TOptions& options) {
    if (!options.PasswordFile) {
        const char* password = std::getenv(KPasswordVariable);
        return password ? password : "";
    }
    return request::ReadSecretFile(*options.PasswordFile);
}

void CreateOutputDirectory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw EKestrovane(TErrorCode::OutputError, "Cannot create directory \"" + directory + "\": " + error.message());
}

// Anything under the name counts, a dangling link included.
bool Exists(const std::string& output) {
    std::error_code ignored;
    return output != "-" && std::filesystem::symlink_status(output, ignored).type() != std::filesystem::file_type::not_found;
}

// The size of a file written in place; none for a device or a FIFO.
std::optional<std::uintmax_t> OutputSize(const std::string& output) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(output, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(output, error);
    return error ? std::nullopt : std::optional(size);
}

// Not when a PDF goes to the terminal too (--force): the live line would be drawn into it.
bool DrawsOnTerminal(const std::vector<TJob>& jobs) {
    const bool pdfToTerminal =
        ::isatty(STDOUT_FILENO) && std::any_of(jobs.begin(), jobs.end(), [](const TJob& job) { return job.Output == "-"; });
    return ::isatty(STDERR_FILENO) && !pdfToTerminal;
}

}  // namespace

TBatch::TBatch(const TOptions& options, TInterruptCleanup& cleanup)
    : FOptions(options), FCleanup(cleanup), FPlan(request::PlanConversion(options.Request)),
      FDisplay(std::cerr, options.Quiet, TerminalColumns(STDERR_FILENO)) {
    FPlan.Load.Password = ReadPassword(options);
    FPlan.Load.AllowExternalResources = options.AllowExternalResources;
    const request::TConversionRequest& request = options.Request;
    std::vector<std::string> variables{KPasswordVariable};
    for (const request::TSecretSource* source : {&request.OpenPassword, &request.PermissionPassword})
        if (source->Variable) variables.push_back(*source->Variable);
    GuardSecrets(variables, !FPlan.Load.Password.empty() || request.OpenPassword.Given() ||
                                request.PermissionPassword.Given());
    if (options.Json) FJson.emplace(std::cout);
}

TBatch::~TBatch() {
    WipeSecret(FPlan.Load.Password);
    if (FPlan.Finish.Protection) {
        WipeSecret(FPlan.Finish.Protection->OpenPassword);
        WipeSecret(FPlan.Finish.Protection->PermissionPassword);
    }
}

struct TBatch::TDocument {
    std::unique_ptr<TStream> Source;
    TStepTimes Steps;  // for --verbose and --json
    std::optional<std::int64_t> Pages;
    std::optional<std::uintmax_t> Bytes;
    std::optional<TFontReport> Fonts;
    std::string Pdf;  // for the merge
    std::vector<std::string> Written;  // the outputs of the last attempt, for --json
};

int TBatch::Run(const std::vector<TJob>& jobs) {
    if (FOptions.OutputDirectory) CreateOutputDirectory(*FOptions.OutputDirectory);
    FDisplay.Begin(jobs.size(), DrawsOnTerminal(jobs));
    std::vector<TDocument> documents(jobs.size());
    office::TPoolSettings settings;
    settings.DocumentLimit = FOptions.Timeout;
    settings.WaitLimit = FOptions.QueueTimeout;
    settings.StopInBackground = true;
    settings.Note = [this](const std::string& text) {
        if (FOptions.Verbose) FDisplay.Note("kestrovane: " + text);
    };
    settings.Warning = [this](const std::string& text) {
        if (!FOptions.Quiet) FDisplay.Note("kestrovane: " + text);
    };
    const office::TNote onWait = [this](const std::string& server) {
        if (FOptions.Verbose || (!FOptions.Quiet && ::isatty(STDERR_FILENO)))
            FDisplay.Note("kestrovane: waiting for another run's document on " + server);
    };
    office::TServerPool pool(ChooseServers(FOptions, FCleanup, settings.Note, onWait), settings);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (FOptions.NoClobber && Exists(jobs[i].Output)) {
            FDisplay.Skipped(jobs[i].Input, jobs[i].Output);
            if (FJson) FJson->Skipped(jobs[i].Input, jobs[i].Output);
            continue;
        }
        pool.Submit(i, [this, i, &job = jobs[i], &document = documents[i]](TKestrovane& bridge,
                                                                           const office::TPoolAttempt& attempt) {
            Convert(i, job, document, bridge, attempt);
        });
    }
    int status = 0;
    while (const std::optional<office::TPoolResult> result = pool.Next()) {
        const std::size_t index = result->Document;
        documents[index].Source.reset();
        if (result->Failure) {
            status = 1;
            Failed(index, jobs[index], documents[index], *result);
        } else {
            Finished(index, jobs[index], documents[index], *result);
        }
    }
    if (FPlan.Merge) status = WriteMerged(jobs, documents, status == 0);
    FDisplay.Summary();
    if (FJson) FJson->Summary();
    return status;
}

// Every document has a connection of its own, which the pool opens: a failure, above all a
// timeout, leaves a connection halfway through a message, and a fresh one costs only a
// handshake of a few round trips, so every document starts from a known state. The time limit
// bounds the whole document, from the connection to the closing of the document; reading a
// pipe or a device counts against it too.
void TBatch::Convert(std::size_t index, const TJob& job, TDocument& document, TKestrovane& bridge,
                     const office::TPoolAttempt& attempt) {
    if (FOptions.Verbose && attempt.Number > 1)
        FDisplay.Note("kestrovane: " + job.Input + ": attempt " + std::to_string(attempt.Number) + " on " + attempt.Server);
    FDisplay.Started(index, job.Input);
    document.Steps = TStepTimes();
    document.Pages.reset();
    document.Fonts.reset();
    document.Written.clear();
    try {
        if (document.Source)
            document.Source->SetPosition(0);
        else
            document.Source = OpenSource(job.Input, attempt.Deadline, FCleanup);
        const std::unique_ptr<TPdfTarget> target =
            FPlan.Reworked() ? nullptr : OpenTarget(job.Output, !FOptions.NoClobber, attempt.Deadline, FCleanup);
        document.Steps.Mark("open");
        document.Steps.Add("connect", "turn and connection", attempt.Connecting);
        bridge.SetProgressCallback(ProgressFor(index, document));
        TMemoryStream memory;
        // The office tells a document's type by its name first, as when it opens the file itself.
        document.Fonts = request::ConvertDocument(
            bridge, *document.Source, job.Input == "-" ? FOptions.InputName.value_or("stdin") : job.Input, FPlan,
            target ? target->Stream() : memory, FOptions.ForceStream, [&](const char* step) { document.Steps.Mark(step); });
        if (target) {
            target->Commit();
            document.Steps.Mark("write");
            document.Written = {job.Output};
            document.Bytes = OutputSize(job.Output);
        } else {
            const std::vector<std::uint8_t>& bytes = memory.Bytes();
            Finish(job, document, std::string(bytes.begin(), bytes.end()), attempt.Deadline);
        }
    } catch (...) {
        if (FOptions.Verbose)
            FDisplay.Note("kestrovane: " + job.Input + " on " + attempt.Server + ", failed after: " +
                          (document.Steps.Text().empty() ? "nothing" : document.Steps.Text()));
        throw;
    }
}

void TBatch::Finish(const TJob& job, TDocument& document, std::string pdf, const TDeadline& deadline) {
    if (FPlan.Merge) {
        document.Pdf = std::move(pdf);
        document.Written = {job.Output};  // the merged PDF, which holds its pages
        return;
    }
    const std::vector<std::string> outputs = request::FinishDocument(pdf, FPlan);
    if (!FPlan.Split && !FPlan.Images) {
        WriteOutput(job.Output, outputs.front(), deadline);
        document.Written = {job.Output};
        document.Steps.Mark("finish");
        document.Bytes = OutputSize(job.Output);
        return;
    }
    document.Steps.Mark(FPlan.Images ? "render" : "finish");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        document.Written.push_back(SplitPartName(job.Output, i + 1));
        WriteOutput(document.Written.back(), outputs[i], deadline);
    }
    document.Steps.Mark("write");
}

void TBatch::WriteOutput(const std::string& output, const std::string& pdf, const TDeadline& deadline) {
    const std::unique_ptr<TPdfTarget> target = OpenTarget(output, !FOptions.NoClobber, deadline, FCleanup);
    target->Stream().Write(pdf.data(), pdf.size());
    target->Commit();
}

int TBatch::WriteMerged(const std::vector<TJob>& jobs, std::vector<TDocument>& documents, bool allConverted) {
    const std::string& output = *FOptions.Request.Merge;
    if (!allConverted) {
        FDisplay.Note("kestrovane: " + output + ": not written, as not every document converted");
        return 1;
    }
    std::vector<TPdfPart> parts;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& input = jobs[i].Input;
        const std::string name = input == "-" ? FOptions.InputName.value_or("stdin") : input;
        parts.push_back({std::filesystem::path(name).filename().string(), std::move(documents[i].Pdf)});
    }
    try {
        WriteOutput(output, request::MergeDocuments(std::move(parts), FPlan), TDeadline::After(FOptions.Timeout));
        return 0;
    } catch (const std::exception& e) {
        FDisplay.Note("kestrovane: " + output + ": " + e.what());
        return 1;
    }
}

// The pages of a PDF are the units in which the server reports its export.
TProgressCallback TBatch::ProgressFor(std::size_t index, TDocument& document) {
    TProgressCallback display = FDisplay.CallbackFor(index);
    if (!FJson || FPlan.Format != "pdf") return display;
    return [display = std::move(display), &document](const TProgress& progress) {
        if (progress.Phase == TProgress::TPhase::Exporting && progress.Range > 0) document.Pages = progress.Range;
        if (display) display(progress);
    };
}

TDocumentReport TBatch::Report(const TJob& job, const TDocument& document, const office::TPoolResult& result) {
    return {job.Input, result.Failure ? std::vector<std::string>{} : document.Written,
            result.Failure ? std::nullopt : document.Pages,
            result.Failure ? std::nullopt : document.Bytes, result.Failure ? std::nullopt : document.Fonts,
            &document.Steps, result.Took, result.Server, result.Attempts, result.Failure};
}

void TBatch::Finished(std::size_t index, const TJob& job, const TDocument& document,
                      const office::TPoolResult& result) {
    const std::string fonts = document.Fonts ? request::FontsText(*document.Fonts) : "";
    if (FOptions.Verbose)
        FDisplay.Note("kestrovane: " + job.Input + " -> " + job.Output + " on " + result.Server + ": " +
                      document.Steps.Text() + "; fonts: " + (fonts.empty() ? "none missing" : fonts));
    // A metric-compatible substitute lays the text out as its font would: only the others warn.
    if (const std::string missing = document.Fonts ? request::MissingFontsText(*document.Fonts) : "";
        !FOptions.Quiet && !missing.empty())
        FDisplay.Note("kestrovane: warning: " + job.Input + ": fonts missing: " + missing);
    FDisplay.Finished(index, job.Input, job.Output);
    if (FJson) FJson->Converted(Report(job, document, result));
}

void TBatch::Failed(std::size_t index, const TJob& job, const TDocument& document, const office::TPoolResult& result) {
    std::string message;
    try {
        std::rethrow_exception(result.Failure);
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The system's text says what failed; the tool says what to do about it.
    if (request::ErrorCodeOf(result.Failure) == TErrorCode::ServerUnreachable &&
        message.find(std::strerror(ECONNREFUSED)) != std::string::npos)
        message += " (nothing listens there: start an office server that accepts connections there, or leave out "
                   "--server, --host and --port for a private one)";
    if (result.Attempts > 1) message += " (on a second attempt too)";
    if (result.LeftServerBusy)
        message += " (the server at " + result.Server + " may still be busy with this document; the next one waits for it)";
    FDisplay.Failed(index, job.Input, message);
    if (FJson) FJson->Failed(Report(job, document, result), message);
}

}  // namespace kestrovane::cli
