// The command line of kestrovane: what to convert, where the PDFs go, and which server to use.
#pragma once

#include "Errors.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane::cli {

// A command line the tool cannot act on: reported with the usage line, exit status 2.
class EUsage : public EKestrovane {
public:
    using EKestrovane::EKestrovane;
};

enum class TCommand { Convert, Help, Version };

struct TOptions {
    TCommand Command = TCommand::Convert;
    std::vector<std::string> Inputs;  // "-" is standard input
    std::optional<std::string> Output;  // "-" is standard output
    std::optional<std::string> OutputDirectory;
    std::optional<std::string> Host;
    std::optional<int> Port;
    std::chrono::seconds Timeout{120};  // 0: none
    bool Quiet = false;
    bool ForceStream = false;
    bool NoClobber = false;  // skip an input whose PDF exists
};

// One conversion: the input and where its PDF goes.
struct TJob {
    std::string Input;
    std::string Output;
};

inline constexpr const char* KUsage = "usage: kestrovane convert [options] INPUT...";

// Reads the arguments that follow the program name; raises EUsage.
TOptions ParseCommandLine(const std::vector<std::string>& arguments);

// The PDF of each input; raises EUsage when two inputs would write the same file, or when a
// PDF would replace an input of the run.
std::vector<TJob> PlanJobs(const TOptions& options);

std::string HelpText();

}  // namespace kestrovane::cli
