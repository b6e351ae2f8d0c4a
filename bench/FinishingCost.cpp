// kestrovane_finishing_cost: what finishing a PDF on the client costs next to its conversion,
// per document of the corpus on one warm server of the benchmark's own: AES-256 encryption, the
// document information with fast web view, a split into pages, and the merge of every PDF of the
// round against all their conversions together. Not a test: it measures and reports.
#include "Files.h"
#include "Options.h"
#include "Statistics.h"

#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/OfficeServer.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

using namespace kestrovane;
using namespace kestrovane::bench;

namespace {

constexpr const char* KUsage = "usage: kestrovane_finishing_cost [--rounds N] [--smoke] [--document FILE]...";
constexpr std::size_t KSmokeDocuments = 2;

double SecondsOf(const std::function<void()>& work) {
    const TClock::time_point start = TClock::now();
    work();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// The whole conversion on a fresh connection, the PDF into memory.
std::string Convert(const office::TOfficeServer& server, const std::string& document) {
    const std::unique_ptr<TKestrovane> bridge = Connect(server.Address(), std::chrono::seconds{120});
    TFileStream source(harness::CorpusFile(document), TFileStream::TMode::OpenRead);
    bridge->LoadAsFile(source, document);
    TMemoryStream pdf;
    bridge->ExportPDF(pdf);
    return std::string(pdf.Bytes().begin(), pdf.Bytes().end());
}

struct TStep {
    const char* Name;
    std::function<void(const std::string& pdf)> Work;
    std::vector<double> Ratios;  // to the document's conversion, per document and round
    std::vector<std::string> Documents;  // beside the ratios
};

// "34.9% (photo-lorem.docx)" for the largest ratio.
std::string Largest(const std::vector<double>& ratios, const std::vector<std::string>& documents) {
    const std::size_t at = std::max_element(ratios.begin(), ratios.end()) - ratios.begin();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * ratios[at]);
    return std::string(text) + " (" + documents[at] + ")";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv, 3);
        std::vector<std::string> leftOut;
        std::vector<std::string> documents = BenchDocuments(options.Documents, leftOut);
        if (options.Smoke && documents.size() > KSmokeDocuments) documents.resize(KSmokeDocuments);
        const int rounds = options.Smoke ? 1 : options.Rounds;
        TPdfFinish aes;
        aes.Protection.emplace();
        aes.Protection->OpenPassword = "open";
        aes.Protection->PermissionPassword = "owner";
        TPdfFinish information;
        information.Metadata.Title = "Title";
        information.Metadata.Author = "Author";
        information.Linearize = true;
        std::vector<TStep> steps = {
            {"AES-256", [&](const std::string& pdf) { FinishPdf(pdf, aes); }, {}, {}},
            {"metadata + linearize", [&](const std::string& pdf) { FinishPdf(pdf, information); }, {}, {}},
            {"split into pages",
             [](const std::string& pdf) { SplitPdf(pdf, SplitSpans("pages", PdfPageCount(pdf))); }, {}, {}},
        };
        std::vector<double> mergeRatios;
        office::TOfficeServer server(office::TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120});
        Convert(server, documents.front());  // a fresh profile makes the first documents slow
        for (int round = 0; round < rounds; ++round) {
            std::cerr << "round " << round + 1 << "/" << rounds << std::endl;
            std::vector<TPdfPart> parts;
            double conversions = 0;
            for (const std::string& document : documents) {
                std::string pdf;
                const double conversion = SecondsOf([&] { pdf = Convert(server, document); });
                conversions += conversion;
                for (TStep& step : steps) {
                    step.Ratios.push_back(SecondsOf([&] { step.Work(pdf); }) / conversion);
                    step.Documents.push_back(document);
                }
                parts.push_back({document, std::move(pdf)});
            }
            mergeRatios.push_back(SecondsOf([&] { MergePdfs(parts); }) / conversions);
        }
        std::printf("%d rounds, %zu documents, medians", rounds, documents.size());
        for (const std::string& document : leftOut) std::printf("; left out: %s", document.c_str());
        std::printf("\n");
        std::printf("| finishing | median of finishing / conversion | largest |\n|---|---:|---:|\n");
        for (const TStep& step : steps)
            std::printf("| %s | %.1f%% | %s |\n", step.Name, 100 * Median(step.Ratios),
                        Largest(step.Ratios, step.Documents).c_str());
        std::printf("| merge of all, against all conversions | %.1f%% | %.1f%% |\n", 100 * Median(mergeRatios),
                    100 * *std::max_element(mergeRatios.begin(), mergeRatios.end()));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_finishing_cost: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
}
