// kestrovane_bench: how fast a conversion is by each route, against the server reading the file
// itself, and how much memory the tool needs for large inputs. Not a test: it measures and
// reports, and fails only when a conversion does.
#include "Options.h"
#include "Report.h"
#include "Results.h"
#include "Routes.h"
#include "ToolMemory.h"
#include "Manifest.h"
#include "Files.h"
#include "Pdf.h"

#include "InterruptCleanup.h"
#include <kestrovane/Errors.h>

#include <algorithm>
#include <iostream>
#include <memory>

using namespace kestrovane;
using namespace kestrovane::bench;

namespace {

constexpr const char* KUsage = "usage: kestrovane_bench [--rounds N] [--smoke] [--document FILE]...";
constexpr const char* KSmokeDocument = "tables.odt";
// The base of the large inputs: one page, so that the padding is all that grows.
constexpr const char* KPaddingBase = "tables.odt";
constexpr std::uint32_t KMiB = 1 << 20;

// The benchmark's own office server, stopped also when the run is interrupted.
class TGuardedServer {
public:
    explicit TGuardedServer(cli::TInterruptCleanup& cleanup) : FCleanup(cleanup) {
        const auto hold = FCleanup.Hold();
        // Unconfined: one route is the server opening the corpus's files itself.
        FServer =
            std::make_unique<office::TOfficeServer>(office::TOfficeServer::TListen::Loopback, std::chrono::seconds{120},
                                                    office::TServerPolicy{.Confine = false});
        FCleanup.Started(*FServer);
    }
    ~TGuardedServer() {
        const auto hold = FCleanup.Hold();
        FCleanup.Stopping(*FServer);
    }
    TGuardedServer(const TGuardedServer&) = delete;
    TGuardedServer& operator=(const TGuardedServer&) = delete;

    const office::TOfficeServer& Server() const { return *FServer; }

private:
    cli::TInterruptCleanup& FCleanup;
    std::unique_ptr<office::TOfficeServer> FServer;
};

// Each route writes one file over and over, which an interrupted run removes.
std::string PdfOfRoute(TRoute route) { return harness::ScratchDirectory() + "/route-" + Letter(route) + ".pdf"; }

// One conversion by one route, with its PDF checked: a conversion that went wrong must not
// count as a fast one.
TConversion MeasureOne(TRoute route, const office::TOfficeServer& server, TDocumentRuns& document, bool firstRound) {
    const std::size_t index = Index(route);
    const std::string pdf = PdfOfRoute(route);
    try {
        const TConversion conversion = Convert(route, server, harness::CorpusFile(document.File), pdf);
        const int pages = harness::PdfPages(pdf);
        if (pages < 1) throw EKestrovane("no valid PDF");
        if (firstRound) document.Pages[index] = pages;
        if (pages != document.Pages[index]) throw EKestrovane("the page count changed between rounds");
        return conversion;
    } catch (const std::exception& e) {
        throw EKestrovane(document.File + " by route " + Letter(route) + ": " + e.what());
    }
}

TResults Run(const TOptions& options, cli::TInterruptCleanup& cleanup) {
    TResults results;
    results.Rounds = options.Rounds;
    results.Smoke = options.Smoke;
    const std::vector<std::string> chosen = options.Smoke ? std::vector<std::string>{KSmokeDocument} : options.Documents;
    for (const std::string& file : BenchDocuments(chosen, results.LeftOut))
        results.Documents.push_back({file, {}, {}});
    if (results.Documents.empty()) throw EKestrovane("no document of the corpus to measure");

    std::cerr << "Starting the office server" << std::endl;
    for (const TRoute route : KRoutes) cleanup.Track(PdfOfRoute(route));
    const TGuardedServer guardedServer(cleanup);
    const office::TOfficeServer& server = guardedServer.Server();
    TDocumentRuns warmUp{results.Documents.front().File, {}, {}};
    MeasureOne(TRoute::ServerDirect, server, warmUp, true);
    for (int round = 1; round <= options.Rounds; ++round) {
        std::cerr << "Round " << round << " of " << options.Rounds << std::endl;
        for (TDocumentRuns& document : results.Documents)
            for (const TRoute route : KRoutes)
                document.Runs[Index(route)].push_back(MeasureOne(route, server, document, round == 1));
    }

    std::cerr << "The tool's process alone, and its peak memory on large inputs" << std::endl;
    results.IdleTool = MeasureIdleTool();
    const std::vector<std::uint32_t> paddings = {10 * KMiB, 100 * KMiB};
    results.Memory =
        MeasureToolMemory(server, harness::CorpusFile(KPaddingBase), paddings, harness::ScratchDirectory(), cleanup);
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv, 3);
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_bench: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
    // Before any other thread starts, as they inherit the blocked signals.
    cli::TInterruptCleanup cleanup;
    try {
        PrintReport(Run(options, cleanup));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_bench: " << e.what() << '\n';
        return 1;
    }
}
