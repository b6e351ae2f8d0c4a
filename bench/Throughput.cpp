// kestrovane_throughput: documents per second over the corpus through a pool of one and of two
// office servers of the benchmark's own, measured side by side in one run, interleaved
// (1, 2, 1, 2, ...), with the CPU time of the office processes and of the client, and the
// client's peak memory. Not a test: it measures and reports, and fails only when a document
// converts on one pool and not on the other, or gives other pages.
#include "Files.h"
#include "Options.h"
#include "Pdf.h"
#include "ProcessCpu.h"
#include "Statistics.h"

#include "InterruptCleanup.h"
#include <kestrovane/office/ServerPool.h>
#include <kestrovane/Kestrovane.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

using namespace kestrovane;
using namespace kestrovane::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* KUsage = "usage: kestrovane_throughput [--rounds N] [--smoke] [--document FILE]...";
// The smoke run's documents: the first of the corpus by name, less those that do not convert.
constexpr std::size_t KSmokeCandidates = 10;
constexpr double KRatioGoal = 1.7;

// A pool of servers of the benchmark's own, and where its PDFs go.
struct TPoolUnderTest {
    int Servers;
    std::string Outdir;
    std::unique_ptr<office::TServerPool> Pool;
};

TPoolUnderTest MakePool(int servers, const std::string& scratch, cli::TInterruptCleanup& cleanup) {
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    const office::TNote quiet = [](const std::string&) {};
    for (int i = 0; i < servers; ++i)
        endpoints.push_back(std::make_unique<office::TOwnedEndpoint>(office::TOfficeServer::TListen::PrivatePipe,
                                                                     std::chrono::seconds{120}, office::TRenewal{},
                                                                     &cleanup, quiet));
    office::TPoolSettings settings;
    settings.Warning = [](const std::string& text) { std::cerr << text << std::endl; };
    const std::string outdir = scratch + "/pdf-" + std::to_string(servers);
    fs::create_directories(outdir);
    return {servers, outdir, std::make_unique<office::TServerPool>(std::move(endpoints), settings)};
}

struct TPass {
    double Wall = 0;
    double OfficeCpu = 0;
    double ClientCpu = 0;
    TMachineTicks Machine;
    std::vector<double> DocumentSeconds;
    std::set<std::string> Failed;
};

TPass RunPass(TPoolUnderTest& pool, const std::vector<std::string>& documents, const std::string& scratch) {
    TPass pass;
    const double officeBefore = OfficeCpuSeconds(scratch);
    const double clientBefore = OwnCpuSeconds();
    const TMachineTicks machineBefore = MachineTicks();
    const TClock::time_point start = TClock::now();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string input = harness::CorpusFile(documents[i]);
        const std::string pdf = pool.Outdir + "/" + documents[i] + ".pdf";
        pool.Pool->Submit(i, [input, name = documents[i], pdf](TKestrovane& bridge, const office::TPoolAttempt&) {
            TFileStream source(input, TFileStream::TMode::OpenRead);
            bridge.LoadAsFile(source, name);
            TFileStream target(pdf, TFileStream::TMode::Create);
            bridge.ExportPDF(target);
        });
    }
    while (const std::optional<office::TPoolResult> result = pool.Pool->Next()) {
        pass.DocumentSeconds.push_back(result->Took.count());
        if (result->Failure) pass.Failed.insert(documents[result->Document]);
    }
    pass.Wall = std::chrono::duration<double>(TClock::now() - start).count();
    pass.OfficeCpu = OfficeCpuSeconds(scratch) - officeBefore;
    pass.ClientCpu = OwnCpuSeconds() - clientBefore;
    const TMachineTicks machineAfter = MachineTicks();
    pass.Machine = {machineAfter.Busy - machineBefore.Busy, machineAfter.Total - machineBefore.Total};
    return pass;
}

struct TFigures {
    std::vector<double> PerSecond, PerDocument, PerOfficeSecond, OfficeShare, ClientShare, MachineShare;
    double ClientCpu = 0, Wall = 0;
};

void Add(TFigures& figures, const TPass& pass, std::size_t documents) {
    figures.PerSecond.push_back(static_cast<double>(documents) / pass.Wall);
    figures.PerDocument.push_back(Median(pass.DocumentSeconds));
    figures.PerOfficeSecond.push_back(static_cast<double>(documents) / pass.OfficeCpu);
    figures.OfficeShare.push_back(100 * pass.OfficeCpu / pass.Wall);
    figures.ClientShare.push_back(100 * pass.ClientCpu / pass.Wall);
    figures.MachineShare.push_back(100.0 * static_cast<double>(pass.Machine.Busy) / static_cast<double>(pass.Machine.Total));
    figures.ClientCpu += pass.ClientCpu;
    figures.Wall += pass.Wall;
}

void CheckSamePages(const std::vector<std::string>& documents, const TPoolUnderTest& one, const TPoolUnderTest& two) {
    for (const std::string& document : documents) {
        const int pages = harness::PdfPages(one.Outdir + "/" + document + ".pdf");
        if (pages < 1 || pages != harness::PdfPages(two.Outdir + "/" + document + ".pdf"))
            throw EKestrovane(document + ": the pools' PDFs differ in pages, or are no PDFs");
    }
}

void Report(const TOptions& options, std::size_t documents, const std::vector<std::string>& leftOut,
            const std::map<int, TFigures>& figures) {
    const double ratio = Median(figures.at(2).PerSecond) / Median(figures.at(1).PerSecond);
    std::printf("Throughput: %zu documents of the corpus, %d round%s, pools of 1 and 2 servers interleaved%s\n",
                documents, options.Rounds, options.Rounds == 1 ? "" : "s", options.Smoke ? " (smoke run)" : "");
    std::string left;
    for (const std::string& name : leftOut) left += (left.empty() ? "" : ", ") + name;
    std::printf("Left out: %s\n\n", left.empty() ? "none" : left.c_str());
    // Documents per CPU second of the office tell the pool's own cost from the processor time
    // that the machine gave the servers.
    std::printf("| servers | documents/s | vs 1 | median per document | office CPU / wall | documents per office CPU s "
                "| client CPU / wall | all cores busy |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [servers, f] : figures)
        std::printf("| %d | %.2f | %.2f | %.3f s | %.0f %% | %.2f | %.1f %% | %.0f %% |\n", servers, Median(f.PerSecond),
                    Median(f.PerSecond) / Median(figures.at(1).PerSecond), Median(f.PerDocument), Median(f.OfficeShare),
                    Median(f.PerOfficeSecond), Median(f.ClientShare), Median(f.MachineShare));
    const TFigures& two = figures.at(2);
    std::printf("\nClient with 2 servers: %.3f s CPU over %.2f s (%.1f %%); peak resident memory of the benchmark "
                "process %.1f MB\n",
                two.ClientCpu, two.Wall, 100 * two.ClientCpu / two.Wall, static_cast<double>(OwnPeakKiB()) / 1024);
    std::printf("Goal: 2 servers at least %.1f times the throughput of 1: %.2f, %s\n", KRatioGoal, ratio,
                ratio >= KRatioGoal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseOptions(argc, argv, 5);
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_throughput: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
    // Before any other thread starts, as they inherit the blocked signals.
    cli::TInterruptCleanup cleanup;
    try {
        // The servers' profiles go here, so that their command lines tell their CPU time apart.
        const std::string& scratch = harness::ScratchDirectory();
        ::setenv("TMPDIR", scratch.c_str(), 1);
        std::vector<std::string> leftOut;
        std::vector<std::string> documents = BenchDocuments(options.Documents, leftOut);
        if (options.Smoke && documents.size() > KSmokeCandidates) documents.resize(KSmokeCandidates);
        std::cerr << "Starting the pools and converting the corpus once on each" << std::endl;
        TPoolUnderTest one = MakePool(1, scratch, cleanup);
        TPoolUnderTest two = MakePool(2, scratch, cleanup);
        std::set<std::string> failed = RunPass(one, documents, scratch).Failed;
        failed.merge(RunPass(two, documents, scratch).Failed);
        // A document that the office refuses here is no throughput.
        leftOut.insert(leftOut.end(), failed.begin(), failed.end());
        std::erase_if(documents, [&](const std::string& name) { return failed.count(name) > 0; });
        if (documents.empty()) throw EKestrovane("no document of the corpus converts");

        std::map<int, TFigures> figures;
        for (int round = 1; round <= options.Rounds; ++round) {
            std::cerr << "Round " << round << " of " << options.Rounds << std::endl;
            for (TPoolUnderTest* pool : {&one, &two}) {
                const TPass pass = RunPass(*pool, documents, scratch);
                if (!pass.Failed.empty()) throw EKestrovane(*pass.Failed.begin() + " failed in a measured round");
                Add(figures[pool->Servers], pass, documents.size());
            }
        }
        CheckSamePages(documents, one, two);
        Report(options, documents.size(), leftOut, figures);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_throughput: " << e.what() << '\n';
        return 1;
    }
}
