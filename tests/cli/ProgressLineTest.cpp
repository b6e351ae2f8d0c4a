// The tool's display of its documents, fed with events as the batch feeds it: what a script
// sees, what stays on a terminal, and lines whole while documents report from several threads.
#include "ProgressLine.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

using namespace kestrovane;
using namespace kestrovane::cli;
using namespace kestrovane::test;

namespace {

using TPhase = TProgress::TPhase;
using TStep = TProgress::TStep;

// Two documents one after the other, the second failing, then one skipped.
std::string Batch(bool live, bool quiet) {
    std::ostringstream out;
    TProgressLine display(out, quiet);
    display.Begin(3, live);
    display.Started(0, "in/a.docx");
    // Without a live line no progress is asked of the server at all.
    const TProgressCallback report = display.CallbackFor(0);
    EXPECT_EQ(static_cast<bool>(report), live && !quiet);
    if (report) report({TPhase::Exporting, TStep::Advanced, "Export as PDF", 2, 4});
    display.Finished(0, "in/a.docx", "a.pdf");
    display.Started(1, "in/b.docx");
    display.Failed(1, "in/b.docx", "not a document the office can read");
    display.Skipped("in/c.docx", "c.pdf");
    display.Summary();
    return out.str();
}

TEST(ProgressLine, ScriptsSeeOnlyFailuresAndSkipsAsBefore) {
    EXPECT_EQ(Batch(false, false), "in/b.docx: not a document the office can read\nin/c.docx: skipped, c.pdf exists\n");
    EXPECT_EQ(Batch(false, true), "in/b.docx: not a document the office can read\n");
    EXPECT_EQ(Batch(true, true), "in/b.docx: not a document the office can read\n");
}

TEST(ProgressLine, ATerminalKeepsEachResultAndTheSummary) {
    const std::string shown = Batch(true, false);
    EXPECT_TRUE(Contains(shown, "\r[1/3] a.docx exporting [##########          ] 50%\x1b[K")) << shown;
    const std::vector<std::string> screen = Screen(shown);
    ASSERT_EQ(screen.size(), 4u) << shown;
    EXPECT_TRUE(std::regex_match(screen[0], std::regex(R"(\[1/3\] in/a\.docx -> a\.pdf [0-9]+\.[0-9]{2} s)"))) << screen[0];
    EXPECT_EQ(screen[1], "[2/3] in/b.docx failed: not a document the office can read");
    EXPECT_EQ(screen[2], "in/c.docx: skipped, c.pdf exists");
    EXPECT_TRUE(std::regex_match(screen[3], std::regex(R"(1 converted, 1 failed, 1 skipped in [0-9]+\.[0-9]{2} s)"))) << screen[3];
}

TEST(ProgressLine, TheLiveLineShowsEveryDocumentInFlightWithinTheWidth) {
    struct TCase {
        std::size_t Width;
        std::string Line;
    };
    const TCase cases[] = {
        {0, "[1/2] a.docx loading 40% | [2/2] b.pptx uploading"},
        {20, "[1/2] a.docx loadin"},
        {0, "[1/2] a.docx loading 40% | [2/2] b.pptx exporting 100%"},
    };
    for (const TCase& c : cases) {
        std::ostringstream out;
        TProgressLine display(out, false, c.Width);
        display.Begin(2, true);
        display.Started(0, "a.docx");
        display.Started(1, "b.pptx");
        display.CallbackFor(0)({TPhase::Loading, TStep::Advanced, "Loading document...", 2, 5});
        // A range the server leaves out, or a finished export whose last value is its last page's start.
        display.CallbackFor(1)({TPhase::Uploading, TStep::Started, "", 0, 0});
        if (c.Line.ends_with("100%")) display.CallbackFor(1)({TPhase::Exporting, TStep::Ended, "Export as PDF", 2, 3});
        EXPECT_EQ(Screen(out.str()), std::vector<std::string>{c.Line});
    }
}

TEST(ProgressLine, DocumentsReportingFromSeveralThreadsKeepTheirLinesWhole) {
    std::ostringstream out;
    TProgressLine display(out, false, 0);
    constexpr std::size_t KDocuments = 4;
    display.Begin(KDocuments, true);
    std::vector<std::thread> workers;
    for (std::size_t index = 0; index < KDocuments; ++index)
        workers.emplace_back([&display, index] {
            const std::string name = "doc" + std::to_string(index) + ".odt";
            display.Started(index, name);
            const TProgressCallback report = display.CallbackFor(index);
            for (int value = 0; value <= 200; ++value) report({TPhase::Loading, TStep::Advanced, "", value, 200});
            display.Finished(index, name, "doc" + std::to_string(index) + ".pdf");
        });
    for (std::thread& worker : workers) worker.join();
    display.Summary();
    const std::vector<std::string> screen = Screen(out.str());
    ASSERT_EQ(screen.size(), KDocuments + 1) << out.str();
    for (std::size_t i = 0; i < KDocuments; ++i)
        EXPECT_TRUE(std::regex_match(screen[i], std::regex(R"(\[[1-4]/4\] doc([0-3])\.odt -> doc\1\.pdf [0-9.]+ s)"))) << screen[i];
    EXPECT_TRUE(std::regex_match(screen.back(), std::regex(R"(4 converted in [0-9.]+ s)"))) << screen.back();
}

}  // namespace
