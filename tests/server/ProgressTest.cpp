// Progress as the real server reports it to the client's status indicator, and the bytes of
// the upload, while the tool's way of converting runs.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include <kestrovane/Export.h>
#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

using TPhase = TProgress::TPhase;
using TStep = TProgress::TStep;

// The corpus file loaded under its name and exported to PDF as the tool does it.
void Convert(TKestrovane& bridge, const std::string& file, const std::string& pdf) {
    TFileStream source(CorpusFile(file), TFileStream::TMode::OpenRead);
    bridge.LoadAsFile(source, file);
    TFileStream target(pdf, TFileStream::TMode::Create);
    bridge.ExportPDF(target);
}

std::vector<TProgress> OfPhase(const std::vector<TProgress>& reports, TPhase phase) {
    std::vector<TProgress> of;
    std::copy_if(reports.begin(), reports.end(), std::back_inserter(of),
                 [phase](const TProgress& report) { return report.Phase == phase; });
    return of;
}

TEST(Progress, AnExportReportsItsPagesInOrderAfterTheUploadAndTheLoad) {
    TKestrovane bridge(Office().Host(), Office().Port());
    std::vector<TProgress> reports;
    bridge.SetProgressCallback([&](const TProgress& progress) { reports.push_back(progress); });
    const std::string pdf = ScratchDirectory() + "/progress.pdf";
    Convert(bridge, "long-manual.docx", pdf);
    const int pages = PdfPages(pdf);
    ASSERT_GT(pages, 10);

    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(),
                               [](const TProgress& a, const TProgress& b) { return a.Phase < b.Phase; }));
    const std::vector<TProgress> uploaded = OfPhase(reports, TPhase::Uploading);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(CorpusFile("long-manual.docx")));
    ASSERT_GE(uploaded.size(), 2u);
    EXPECT_EQ(uploaded.front().Step, TStep::Started);
    EXPECT_EQ(uploaded.back().Step, TStep::Ended);
    EXPECT_EQ(uploaded.back().Value, size);
    EXPECT_EQ(uploaded.back().Range, size);
    EXPECT_FALSE(OfPhase(reports, TPhase::Loading).empty());

    const std::vector<TProgress> exported = OfPhase(reports, TPhase::Exporting);
    ASSERT_GE(exported.size(), 3u);
    EXPECT_EQ(exported.front().Step, TStep::Started);
    EXPECT_EQ(exported.back().Step, TStep::Ended);
    EXPECT_EQ(exported.front().Text, "Export as PDF");
    std::int64_t last = 0;
    for (const TProgress& report : exported) {
        EXPECT_EQ(report.Range, pages);
        EXPECT_GE(report.Value, last);
        EXPECT_LE(report.Value, report.Range);
        last = report.Value;
    }
    EXPECT_EQ(std::count_if(exported.begin(), exported.end(), [](const TProgress& r) { return r.Step != TStep::Advanced; }), 2);
}

// Loads of the older binary formats report nothing; the export still does.
TEST(Progress, FormatsWhoseLoadReportsNothingConvertAllTheSame) {
    for (const char* file : {"functions.xls", "word97.doc"}) {
        SCOPED_TRACE(file);
        TKestrovane bridge(Office().Host(), Office().Port());
        std::vector<TProgress> reports;
        bridge.SetProgressCallback([&](const TProgress& progress) { reports.push_back(progress); });
        const std::string pdf = ScratchDirectory() + "/quiet-load.pdf";
        Convert(bridge, file, pdf);
        EXPECT_GE(PdfPages(pdf), 1);
        EXPECT_TRUE(OfPhase(reports, TPhase::Loading).empty());
        const std::vector<TProgress> exported = OfPhase(reports, TPhase::Exporting);
        ASSERT_FALSE(exported.empty());
        EXPECT_EQ(exported.front().Range, PdfPages(pdf));
    }
}

class ECancelled : public std::runtime_error {
public:
    ECancelled() : std::runtime_error("cancelled by the caller") {}
};

// The callback raises at its first report of one phase: the server's call of that phase runs
// to its end, then the bridge raises that error; the callback hears nothing more during it;
// the bridge goes on as before with the next calls.
TEST(Progress, ACallbackThatThrowsFailsItsCallAndLeavesTheBridgeUsable) {
    for (const TPhase phase : {TPhase::Uploading, TPhase::Loading, TPhase::Exporting}) {
        SCOPED_TRACE(PhaseName(phase));
        TKestrovane bridge(Office().Host(), Office().Port());
        int heard = 0;
        bool cancel = true;
        bridge.SetProgressCallback([&](const TProgress& progress) {
            if (progress.Phase != phase || !cancel) return;
            ++heard;
            throw ECancelled();
        });
        const std::string pdf = ScratchDirectory() + "/cancelled.pdf";
        EXPECT_THROW(Convert(bridge, "tables.odt", pdf), ECancelled);
        EXPECT_EQ(heard, 1);
        if (phase == TPhase::Exporting) {
            // The server wrote the PDF into its own file, which is not fetched.
            EXPECT_EQ(std::filesystem::file_size(pdf), 0u);
        } else {
            TMemoryStream nothing;
            EXPECT_THROW(bridge.ExportPDFThroughClientStream(nothing), EKestrovane);  // "No document loaded"
        }
        cancel = false;
        Convert(bridge, "tables.odt", pdf);
        EXPECT_TRUE(PdfText(pdf).find("Second table") != std::string::npos);
        bridge.ReleaseAll();
    }
}

}  // namespace
