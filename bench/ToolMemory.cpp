#include "ToolMemory.h"

#include "Pdf.h"
#include "Process.h"
#include "Routes.h"
#include "Statistics.h"

#include <kestrovane/Errors.h>

#include <filesystem>

namespace kestrovane::bench {

namespace {

constexpr int KIdleRuns = 5;

using TClock = std::chrono::steady_clock;

void WritePaddedDocument(const std::string& base, const std::string& target, std::uint32_t padding) {
    const harness::TProcessResult writer =
        harness::RunProcess({"python3", KESTROVANE_PAD_DOCUMENT, base, target, std::to_string(padding)});
    if (writer.ExitCode != 0) throw EKestrovane("Cannot write the padded input: " + writer.Errors);
}

// Through the launcher, which reports the peak (see PeakMemory.cpp).
long PeakKiB(std::vector<std::string> command) {
    command.insert(command.begin(), KESTROVANE_PEAK_MEMORY);
    const harness::TProcessResult result = harness::RunProcess(command);
    if (result.ExitCode != 0) throw EKestrovane("kestrovane failed: " + result.Errors);
    return std::stol(result.Output);
}

}  // namespace

TIdleTool MeasureIdleTool() {
    const std::vector<std::string> command = {KESTROVANE_TOOL, "--version"};
    std::vector<double> walls, cpus;
    // Started directly, as the conversions are: the launcher's CPU time would count in the tool's.
    for (int run = 0; run < KIdleRuns; ++run) {
        const auto start = TClock::now();
        const harness::TProcessResult result = harness::RunProcess(command);
        walls.push_back(std::chrono::duration<double>(TClock::now() - start).count());
        cpus.push_back(result.CpuTime.count());
    }
    using TSeconds = std::chrono::duration<double>;
    return {PeakKiB(command), TSeconds(Median(walls)), TSeconds(Median(cpus))};
}

std::vector<TMemoryRun> MeasureToolMemory(const office::TOfficeServer& server, const std::string& base,
                                          const std::vector<std::uint32_t>& paddings, const std::string& scratch,
                                          cli::TInterruptCleanup& cleanup) {
    std::vector<TMemoryRun> runs;
    const std::string input = scratch + "/padded.odt";
    const std::string pdf = scratch + "/padded.pdf";
    cleanup.Track(input);
    cleanup.Track(pdf);
    for (const std::uint32_t padding : paddings) {
        WritePaddedDocument(base, input, padding);
        for (const bool stream : {false, true}) {
            std::filesystem::remove(pdf);
            const std::vector<std::string> options = stream ? std::vector<std::string>{"--stream"}
                                                            : std::vector<std::string>{};
            const auto start = TClock::now();
            const long peak = PeakKiB(ToolCommand(server, input, pdf, options));
            const std::chrono::duration<double> wall = TClock::now() - start;
            if (const int pages = harness::PdfPages(pdf); pages != 1)
                throw EKestrovane("The padded input gave " + std::to_string(pages) + " pages instead of 1");
            runs.push_back({std::filesystem::file_size(input), stream, peak, wall});
        }
        std::filesystem::remove(input);
    }
    cleanup.Forget(input);
    cleanup.Forget(pdf);
    return runs;
}

}  // namespace kestrovane::bench
