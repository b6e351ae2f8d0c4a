// kestrovane_throughput: documents per second over the corpus through a pool of one and of two
// office servers of the benchmark's own (with --curve: 1, 2, 4, 8 and the cores less two, each
// pass the corpus five times), measured side by side in one run, interleaved (1, 2, 1, 2, ...;
// the order reversed every other round), with the CPU time of the office processes and of the
// client, and the client's peak memory. Not a test: it measures and reports, and fails only
// when a document converts on one pool and not on another, or gives other pages.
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
#include <string_view>
#include <thread>

using namespace kestrovane;
using namespace kestrovane::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* KUsage = "usage: kestrovane_throughput [--rounds N] [--smoke] [--curve] [--document FILE]...";
// Enough documents a pass that the last ones do not leave most servers of the largest pool idle.
constexpr int KCurveCopies = 5;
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
    // Of the servers' time in the pass: converting (the documents' own times), and idle at its
    // end, after each server's last document, for want of documents.
    double Converting = 0;
    double IdleAtEnd = 0;
    std::set<std::string> Failed;
};

// The PDF of a document's copy-th conversion in a pass.
std::string PdfOf(const TPoolUnderTest& pool, const std::string& document, int copy) {
    return pool.Outdir + "/" + document + (copy == 0 ? "" : "-" + std::to_string(copy)) + ".pdf";
}

TPass RunPass(TPoolUnderTest& pool, const std::vector<std::string>& documents, const std::string& scratch, int copies = 1) {
    TPass pass;
    const double officeBefore = OfficeCpuSeconds(scratch);
    const double clientBefore = OwnCpuSeconds();
    const TMachineTicks machineBefore = MachineTicks();
    const TClock::time_point start = TClock::now();
    for (std::size_t i = 0; i < documents.size() * static_cast<std::size_t>(copies); ++i) {
        const std::string& document = documents[i % documents.size()];
        const std::string input = harness::CorpusFile(document);
        const std::string pdf = PdfOf(pool, document, static_cast<int>(i / documents.size()));
        pool.Pool->Submit(i, [input, name = document, pdf](TKestrovane& bridge, const office::TPoolAttempt&) {
            TFileStream source(input, TFileStream::TMode::OpenRead);
            bridge.LoadAsFile(source, name);
            TFileStream target(pdf, TFileStream::TMode::Create);
            bridge.ExportPDF(target);
        });
    }
    std::map<std::string, TClock::time_point> lastEnd;
    while (const std::optional<office::TPoolResult> result = pool.Pool->Next()) {
        pass.DocumentSeconds.push_back(result->Took.count());
        lastEnd[result->Server] = TClock::now();
        if (result->Failure) pass.Failed.insert(documents[result->Document % documents.size()]);
    }
    const TClock::time_point end = TClock::now();
    pass.Wall = std::chrono::duration<double>(end - start).count();
    const double capacity = pass.Wall * pool.Servers;
    for (const double took : pass.DocumentSeconds) pass.Converting += took / capacity;
    for (const auto& [server, at] : lastEnd) pass.IdleAtEnd += std::chrono::duration<double>(end - at).count() / capacity;
    pass.OfficeCpu = OfficeCpuSeconds(scratch) - officeBefore;
    pass.ClientCpu = OwnCpuSeconds() - clientBefore;
    const TMachineTicks machineAfter = MachineTicks();
    pass.Machine = {machineAfter.Busy - machineBefore.Busy, machineAfter.Total - machineBefore.Total};
    return pass;
}

struct TFigures {
    std::vector<double> PerSecond, PerDocument, PerOfficeSecond, OfficeShare, ClientShare, MachineShare, Converting, IdleAtEnd;
    double ClientCpu = 0, Wall = 0;
};

void Add(TFigures& figures, const TPass& pass, std::size_t documents) {
    figures.PerSecond.push_back(static_cast<double>(documents) / pass.Wall);
    figures.PerDocument.push_back(Median(pass.DocumentSeconds));
    figures.PerOfficeSecond.push_back(static_cast<double>(documents) / pass.OfficeCpu);
    figures.OfficeShare.push_back(100 * pass.OfficeCpu / pass.Wall);
    figures.ClientShare.push_back(100 * pass.ClientCpu / pass.Wall);
    figures.Converting.push_back(100 * pass.Converting);
    figures.IdleAtEnd.push_back(100 * pass.IdleAtEnd);
    figures.MachineShare.push_back(100.0 * static_cast<double>(pass.Machine.Busy) / static_cast<double>(pass.Machine.Total));
    figures.ClientCpu += pass.ClientCpu;
    figures.Wall += pass.Wall;
}

// The documents whose PDFs of another pool differ in pages from the first pool's, or are no PDFs.
std::vector<std::string> OtherPages(const std::vector<std::string>& documents, const TPoolUnderTest& one,
                                    const TPoolUnderTest& other, int copies) {
    std::vector<std::string> differ;
    for (const std::string& document : documents) {
        const int pages = harness::PdfPages(PdfOf(one, document, 0));
        for (int copy = 0; copy < copies; ++copy)
            if (const int got = harness::PdfPages(PdfOf(other, document, copy)); pages < 1 || got != pages) {
                differ.push_back(document + " (" + std::to_string(got) + " pages with " + std::to_string(other.Servers) +
                                 " servers, " + std::to_string(pages) + " with " + std::to_string(one.Servers) + ")");
                break;
            }
    }
    return differ;
}

void Report(const TOptions& options, std::size_t documents, const std::vector<std::string>& leftOut,
            const std::map<int, TFigures>& figures) {
    const double ratio = Median(figures.at(2).PerSecond) / Median(figures.at(1).PerSecond);
    std::string counts;
    for (const auto& [servers, f] : figures) counts += (counts.empty() ? "" : ", ") + std::to_string(servers);
    std::printf("Throughput: %zu documents a pass, %d round%s, pools of %s servers interleaved%s\n", documents,
                options.Rounds, options.Rounds == 1 ? "" : "s", counts.c_str(), options.Smoke ? " (smoke run)" : "");
    std::string left;
    for (const std::string& name : leftOut) left += (left.empty() ? "" : ", ") + name;
    std::printf("Left out: %s\n\n", left.empty() ? "none" : left.c_str());
    // Documents per CPU second of the office tell the pool's own cost from the processor time
    // that the machine gave the servers.
    std::printf("| servers | documents/s | vs 1 | efficiency | median per document | office CPU / wall "
                "| documents per office CPU s | servers converting | idle at the end | client CPU / wall | all cores busy |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [servers, f] : figures) {
        const double speedUp = Median(f.PerSecond) / Median(figures.at(1).PerSecond);
        std::printf("| %d | %.2f | %.2f | %.2f | %.3f s | %.0f %% | %.2f | %.0f %% | %.0f %% | %.1f %% | %.0f %% |\n",
                    servers, Median(f.PerSecond), speedUp, speedUp / servers, Median(f.PerDocument),
                    Median(f.OfficeShare), Median(f.PerOfficeSecond), Median(f.Converting), Median(f.IdleAtEnd),
                    Median(f.ClientShare), Median(f.MachineShare));
    }
    const auto& [most, largest] = *figures.rbegin();
    std::printf("\nClient with %d servers: %.3f s CPU over %.2f s (%.1f %%); peak resident memory of the benchmark "
                "process %.1f MB\n",
                most, largest.ClientCpu, largest.Wall, 100 * largest.ClientCpu / largest.Wall,
                static_cast<double>(OwnPeakKiB()) / 1024);
    std::printf("Goal: 2 servers at least %.1f times the throughput of 1: %.2f, %s\n", KRatioGoal, ratio,
                ratio >= KRatioGoal ? "met" : "NOT met");
}

}  // namespace

// 1, 2, 4, 8 and the cores less two (the client and the system need some), fewer on a small machine.
std::vector<int> CurveCounts() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::set<int> counts = {1, 2};
    for (const int servers : {4, 8, cores - 2})
        if (servers <= cores - 2) counts.insert(servers);
    return {counts.begin(), counts.end()};
}

int main(int argc, char** argv) {
    TOptions options;
    bool curve = false;
    try {
        std::vector<char*> rest;
        for (int i = 0; i < argc; ++i) {
            if (std::string_view(argv[i]) == "--curve") curve = true;
            else rest.push_back(argv[i]);
        }
        options = ParseOptions(static_cast<int>(rest.size()), rest.data(), 5);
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
        const std::vector<int> counts = curve && !options.Smoke ? CurveCounts() : std::vector<int>{1, 2};
        const int copies = curve && !options.Smoke ? KCurveCopies : 1;
        std::cerr << "Starting the pools and converting the corpus once on each" << std::endl;
        std::vector<TPoolUnderTest> pools;
        for (const int servers : counts) pools.push_back(MakePool(servers, scratch, cleanup));
        std::set<std::string> failed;
        for (TPoolUnderTest& pool : pools) failed.merge(RunPass(pool, documents, scratch, copies).Failed);
        // A document that the office refuses here is no throughput.
        leftOut.insert(leftOut.end(), failed.begin(), failed.end());
        std::erase_if(documents, [&](const std::string& name) { return failed.count(name) > 0; });
        if (documents.empty()) throw EKestrovane("no document of the corpus converts");

        std::map<int, TFigures> figures;
        for (int round = 1; round <= options.Rounds; ++round) {
            std::cerr << "Round " << round << " of " << options.Rounds << std::endl;
            for (std::size_t k = 0; k < pools.size(); ++k) {
                TPoolUnderTest& pool = pools[round % 2 ? k : pools.size() - 1 - k];
                const TPass pass = RunPass(pool, documents, scratch, copies);
                if (!pass.Failed.empty()) throw EKestrovane(*pass.Failed.begin() + " failed in a measured round");
                Add(figures[pool.Servers], pass, documents.size() * static_cast<std::size_t>(copies));
            }
        }
        Report(options, documents.size() * static_cast<std::size_t>(copies), leftOut, figures);
        // After the figures, which a difference does not make wrong.
        std::vector<std::string> differ;
        for (std::size_t k = 1; k < pools.size(); ++k)
            for (std::string& text : OtherPages(documents, pools[0], pools[k], copies)) differ.push_back(std::move(text));
        for (const std::string& text : differ) std::fprintf(stderr, "kestrovane_throughput: pages differ: %s\n", text.c_str());
        return differ.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_throughput: " << e.what() << '\n';
        return 1;
    }
}
