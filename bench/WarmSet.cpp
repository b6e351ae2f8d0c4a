// kestrovane_warm_set: a batch as its user sees it, the tool's whole process timed, rounds
// interleaved: `--jobs 1` and `--jobs 2` on the corpus doubled, with servers kept warm from an
// earlier run and with none (--keep-server 0). Then the start of one server from a fresh
// profile and from a prepared one, with its first document, which a fresh profile makes slow.
// The tool runs with runtime and cache folders of its own, out of the user's warm servers' way.
// Not a test: it measures and reports.
#include "Files.h"
#include "Options.h"
#include "Process.h"
#include "Statistics.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/OfficeServer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace kestrovane;
using namespace kestrovane::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* KUsage = "usage: kestrovane_warm_set [--rounds N] [--smoke] [--document FILE]...";
constexpr std::size_t KSmokeDocuments = 3;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Each document twice, under two names, as a batch of twice the corpus.
std::vector<std::string> DoubledCorpus(const std::vector<std::string>& documents, const std::string& folder) {
    fs::create_directories(folder);
    std::vector<std::string> inputs;
    for (const std::string& document : documents)
        for (const char* copy : {"first-", "second-"}) {
            inputs.push_back(folder + "/" + copy + document);
            fs::copy_file(harness::CorpusFile(document), inputs.back(), fs::copy_options::overwrite_existing);
        }
    return inputs;
}

struct TBatchRun {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<double> Seconds;
};

double RunBatch(const std::vector<std::string>& options, const std::vector<std::string>& inputs,
                const std::string& runtime, const std::string& cache, const std::string& outdir) {
    fs::remove_all(outdir);
    std::vector<std::string> command{"env", "XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache, KESTROVANE_TOOL,
                                     "convert", "-q", "--outdir", outdir};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), inputs.begin(), inputs.end());
    const TClock::time_point start = TClock::now();
    const harness::TProcessResult result = harness::RunProcess(command);
    const double seconds = SecondsSince(start);
    if (result.ExitCode != 0) throw EKestrovane("the tool failed: " + result.Errors);
    return seconds;
}

// The server's start until it accepts, and that with its first document.
std::pair<double, double> StartAndFirstDocument(bool prepared, const std::string& document, const std::string& outdir) {
    const TClock::time_point start = TClock::now();
    office::TOfficeServer server(office::TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120},
                                 {.PreparedProfile = prepared});
    const double accepting = SecondsSince(start);
    const std::unique_ptr<TKestrovane> bridge = Connect(server.Address(), std::chrono::seconds{120});
    TFileStream source(harness::CorpusFile(document), TFileStream::TMode::OpenRead);
    bridge->LoadAsFile(source, document);
    TFileStream pdf(outdir + "/first.pdf", TFileStream::TMode::Create);
    bridge->ExportPDF(pdf);
    return {accepting, SecondsSince(start)};
}

void PrintRatio(const char* what, double ratio, const char* goal) { std::printf("| %s | %.2f | %s |\n", what, ratio, goal); }

}  // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv, 3);
        std::vector<std::string> leftOut;
        std::vector<std::string> documents = BenchDocuments(options.Documents, leftOut);
        if (options.Smoke && documents.size() > KSmokeDocuments) documents.resize(KSmokeDocuments);
        const int rounds = options.Smoke ? 1 : options.Rounds;
        const std::string scratch = harness::ScratchDirectory() + "/warm-set";
        const std::string runtime = scratch + "/runtime", cache = scratch + "/cache", outdir = scratch + "/out";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        const std::vector<std::string> inputs = DoubledCorpus(documents, scratch + "/inputs");

        std::vector<TBatchRun> batches = {{"--jobs 1, warm", {"--jobs", "1"}, {}},
                                          {"--jobs 2, warm", {"--jobs", "2"}, {}},
                                          {"--jobs 1, cold", {"--jobs", "1", "--keep-server", "0"}, {}},
                                          {"--jobs 2, cold", {"--jobs", "2", "--keep-server", "0"}, {}}};
        std::cerr << "warming two servers" << std::endl;
        RunBatch({"--jobs", "2"}, inputs, runtime, cache, outdir);
        for (int round = 0; round < rounds; ++round)
            for (TBatchRun& batch : batches) {
                std::cerr << "round " << round + 1 << "/" << rounds << ", " << batch.Name << std::endl;
                batch.Seconds.push_back(RunBatch(batch.Options, inputs, runtime, cache, outdir));
            }
        harness::RunProcess({"env", "XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache, KESTROVANE_TOOL, "server", "stop"});

        // The prepared profile is the one that the tool's servers made in the cache folder above.
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        std::vector<double> fresh[2], prepared[2];
        for (int round = 0; round < rounds; ++round)
            for (const bool fromPrepared : {false, true}) {
                std::cerr << "round " << round + 1 << "/" << rounds << ", a server from a "
                          << (fromPrepared ? "prepared" : "fresh") << " profile" << std::endl;
                const auto [accepting, withFirst] = StartAndFirstDocument(fromPrepared, documents.front(), scratch);
                (fromPrepared ? prepared : fresh)[0].push_back(accepting);
                (fromPrepared ? prepared : fresh)[1].push_back(withFirst);
            }

        std::printf("%d rounds, %zu documents (the corpus doubled), medians of the whole process\n", rounds, inputs.size());
        std::printf("| batch | seconds | documents per second |\n|---|---:|---:|\n");
        for (const TBatchRun& batch : batches)
            std::printf("| %s | %.2f | %.2f |\n", batch.Name, Median(batch.Seconds), inputs.size() / Median(batch.Seconds));
        std::printf("\n| ratio | value | goal |\n|---|---:|---|\n");
        PrintRatio("--jobs 1 / --jobs 2, warm", Median(batches[0].Seconds) / Median(batches[1].Seconds), ">= 1.6");
        PrintRatio("--jobs 2 / --jobs 1, cold", Median(batches[3].Seconds) / Median(batches[2].Seconds), "<= 1.0");
        std::printf("\n| server start | fresh profile | prepared profile | prepared / fresh |\n|---|---:|---:|---:|\n");
        for (const int part : {0, 1})
            std::printf("| %s | %.2f s | %.2f s | %.2f |\n", part == 0 ? "until it accepts" : "with its first document",
                        Median(fresh[part]), Median(prepared[part]), Median(prepared[part]) / Median(fresh[part]));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_warm_set: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
}
