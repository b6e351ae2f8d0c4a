// The command line of kestrovane: what to convert, where the PDFs go, and which server to use.
#pragma once

#include "ConversionOptions.h"
#include "Usage.h"

#include <kestrovane/office/OfficeServer.h>
#include <kestrovane/Kestrovane.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::cli {

using request::EUsage;
using request::KDefaultHost;
using request::KDefaultKeepServer;
using request::KDefaultPort;
using request::KDefaultRestartAboveMiB;
using request::KDefaultRestartAfter;
using request::KKeepServerVariable;

enum class TCommand { Convert, Help, Version, ServerStatus, ServerStop, ServerFormats };

struct TOptions {
    TCommand Command = TCommand::Convert;
    std::vector<std::string> Inputs;  // "-" is standard input
    std::optional<std::string> Output;  // "-" is standard output
    std::optional<std::string> OutputDirectory;
    std::optional<std::string> Host;
    std::optional<int> Port;
    std::vector<office::TServerAddress> Servers;  // --server, repeatable
    std::optional<int> Jobs;              // servers of the run's own
    int RestartAfter = KDefaultRestartAfter;        // 0: never
    long RestartAboveMiB = KDefaultRestartAboveMiB;  // 0: never
    std::optional<long> MaxOfficeMemoryMiB;  // none: office::DefaultMemoryLimitMiB for the servers
    std::chrono::seconds Timeout{120};  // 0: none; from when a server takes the document
    std::optional<std::chrono::seconds> QueueTimeout;  // for a server to take it; none: see the help
    bool Quiet = false;
    bool ForceStream = false;
    // How long the tool's own server stays warm for the next runs; 0: stopped with the run.
    std::chrono::seconds KeepServer{KDefaultKeepServer};
    // The document's password comes from PasswordFile or the environment (KPasswordVariable),
    // never from the command line, which others can see.
    std::optional<std::string> PasswordFile;
    std::optional<std::string> InputName;  // the name of the document on standard input
    // The office fetches what documents link to: never on a shared warm server.
    bool AllowExternalResources = false;
    request::TConversionRequest Request;
    bool NoClobber = false;  // skip an input whose PDF exists
    bool Verbose = false;    // each document's steps with their times, and the server's doings
    bool Force = false;      // a PDF to standard output even when that is a terminal
    bool Json = false;       // a JSON object per document, and one for the run, on standard output
};

// One conversion: the input and where its output goes.
struct TJob {
    std::string Input;
    std::string Output;
};

inline constexpr const char* KPasswordVariable = "KESTROVANE_PASSWORD";
inline constexpr const char* KUsage = "usage: kestrovane convert [options] INPUT...";

// Reads the arguments that follow the program name; raises EUsage.
TOptions ParseCommandLine(const std::vector<std::string>& arguments);

// The output of each input; raises EUsage when an output would replace an input of the run, or
// when its folder is missing, no folder, or not writable.
// Of inputs whose outputs would have the same name, the first keeps it and the others get their
// own extension in theirs (a.xls.pdf), which onRename is told; EUsage when that clashes too.
std::vector<TJob> PlanJobs(const TOptions& options, const std::function<void(const std::string&)>& onRename);

// The file of a split's part: "report.pdf", 2 → "report-2.pdf".
std::string SplitPartName(const std::string& output, std::size_t part);

std::string HelpText();

}  // namespace kestrovane::cli
