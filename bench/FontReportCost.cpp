// kestrovane_font_report_cost: what the report of the fonts the office did not have costs next
// to a conversion, per document of the corpus on one warm server of the benchmark's own: each
// document converted with the report and without it, side by side, in alternating order. Not a
// test: it measures and reports.
#include "Files.h"
#include "Options.h"
#include "Statistics.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/OfficeServer.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

using namespace kestrovane;
using namespace kestrovane::bench;

namespace {

constexpr const char* KUsage = "usage: kestrovane_font_report_cost [--rounds N] [--smoke] [--document FILE]...";
constexpr std::size_t KSmokeDocuments = 2;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

struct TTimes {
    double Conversion = 0;  // connection, load, export and close
    double Report = 0;      // the report's own calls
};

// The whole conversion on a fresh connection, the PDF into memory, with the report or without.
TTimes Convert(const office::TOfficeServer& server, const std::string& document, bool report) {
    const TClock::time_point start = TClock::now();
    const std::unique_ptr<TKestrovane> bridge = Connect(server.Address(), std::chrono::seconds{120});
    TFileStream source(harness::CorpusFile(document), TFileStream::TMode::OpenRead);
    bridge->LoadAsFile(source, document);
    TTimes times;
    if (report) {
        const TClock::time_point calls = TClock::now();
        bridge->StartFontReport();
        times.Report += Since(calls);
    }
    TMemoryStream pdf;
    bridge->ExportPDF(pdf);
    if (report) {
        const TClock::time_point calls = TClock::now();
        if (!bridge->FontReport().Known) throw std::runtime_error("the office kept no font log for " + document);
        times.Report += Since(calls);
    }
    bridge->CloseDocument();
    times.Conversion = Since(start);
    return times;
}

std::string Percent(double ratio) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * ratio);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv, 3);
        std::vector<std::string> leftOut;
        std::vector<std::string> documents = BenchDocuments(options.Documents, leftOut);
        if (options.Smoke && documents.size() > KSmokeDocuments) documents.resize(KSmokeDocuments);
        const int rounds = options.Smoke ? 1 : options.Rounds;
        office::TOfficeServer server(office::TOfficeServer::TListen::PrivatePipe, std::chrono::seconds{120});
        Convert(server, documents.front(), true);  // a fresh profile makes the first documents slow
        std::vector<double> calls;       // the report's calls / the conversion with them
        std::vector<double> differences;  // (with - without) / without
        std::vector<std::string> names;
        double with = 0;
        double without = 0;
        for (int round = 0; round < rounds; ++round) {
            std::cerr << "round " << round + 1 << "/" << rounds << std::endl;
            for (std::size_t i = 0; i < documents.size(); ++i) {
                // Which goes first alternates, so that neither has the warmer server.
                const bool reportFirst = (round + i) % 2 == 0;
                const TTimes first = Convert(server, documents[i], reportFirst);
                const TTimes second = Convert(server, documents[i], !reportFirst);
                const TTimes& reported = reportFirst ? first : second;
                const TTimes& plain = reportFirst ? second : first;
                calls.push_back(reported.Report / reported.Conversion);
                differences.push_back((reported.Conversion - plain.Conversion) / plain.Conversion);
                names.push_back(documents[i]);
                with += reported.Conversion;
                without += plain.Conversion;
            }
        }
        const std::size_t largest = std::max_element(calls.begin(), calls.end()) - calls.begin();
        std::printf("%d rounds, %zu documents", rounds, documents.size());
        for (const std::string& document : leftOut) std::printf("; left out: %s", document.c_str());
        std::printf("\n| measure | value |\n|---|---:|\n");
        std::printf("| the report's calls / the conversion, median | %s |\n", Percent(Median(calls)).c_str());
        std::printf("| the same, largest | %s (%s) |\n", Percent(calls[largest]).c_str(), names[largest].c_str());
        std::printf("| with / without the report, all conversions | %s |\n", Percent(with / without - 1).c_str());
        std::printf("| with / without, median per document | %s |\n", Percent(Median(differences)).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrovane_font_report_cost: " << e.what() << '\n' << KUsage << '\n';
        return 2;
    }
}
