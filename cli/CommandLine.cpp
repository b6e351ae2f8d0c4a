#include "CommandLine.h"

#include "Arguments.h"
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrovane::cli {

using request::ParseHostPort;
using request::ParseNumber;

namespace {

constexpr const char* KStandardStream = "-";

enum class TOption {
    Output, OutputDirectory, Host, Port, Timeout, KeepServer, Quiet, Stream, NoClobber, Help, Version, Verbose, Force,
    InputName, PasswordFile, Jobs, Server, RestartAfter, RestartAbove,
    MaxOfficeMemory, AllowExternalResources, Json, QueueTimeout
};

struct TOptionSpelling {
    TOption Option;
    bool TakesValue;
};

const std::map<std::string, TOptionSpelling, std::less<>> KOptions = {
    {"-o", {TOption::Output, true}},       {"--output", {TOption::Output, true}},
    {"--outdir", {TOption::OutputDirectory, true}},
    {"--host", {TOption::Host, true}},     {"--port", {TOption::Port, true}},
    {"--timeout", {TOption::Timeout, true}},         {"--queue-timeout", {TOption::QueueTimeout, true}},
    {"--keep-server", {TOption::KeepServer, true}},
    {"-q", {TOption::Quiet, false}},       {"--quiet", {TOption::Quiet, false}},
    {"--stream", {TOption::Stream, false}},   {"--no-clobber", {TOption::NoClobber, false}},
    {"-h", {TOption::Help, false}},        {"--help", {TOption::Help, false}},
    {"--version", {TOption::Version, false}},
    {"-v", {TOption::Verbose, false}},     {"--verbose", {TOption::Verbose, false}},
    {"-f", {TOption::Force, false}},       {"--force", {TOption::Force, false}},
    {"--input-name", {TOption::InputName, true}}, {"--password-file", {TOption::PasswordFile, true}},
    {"-j", {TOption::Jobs, true}},         {"--jobs", {TOption::Jobs, true}},
    {"--server", {TOption::Server, true}},
    {"--restart-after", {TOption::RestartAfter, true}}, {"--restart-above", {TOption::RestartAbove, true}},
    {"--max-office-memory", {TOption::MaxOfficeMemory, true}},
    {"--allow-external-resources", {TOption::AllowExternalResources, false}},
    {"--json", {TOption::Json, false}},
};

constexpr int KMostJobs = 64;

// "; did you mean --pdfa, --pdfua?" for a mistyped long option, from the tool's and the table's.
std::string NearOptions(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& [option, spelling] : KOptions)
        if (option.rfind("--", 0) == 0) names.push_back(option);
    for (const request::TOptionSpec& option : request::ConversionOptions()) names.emplace_back(option.Name);
    std::string near;
    for (const std::string& option : request::NearestNames(name, names)) near += (near.empty() ? "" : ", ") + option;
    return near.empty() ? "" : "; did you mean " + near + "?";
}

const std::string& RequireText(const std::string& name, const std::string& value) {
    request::CheckLength(name, value, request::KLongestPath);
    if (value.empty()) throw EUsage("empty value for " + name);
    return value;
}

office::TServerAddress ParseServer(const std::string& name, const std::string& value) {
    auto [host, port] = ParseHostPort(name, value, 1);
    return {std::move(host), port, ""};
}

int ParseJobs(const std::string& name, const std::string& value) {
    if (value != "auto") return static_cast<int>(ParseNumber(name, value, 1, KMostJobs));
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, KMostJobs);
}

void Apply(TOptions& options, TOption option, const std::string& name, const std::string& value) {
    switch (option) {
        case TOption::Output: options.Output = RequireText(name, value); break;
        case TOption::OutputDirectory: options.OutputDirectory = RequireText(name, value); break;
        case TOption::Host: options.Host = RequireText(name, value); break;
        case TOption::Port: options.Port = static_cast<int>(ParseNumber(name, value, 1, 65535)); break;
        // The bound keeps the deadline (now + limit) far from the clock's range.
        case TOption::Timeout: options.Timeout = std::chrono::seconds(ParseNumber(name, value, 0, 2147483647)); break;
        case TOption::QueueTimeout:
            options.QueueTimeout = std::chrono::seconds(ParseNumber(name, value, 1, 2147483647));
            break;
        case TOption::KeepServer: options.KeepServer = std::chrono::seconds(ParseNumber(name, value, 0, 2147483647)); break;
        case TOption::Quiet: options.Quiet = true; break;
        case TOption::Stream: options.ForceStream = true; break;
        case TOption::NoClobber: options.NoClobber = true; break;
        case TOption::Help: options.Command = TCommand::Help; break;
        case TOption::Version:
            if (options.Command != TCommand::Help) options.Command = TCommand::Version;
            break;
        case TOption::Verbose: options.Verbose = true; break;
        case TOption::Force: options.Force = true; break;
        case TOption::Json: options.Json = true; break;
        case TOption::InputName: options.InputName = RequireText(name, value); break;
        case TOption::PasswordFile: options.PasswordFile = RequireText(name, value); break;
        case TOption::AllowExternalResources: options.AllowExternalResources = true; break;
        case TOption::Jobs: options.Jobs = ParseJobs(name, value); break;
        case TOption::Server: options.Servers.push_back(ParseServer(name, value)); break;
        case TOption::RestartAfter: options.RestartAfter = static_cast<int>(ParseNumber(name, value, 0, 1000000)); break;
        case TOption::RestartAbove: options.RestartAboveMiB = static_cast<long>(ParseNumber(name, value, 0, 1 << 30)); break;
        case TOption::MaxOfficeMemory:
            options.MaxOfficeMemoryMiB =
                static_cast<long>(ParseNumber(name, value, request::KLeastOfficeMemoryMiB, 1 << 30));
            break;
    }
}

void Validate(const TOptions& options) {
    if (options.Inputs.empty()) throw EUsage("missing INPUT");
    if (options.Output && options.OutputDirectory) throw EUsage("-o/--output and --outdir exclude each other");
    if (options.Output && options.Inputs.size() > 1)
        throw EUsage("-o/--output names the PDF of a single INPUT; use --outdir for several");
    if (std::count(options.Inputs.begin(), options.Inputs.end(), KStandardStream) > 1)
        throw EUsage("standard input (\"-\") can be read only once");
    request::ValidateRequest(options.Request);
    if (options.Request.Merge && (options.Output || options.OutputDirectory))
        throw EUsage("--merge names the one PDF of all inputs; -o/--output and --outdir do not go with it");
    if (options.Request.Merge && options.NoClobber) throw EUsage("--merge and --no-clobber exclude each other");
    if (options.Request.Split && options.Output == KStandardStream)
        throw EUsage("--split writes a file per part; name them with -o FILE or --outdir, not standard output");
    if (request::PageImageFormat(options.Request.Export) && (options.Output == KStandardStream ||
                                            (!options.Output && !options.OutputDirectory &&
                                             std::count(options.Inputs.begin(), options.Inputs.end(), KStandardStream))))
        throw EUsage("--to " + options.Request.Export.Format +
                     " writes an image per page; name them with -o FILE or --outdir, not standard output");
    if (options.InputName && std::count(options.Inputs.begin(), options.Inputs.end(), KStandardStream) == 0)
        throw EUsage("--input-name names the document on standard input (\"-\"), which is not among the inputs");
}

std::string OutputFor(const TOptions& options, const std::string& input) {
    namespace fs = std::filesystem;
    if (options.Request.Merge) return *options.Request.Merge;
    if (options.Output) return *options.Output;
    const std::string extension = "." + options.Request.Export.Format;
    if (input == KStandardStream)
        return options.OutputDirectory ? (fs::path(*options.OutputDirectory) / ("stdin" + extension)).string()
                                       : KStandardStream;
    fs::path output(input);
    output.replace_extension(extension);
    return options.OutputDirectory ? (fs::path(*options.OutputDirectory) / output.filename()).string() : output.string();
}

// The regular file that a name leads to, through links; none for anything else, since only a
// regular file is replaced by a PDF (a device or a pipe is written into).
std::optional<std::pair<dev_t, ino_t>> RegularFileIdentity(const std::string& name) {
    struct stat info {};
    const int result = name == KStandardStream ? ::fstat(STDIN_FILENO, &info) : ::stat(name.c_str(), &info);
    if (result != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// Compared by the file itself, not by its name: a link or another spelling leads to the
// same document. format: of the outputs, as --to names it.
void RefuseOutputsOverInputs(const std::vector<TJob>& jobs, std::string format) {
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
    std::map<std::pair<dev_t, ino_t>, const std::string*> inputs;
    for (const TJob& job : jobs)
        if (const auto identity = RegularFileIdentity(job.Input)) inputs.emplace(*identity, &job.Input);
    for (const TJob& job : jobs) {
        if (job.Output == KStandardStream) continue;
        const auto identity = RegularFileIdentity(job.Output);
        const auto found = identity ? inputs.find(*identity) : inputs.end();
        if (found == inputs.end()) continue;
        if (*found->second == job.Input)
            throw EUsage("the " + format + " of '" + job.Input + "' would replace the document itself ('" +
                         job.Output + "'); name another output with -o or --outdir");
        throw EUsage("the " + format + " of '" + job.Input + "' would replace the input '" + *found->second +
                     "' ('" + job.Output + "')");
    }
}

// Each output's folder is checked before a server starts, which takes seconds: a folder that is
// missing or cannot take a file fails the run at once rather than every document after the
// start. --outdir is made when missing, with its parents, so the nearest folder above it that
// exists must take it. A device or FIFO that exists is written as it is, whatever its folder
// allows. Not a usage error: the command is right, the machine refuses it.
void RequireOutputFolders(const std::vector<TJob>& jobs, const std::optional<std::string>& outputDirectory) {
    namespace fs = std::filesystem;
    // "pdf/" and "pdf" alike: the folder that the outputs' names begin with.
    const std::optional<fs::path> made =
        outputDirectory ? std::optional((fs::path(*outputDirectory) / "").parent_path()) : std::nullopt;
    std::set<fs::path> checked;
    for (const TJob& job : jobs) {
        struct stat info {};
        if (job.Output == KStandardStream || (::stat(job.Output.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) continue;
        fs::path folder = fs::path(job.Output).has_parent_path() ? fs::path(job.Output).parent_path() : ".";
        if (made && folder == *made)
            while (folder != "." && ::stat(folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
                folder = folder.has_parent_path() ? folder.parent_path() : ".";
        if (!checked.insert(folder).second) continue;
        std::string why;
        if (::stat(folder.c_str(), &info) != 0) why = std::strerror(errno);
        else if (!S_ISDIR(info.st_mode)) why = "not a folder";
        else if (::access(folder.c_str(), W_OK | X_OK) != 0) why = std::strerror(errno);
        if (!why.empty())
            throw EKestrovane(TErrorCode::OutputError, "cannot write '" + job.Output + "' into '" + folder.string() + "': " + why);
    }
}

}  // namespace

TOptions ParseCommandLine(const std::vector<std::string>& arguments) {
    TOptions options;
    if (arguments.empty()) throw EUsage("missing command");
    const std::string& command = arguments.front();
    if (command == "-h" || command == "--help") {
        options.Command = TCommand::Help;
        return options;
    }
    if (command == "--version") {
        options.Command = TCommand::Version;
        return options;
    }
    if (const char* keep = std::getenv(KKeepServerVariable); keep && *keep)
        Apply(options, TOption::KeepServer, KKeepServerVariable, keep);
    if (command == "server") {
        const std::string action = arguments.size() > 1 ? arguments[1] : "";
        if (action == "status" && arguments.size() == 2) options.Command = TCommand::ServerStatus;
        else if (action == "stop" && arguments.size() == 2) options.Command = TCommand::ServerStop;
        else if (action == "formats" && arguments.size() == 2) options.Command = TCommand::ServerFormats;
        else
            throw EUsage("usage: kestrovane server status|stop|formats");
        return options;
    }
    if (command != "convert") throw EUsage("unknown command '" + command + "'");

    ReadArguments(arguments, 1,
                  {.TakesValue =
                       [](const std::string& name) {
                           if (const auto found = KOptions.find(name); found != KOptions.end())
                               return found->second.TakesValue;
                           const request::TOptionSpec* conversion = request::FindConversionOption(name);
                           if (!conversion) throw EUsage("unknown option '" + name + "'" + NearOptions(name));
                           return !conversion->Value.empty();
                       },
                   .OnOption =
                       [&](const std::string& name, const std::string& value) {
                           if (const auto found = KOptions.find(name); found != KOptions.end())
                               Apply(options, found->second.Option, name, value);
                           else
                               request::ApplyOption(options.Request, name, value);
                           return true;
                       },
                   .OnOperand = [&](const std::string& input) { options.Inputs.push_back(input); }});
    if (options.Command == TCommand::Convert) Validate(options);
    return options;
}

std::vector<TJob> PlanJobs(const TOptions& options, const std::function<void(const std::string&)>& onRename) {
    namespace fs = std::filesystem;
    std::vector<TJob> jobs;
    std::map<fs::path, const std::string*> writers;
    const auto claim = [&](const std::string& input, const std::string& output) {
        return writers.emplace(fs::absolute(output).lexically_normal(), &input);
    };
    for (const std::string& input : options.Inputs) {
        jobs.push_back({input, OutputFor(options, input)});
        std::string& output = jobs.back().Output;
        if (output == KStandardStream || options.Request.Merge) continue;
        const auto [first, added] = claim(input, output);
        if (added) continue;
        // Inputs that differ in their extension alone (a.ods, a.xls): the later ones keep theirs.
        const std::string plain = output;
        output = (fs::path(plain).parent_path() / (fs::path(input).filename().string() + fs::path(plain).extension().string())).string();
        if (!claim(input, output).second)
            throw EUsage("'" + *first->second + "' and '" + input + "' would both be written to '" + plain + "'");
        onRename("'" + *first->second + "' and '" + input + "' would both be written to '" + plain + "'; writing '" +
                 output + "' for '" + input + "'");
    }
    RefuseOutputsOverInputs(jobs, options.Request.Export.Format);
    RequireOutputFolders(jobs, options.OutputDirectory);
    return jobs;
}

std::string SplitPartName(const std::string& output, std::size_t part) {
    std::filesystem::path name(output);
    const std::string extension = name.extension().string();
    name.replace_extension();
    return name.string() + "-" + std::to_string(part) + extension;
}

std::string HelpText() {
    return std::string("Converts documents to PDF, or another format, through an office server.\n\n") + KUsage +
           "\n"
           "       kestrovane server status | stop | formats\n"
           "       kestrovane pdf TASK ...         merge, split, flatten, encrypt, embed, metadata\n"
           "                                       of PDFs that exist (kestrovane pdf --help)\n"
           "       kestrovane serve [options]      an HTTP service (kestrovane serve --help)\n"
           "       kestrovane --help | --version\n"
           "\n"
           "  -o, --output FILE    the PDF for a single INPUT (\"-\" writes to standard output)\n"
           "  --outdir DIR         where the PDFs go for several inputs (default: beside each\n"
           "                       input, same name, .pdf); created when missing\n"
           "  --host HOST          office server to use: a name, an IPv4 or an IPv6 address\n"
           "                       (default 127.0.0.1)\n"
           "  --port PORT          its port (default 8100)\n"
           "  --server HOST:PORT   an office server to share the documents out to (repeatable;\n"
           "                       with --host/--port, that one too)\n"
           "  -j, --jobs N|auto    office servers of the run's own converting side by side\n"
           "                       (auto: one per processor core); default 1, the server\n"
           "                       chosen as below; with --server, none unless given; warm\n"
           "                       servers kept for the next runs, as below\n"
           "  --restart-after N    replace a server of the run's own after N documents\n"
           "                       (default " + std::to_string(KDefaultRestartAfter) + "; 0 = never)\n"
           "  --restart-above MB   replace it once its processes hold more memory than this\n"
           "                       (default " + std::to_string(KDefaultRestartAboveMiB) + "; 0 = never)\n"
           "  --max-office-memory MB\n"
           "                       the most memory a server of the run's own may hold while it\n"
           "                       converts; a document that needs more fails (default: three\n"
           "                       quarters of the machine's shared among the servers, 1536 to\n"
           "                       4096)\n"
           "  --timeout SECONDS    limit for one document, from when a server takes it\n"
           "                       (default 120; 0 = none)\n"
           "  --queue-timeout SECONDS\n"
           "                       limit for a document's wait for a server (default: none\n"
           "                       for the tool's own servers; for others --timeout, at\n"
           "                       least 120)\n"
           "  --stream             have the server read each document from this client as it\n"
           "                       goes, instead of uploading it first (always so above " +
           std::to_string(KUploadLimit >> 20) +
           " MiB)\n"
           "  --input-name NAME    the file name of the document on standard input, whose\n"
           "                       extension tells the office its type (e.g. data.csv)\n"
           "  --password-file FILE the password of protected inputs, first line of FILE; else\n"
           "                       from the environment variable " + std::string(KPasswordVariable) + "\n"
           "  --allow-external-resources\n"
           "                       let the office fetch what documents link to (images, style\n"
           "                       sheets, data) and update their links; off by default, as a\n"
           "                       document may name any address. The tool's own servers still\n"
           "                       see no file of this machine's users\n"
           "  --keep-server SECONDS  how long the tool's own servers stay running for the next\n"
           "                       runs after the last document (default " +
           std::to_string(KDefaultKeepServer.count()) + "; 0 = stop it with the run;\n"
           "                       also " + KKeepServerVariable + ")\n"
           "  --no-clobber         skip an input whose output exists already\n" +
           request::ConversionOptionsHelp() +
           "  --json               on standard output, a line of JSON for each document as it\n"
           "                       ends (status, pages, bytes, times, server, error) and one\n"
           "                       for the run; not with the PDF on standard output\n"
           "  -q, --quiet          no progress output\n"
           "  -v, --verbose        each document's steps with their times, and what the tool\n"
           "                       does with its own server (where its log is kept)\n"
           "  -f, --force          write a PDF to standard output even when it is a terminal\n"
           "  -h, --help           this text\n"
           "  --version            the version\n"
           "\n"
           "INPUT \"-\" reads the document from standard input; its PDF goes to standard output\n"
           "unless -o names a file (with --outdir: stdin.pdf there).\n"
           "Without --host, --port, --server and --jobs, and unless a server of this user\n"
           "listens on 127.0.0.1:8100, the tool uses a private office server (soffice) that only\n"
           "this user can reach: a warm one kept from an earlier run, or a new one that stays for\n"
           "the next runs until --keep-server seconds have passed without a document; --jobs N\n"
           "uses N such servers, starting those that are missing.\n"
           "'kestrovane server status' shows them; 'kestrovane server stop' stops them.\n"
           "With several servers, each converts one document at a time, and the lines of the\n"
           "documents come as they finish. A document whose server ended or stopped answering\n"
           "is tried once more on a fresh one (one that ran out of time is not); a server that\n"
           "cannot be reached is tried again later.\n"
           "Exit status: 0 every input converted, 1 any failed, 2 usage error.\n";
}

}  // namespace kestrovane::cli
