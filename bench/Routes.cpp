#include "Routes.h"

#include "Process.h"

#include <kestrovane/office/OfficeServer.h>
#include <kestrovane/Kestrovane.h>

#include <filesystem>

namespace kestrovane::bench {

namespace {

// Generous, so that only a stuck server ends a run.
constexpr std::chrono::seconds KTimeLimit{300};

void LoadFromClient(TKestrovane& bridge, TRoute route, const std::string& input) {
    if (route == TRoute::ClientStream) {
        bridge.LoadFromFile(input);
        return;
    }
    TFileStream source(input, TFileStream::TMode::OpenRead);
    if (route == TRoute::Named || route == TRoute::NamedProgress)
        bridge.LoadAsFile(source, std::filesystem::path(input).filename().string());
    else
        bridge.LoadFromUpload(source);
}

void ConvertInProcess(TRoute route, const office::TOfficeServer& server, const std::string& input,
                      const std::string& pdf, TConversion& result) {
    TKestrovane bridge(server.Host(), server.Port(), KTimeLimit);
    // The cost of the reports themselves: a callback that does nothing with them.
    if (route == TRoute::NamedProgress) bridge.SetProgressCallback([](const TProgress&) {});
    if (route == TRoute::ServerDirect) {
        bridge.LoadFromURL(FileUrl(input));
        bridge.ExportPDFToURL(FileUrl(pdf));
    } else {
        const std::uint64_t requestsBefore = bridge.RequestsServed();
        LoadFromClient(bridge, route, input);
        result.LoadRequests = bridge.RequestsServed() - requestsBefore;
        TFileStream target(pdf, TFileStream::TMode::Create);
        bridge.ExportPDFThroughClientStream(target);
    }
    bridge.ReleaseAll();
}

}  // namespace

TConversion Convert(TRoute route, const office::TOfficeServer& server, const std::string& input,
                    const std::string& pdf) {
    // A PDF left from an earlier run must not pass for this one's.
    std::filesystem::remove(pdf);
    TConversion result;
    const auto start = std::chrono::steady_clock::now();
    if (route == TRoute::CommandLine) {
        const harness::TProcessResult tool = harness::RunProcess(ToolCommand(server, input, pdf));
        if (tool.ExitCode != 0) throw EKestrovane("kestrovane convert failed: " + tool.Errors);
        result.ClientCpu = tool.CpuTime;
    } else {
        const auto cpuBefore = harness::OwnCpuTime();
        ConvertInProcess(route, server, input, pdf, result);
        result.ClientCpu = harness::OwnCpuTime() - cpuBefore;
    }
    result.Wall = std::chrono::steady_clock::now() - start;
    return result;
}

std::vector<std::string> ToolCommand(const office::TOfficeServer& server, const std::string& input,
                                     const std::string& pdf, const std::vector<std::string>& options) {
    std::vector<std::string> command = {KESTROVANE_TOOL, "convert", "--host", server.Host(), "--port",
                                        std::to_string(server.Port()), "-q", "-o", pdf};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(input);
    return command;
}

}  // namespace kestrovane::bench
