#include "Report.h"

#include "Statistics.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>

namespace kestrovane::bench {

namespace {

constexpr double KToolTimeGoal = 1.2;  // times the server-direct time
// The load under the document's name, against the server opening the file itself.
constexpr double KNamedMedianGoal = 1.05;
constexpr double KNamedLargestGoal = 1.5;
constexpr double KCpuShareGoal = 5;  // percent of wall time
constexpr double KProgressCostGoal = 1.02;  // with progress against without, both by name
constexpr double KMemoryGoalMB = 32;
// Resident sets move by a few pages from run to run; more than this is growth.
constexpr double KGrowthToleranceMB = 1;
constexpr int KNameWidth = 30;

double Seconds(const TConversion& run) { return run.Wall.count(); }
double CpuSeconds(const TConversion& run) { return run.ClientCpu.count(); }
double CpuPercent(const TConversion& run) { return 100 * run.ClientCpu / run.Wall; }
double Requests(const TConversion& run) { return static_cast<double>(run.LoadRequests); }

// The median of one figure over the rounds.
double MedianOver(const TDocumentRuns& document, TRoute route, double (*figure)(const TConversion&)) {
    std::vector<double> values;
    for (const TConversion& run : document.Runs[Index(route)]) values.push_back(figure(run));
    return Median(values);
}

struct TColumn {
    const char* Header;
    int Width;
    int Precision;
    std::function<double(const TDocumentRuns&)> Value;
};

TColumn TimeOf(const char* header, TRoute route) {
    return {header, 8, 3, [route](const TDocumentRuns& d) { return MedianOver(d, route, Seconds); }};
}

TColumn RatioToServerDirect(const char* header, TRoute route) {
    return {header, 7, 2, [route](const TDocumentRuns& d) {
                return MedianOver(d, route, Seconds) / MedianOver(d, TRoute::ServerDirect, Seconds);
            }};
}

TColumn RequestsOf(const char* header, TRoute route) {
    return {header, 8, 0, [route](const TDocumentRuns& d) { return MedianOver(d, route, Requests); }};
}

TColumn CpuShareOf(const char* header, TRoute route) {
    return {header, 7, 1, [route](const TDocumentRuns& d) { return MedianOver(d, route, CpuPercent); }};
}

enum TColumnIndex {
    colA, colB, colC, colD, colBA, colCA, colDA, colBRequests, colCRequests, colCCpu, colDCpu, colE, colEA, colF, colFE,
    colFRequests
};

// In the order of TColumnIndex.
const std::vector<TColumn>& Columns() {
    static const std::vector<TColumn> columns = {
        TimeOf("A s", TRoute::ServerDirect),
        TimeOf("B s", TRoute::ClientStream),
        TimeOf("C s", TRoute::Upload),
        TimeOf("D s", TRoute::CommandLine),
        RatioToServerDirect("B/A", TRoute::ClientStream),
        RatioToServerDirect("C/A", TRoute::Upload),
        RatioToServerDirect("D/A", TRoute::CommandLine),
        RequestsOf("B req", TRoute::ClientStream),
        RequestsOf("C req", TRoute::Upload),
        CpuShareOf("C cpu%", TRoute::Upload),
        CpuShareOf("D cpu%", TRoute::CommandLine),
        TimeOf("E s", TRoute::Named),
        RatioToServerDirect("E/A", TRoute::Named),
        TimeOf("F s", TRoute::NamedProgress),
        {"F/E", 7, 3, [](const TDocumentRuns& d) {
             return MedianOver(d, TRoute::NamedProgress, Seconds) / MedianOver(d, TRoute::Named, Seconds);
         }},
        RequestsOf("F req", TRoute::NamedProgress),
    };
    return columns;
}

using TTable = std::vector<std::vector<double>>;  // by document, by column

TTable Figures(const std::vector<TDocumentRuns>& documents) {
    TTable table;
    for (const TDocumentRuns& document : documents) {
        std::vector<double> row;
        for (const TColumn& column : Columns()) row.push_back(column.Value(document));
        table.push_back(row);
    }
    return table;
}

std::vector<double> Column(const TTable& table, std::size_t column) {
    std::vector<double> values;
    for (const std::vector<double>& row : table) values.push_back(row[column]);
    return values;
}

double Largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void PrintRow(const std::string& name, const std::vector<double>& row) {
    std::printf("%-*s", KNameWidth, name.c_str());
    for (std::size_t i = 0; i < row.size(); ++i)
        std::printf(" %*.*f", Columns()[i].Width, Columns()[i].Precision, row[i]);
    std::printf("\n");
}

void PrintLegend(const TResults& results) {
    std::printf("Kestrovane benchmark: %d round%s, %zu document%s of the corpus, routes interleaved A B C D E F on one "
                "office server\n",
                results.Rounds, results.Rounds == 1 ? "" : "s", results.Documents.size(),
                results.Documents.size() == 1 ? "" : "s");
    if (results.Smoke) std::printf("Smoke run: one round on one document, to keep the benchmark working; no figures\n");
    for (const std::string& file : results.LeftOut)
        std::printf("Left out: %s (random bytes laid out as text: 10+ s of garbage pages per conversion)\n",
                    file.c_str());
    std::printf("\nEach route is a whole conversion on a fresh connection (connect, load, export, close):\n"
                "  A  server-direct: the server opens the file and writes the PDF itself\n"
                "  B  client-served stream: the server reads the document through the client's stream\n"
                "  C  fast path: the client uploads the bytes, the server reads its own copy\n"
                "  D  the tool end to end: kestrovane convert --host --port -q -o, one process per document\n"
                "  E  by name: the upload written by the server into a file of the document's name, opened\n"
                "     as the server opens a file it is given (the tool's way since it loads by name)\n"
                "  F  E with a progress callback: the upload's bytes, and the server's reports to the client's\n"
                "     status indicator during the load and the export\n"
                "Columns: median seconds per route; ratios of those medians; server requests to the client's\n"
                "objects during the load; the client's CPU time in percent of wall time (C: this process,\n"
                "D: the tool's own).\n\n");
}

void PrintTable(const TResults& results, const TTable& table, const std::vector<double>& medians) {
    std::printf("%-*s", KNameWidth, "document");
    for (const TColumn& column : Columns()) std::printf(" %*s", column.Width, column.Header);
    std::printf("\n");
    for (std::size_t i = 0; i < table.size(); ++i) PrintRow(results.Documents[i].File, table[i]);
    PrintRow("median of the documents", medians);

    for (const TDocumentRuns& document : results.Documents) {
        const auto& pages = document.Pages;
        if (std::all_of(pages.begin(), pages.end(), [&](int count) { return count == pages.front(); })) continue;
        std::printf("Pages differ by route for %s: A %d, B %d, C %d, D %d, E %d, F %d (without the file's name the "
                    "server may pick another import filter)\n",
                    document.File.c_str(), pages[0], pages[1], pages[2], pages[3], pages[4], pages[5]);
    }
}

// Where the tool's time and CPU time go, as medians over the documents.
void PrintSplit(const TResults& results, const TTable& table) {
    std::vector<double> upload, process, cpuC, cpuD;
    for (std::size_t i = 0; i < table.size(); ++i) {
        upload.push_back(table[i][colC] - table[i][colA]);
        process.push_back(table[i][colD] - table[i][colC]);
        cpuC.push_back(MedianOver(results.Documents[i], TRoute::Upload, CpuSeconds));
        cpuD.push_back(MedianOver(results.Documents[i], TRoute::CommandLine, CpuSeconds));
    }
    const TIdleTool& idle = results.IdleTool;
    std::printf("\nWhere the tool's time goes (medians over the documents): server-direct A %.3f s; the upload\n"
                "and the load from the uploaded copy, C - A %+.3f s; the tool's process, D - C %+.3f s.\n",
                Median(Column(table, colA)), Median(upload), Median(process));
    std::printf("Client CPU time per conversion: C %.1f ms in this process; D %.1f ms in the tool, whose process\n"
                "alone (kestrovane --version) takes %.1f ms CPU and %.1f ms wall.\n",
                1e3 * Median(cpuC), 1e3 * Median(cpuD), 1e3 * idle.Cpu.count(), 1e3 * idle.Wall.count());
}

double MegaBytes(double bytes) { return bytes / 1e6; }
double KiBToMB(long kib) { return MegaBytes(static_cast<double>(kib) * 1024); }

void PrintMemory(const TResults& results) {
    std::printf("\nPeak memory of the tool (largest resident set, through a small launcher process) converting\n"
                "an OpenDocument text padded with a stored entry of random bytes that the document does not use\n");
    std::printf("%-*s %10s %10s %10s\n", KNameWidth, "run", "input MB", "peak MB", "seconds");
    std::printf("%-*s %10s %10.1f %10.3f\n", KNameWidth, "--version, no conversion", "-",
                KiBToMB(results.IdleTool.PeakKiB), results.IdleTool.Wall.count());
    for (const TMemoryRun& run : results.Memory)
        std::printf("%-*s %10.1f %10.1f %10.3f\n", KNameWidth, run.Stream ? "--stream" : "upload (default)",
                    MegaBytes(static_cast<double>(run.InputBytes)), KiBToMB(run.PeakKiB), run.Wall.count());
}

const char* Verdict(bool met) { return met ? "met    " : "MISSED "; }

void PrintCpuGoal(const char* who, const std::vector<double>& shares) {
    const double median = Median(shares);
    std::printf("  %s client CPU < %.0f%% of wall time, %s: median %.1f%%, largest %.1f%%\n",
                Verdict(median < KCpuShareGoal), KCpuShareGoal, who, median, Largest(shares));
}

void PrintGoals(const TResults& results, const TTable& table, const std::vector<double>& medians) {
    std::printf("\nGoals (medians over the documents)\n");
    std::printf("  %s tool time <= %.1f x server-direct: median D/A %.2f (median seconds D %.3f, A %.3f)\n",
                Verdict(medians[colDA] <= KToolTimeGoal), KToolTimeGoal, medians[colDA], medians[colD], medians[colA]);
    std::printf("  %s by name <= %.2f x server-direct: median E/A %.2f\n", Verdict(medians[colEA] <= KNamedMedianGoal),
                KNamedMedianGoal, medians[colEA]);
    const std::vector<double> named = Column(table, colEA);
    const std::size_t slowest = static_cast<std::size_t>(std::max_element(named.begin(), named.end()) - named.begin());
    std::printf("  %s by name <= %.1f x server-direct for every document: largest E/A %.2f (%s)\n",
                Verdict(named[slowest] <= KNamedLargestGoal), KNamedLargestGoal, named[slowest],
                results.Documents[slowest].File.c_str());
    const std::vector<double> progress = Column(table, colFE);
    const std::size_t costliest =
        static_cast<std::size_t>(std::max_element(progress.begin(), progress.end()) - progress.begin());
    const auto total = [&](std::size_t column) {
        const std::vector<double> seconds = Column(table, column);
        return std::accumulate(seconds.begin(), seconds.end(), 0.0);
    };
    std::printf("  %s progress costs <= %.0f%%: median F/E %.3f, all documents' seconds together %.3f (largest %.3f, "
                "%s)\n",
                Verdict(medians[colFE] <= KProgressCostGoal), 100 * (KProgressCostGoal - 1), medians[colFE],
                total(colF) / total(colE), progress[costliest], results.Documents[costliest].File.c_str());
    PrintCpuGoal("library (C)", Column(table, colCCpu));
    PrintCpuGoal("tool (D)", Column(table, colDCpu));

    // The smallest and the largest input, each by upload and by --stream.
    const std::vector<TMemoryRun>& memory = results.Memory;
    const TMemoryRun &smallUpload = memory[0], &smallStream = memory[1];
    const TMemoryRun &largeUpload = memory[memory.size() - 2], &largeStream = memory.back();
    const double largest = std::max(KiBToMB(largeUpload.PeakKiB), KiBToMB(largeStream.PeakKiB));
    const double growth = std::max(KiBToMB(largeUpload.PeakKiB) - KiBToMB(smallUpload.PeakKiB),
                                   KiBToMB(largeStream.PeakKiB) - KiBToMB(smallStream.PeakKiB));
    std::printf("  %s tool peak memory < %.0f MB at %.1f MB input: %.1f MB upload, %.1f MB --stream\n",
                Verdict(largest < KMemoryGoalMB), KMemoryGoalMB, MegaBytes(static_cast<double>(largeUpload.InputBytes)),
                KiBToMB(largeUpload.PeakKiB), KiBToMB(largeStream.PeakKiB));
    std::printf("  %s not growing with the input, from %.1f MB to %.1f MB: upload %.1f -> %.1f MB, --stream %.1f -> "
                "%.1f MB\n",
                Verdict(growth <= KGrowthToleranceMB), MegaBytes(static_cast<double>(smallUpload.InputBytes)),
                MegaBytes(static_cast<double>(largeUpload.InputBytes)), KiBToMB(smallUpload.PeakKiB),
                KiBToMB(largeUpload.PeakKiB), KiBToMB(smallStream.PeakKiB), KiBToMB(largeStream.PeakKiB));
}

}  // namespace

void PrintReport(const TResults& results) {
    const TTable table = Figures(results.Documents);
    std::vector<double> medians;
    for (std::size_t column = 0; column < Columns().size(); ++column) medians.push_back(Median(Column(table, column)));
    PrintLegend(results);
    PrintTable(results, table, medians);
    PrintSplit(results, table);
    PrintMemory(results);
    PrintGoals(results, table, medians);
}

}  // namespace kestrovane::bench
