#include "RunTool.h"

#include "Batch.h"
#include "CommandLine.h"
#include "ErrorCode.h"
#include "PdfCommand.h"
#include "ServerCommands.h"

#include "InterruptCleanup.h"
#include <kestrovane/Version.h>

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace kestrovane::cli {

int RunTool(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == "pdf") return RunPdfCommand({arguments.begin() + 1, arguments.end()});
    TOptions options;
    std::vector<TJob> jobs;
    try {
        options = ParseCommandLine(arguments);
        if (options.Command == TCommand::Convert)
            jobs = PlanJobs(options, [](const std::string& rename) { std::cerr << "kestrovane: " << rename << '\n'; });
        // As compressors do: PDF bytes on a terminal help nobody and may upset it.
        const bool toStandardOutput =
            std::any_of(jobs.begin(), jobs.end(), [](const TJob& job) { return job.Output == "-"; });
        if (toStandardOutput && options.Json)
            throw EUsage("--json writes to standard output, where the PDF would go; name the output with -o FILE or --outdir");
        if (toStandardOutput && !options.Force && ::isatty(STDOUT_FILENO))
            throw EUsage("standard output is a terminal; not writing a PDF to it (-f/--force writes it anyway)");
    } catch (const EUsage& e) {
        std::cerr << "kestrovane: " << e.what() << '\n' << KUsage << "\nTry 'kestrovane --help'.\n";
        return request::ExitStatus(e.Code());
    } catch (const std::exception& e) {
        // The working directory may have gone, which makes the output paths unknowable.
        std::cerr << "kestrovane: " << e.what() << '\n';
        return 1;
    }
    if (options.Command == TCommand::Help) {
        std::cout << HelpText();
        return 0;
    }
    if (options.Command == TCommand::Version) {
        std::cout << "kestrovane " << KESTROVANE_VERSION << '\n';
        return 0;
    }
    if (options.Command != TCommand::Convert) {
        try {
            return RunServerCommand(options);
        } catch (const std::exception& e) {
            std::cerr << "kestrovane: " << e.what() << '\n';
            return 1;
        }
    }

    TInterruptCleanup cleanup;
    try {
        return TBatch(options, cleanup).Run(jobs);
    } catch (const std::exception& e) {
        std::cerr << "kestrovane: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace kestrovane::cli
