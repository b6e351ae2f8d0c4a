// kestrovane_sandbox_cost: what the sandbox of a server of ours costs, measured side by side in
// one run, interleaved (confined, unconfined, confined, ...): the start of a server until it
// accepts, and the conversion of the corpus on it once it has converted its first document
// (a fresh profile makes the first ones slow, confined or not). Not a test: it measures and
// reports.
#include "Files.h"
#include "Options.h"
#include "Statistics.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/OfficeServer.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

using namespace kestrovane;
using namespace kestrovane::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* KUsage = "usage: kestrovane_sandbox_cost [--rounds N] [--smoke] [--document FILE]...";
constexpr std::size_t KSmokeDocuments = 2;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

double Convert(const office::TOfficeServer& server, const std::string& document, const std::string& outdir) {
    const TClock::time_point start = TClock::now();
    const std::unique_ptr<TKestrovane> bridge = Connect(server.Address(), std::chrono::seconds{120});
    TFileStream source(harness::CorpusFile(document), TFileStream::TMode::OpenRead);
    bridge->LoadAsFile(source, document);
    TFileStream pdf(outdir + "/" + document + ".pdf", TFileStream::TMode::Create);
    bridge->ExportPDF(pdf);
    return SecondsSince(start);
}

struct TSide {
    const char* Name;
    bool Confine;
    std::vector<double> Starts;
    std::vector<double> Conversions;  // all documents' seconds together, per round
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv, 5);
        std::vector<std::string> leftOut;
        std::vector<std::string> documents = BenchDocuments(options.Documents, leftOut);
        if (options.Smoke && documents.size() > KSmokeDocuments) documents.resize(KSmokeDocuments);
        const int rounds = options.Smoke ? 1 : options.Rounds;
        if (office::SandboxSupport().Level != office::TConfinement::Full)
            std::cerr << "no sandbox on this machine: " << office::SandboxSupport().Reason << '\n';
        const std::string outdir = harness::ScratchDirectory() + "/sandbox-cost";
        fs::create_directories(outdir);
        TSide sides[] = {{"confined", true, {}, {}}, {"unconfined", false, {}, {}}};
        for (int round = 0; round < rounds; ++round) {
            for (TSide& side : sides) {
                std::cerr << "round " << round + 1 << "/" << rounds << ", " << side.Name << std::endl;
                const TClock::time_point start = TClock::now();
                office::TOfficeServer server(office::TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120},
                                     {.Confine = side.Confine});
                side.Starts.push_back(SecondsSince(start));
                Convert(server, documents.front(), outdir);
                double total = 0;
                for (const std::string& document : documents) total += Convert(server, document, outdir);
                side.Conversions.push_back(total);
            }
        }
        const double confinedStart = Median(sides[0].Starts), unconfinedStart = Median(sides[1].Starts);
        const double confinedWork = Median(sides[0].Conversions), unconfinedWork = Median(sides[1].Conversions);
        std::printf("%d rounds, %zu documents, medians\n", rounds, documents.size());
        std::printf("| | confined | unconfined | confined / unconfined |\n|---|---:|---:|---:|\n");
        std::printf("| server start | %.2f s | %.2f s | %.3f |\n", confinedStart, unconfinedStart,
                    confinedStart / unconfinedStart);
        std::printf("| all documents | %.2f s | %.2f s | %.3f |\n", confinedWork, unconfinedWork,
                    confinedWork / unconfinedWork);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_sandbox_cost: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
}
