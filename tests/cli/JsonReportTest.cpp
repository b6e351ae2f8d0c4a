// --json: standard output holds nothing but one JSON object per document and one for the run,
// read here by a JSON parser, for a batch with a conversion, a failure, a skip and a retry.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "Tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sstream>

using namespace kestrovane::test;
using namespace kestrovane::harness;
using nlohmann::json;

namespace {

TEST(JsonReport, EachDocumentAndTheRunAsObjectsOnStandardOutput) {
    const std::string outdir = FreshDirectory();
    WriteFile(outdir + "/colors.pdf", "an older PDF");
    const std::string converted = CorpusFile("tables.docx");
    const std::string unreadable = CorpusFile("truncated.docx");
    const std::string skipped = CorpusFile("colors.rtf");
    // Read as text for longer than the limit: the server, not the tool's, goes on with it, so it
    // is not run on it again.
    const std::string stalling = CorpusFile("random-bytes.docx");
    const TProcessResult result = RunTool(WithServer(
        {"convert", "--json", "--no-clobber", "--timeout", "3", "--outdir", outdir, converted, unreadable, skipped, stalling}));
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;

    std::map<std::string, json> documents;
    std::vector<json> objects;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(json::parse(line));
        EXPECT_EQ(objects.back().at("schema"), 1) << line;
        if (objects.back().at("type") == "document") documents[objects.back().at("input")] = objects.back();
    }
    ASSERT_EQ(objects.size(), 5u) << result.Output;
    EXPECT_EQ(objects.back().at("type"), "summary");
    EXPECT_EQ(objects.back().at("documents"), 4);
    EXPECT_EQ(objects.back().at("converted"), 1);
    EXPECT_EQ(objects.back().at("failed"), 2);
    EXPECT_EQ(objects.back().at("skipped"), 1);

    const json& done = documents.at(converted);
    const std::string pdf = outdir + "/tables.pdf";
    EXPECT_EQ(done.at("status"), "converted");
    EXPECT_EQ(done.at("outputs"), json::array({pdf}));
    EXPECT_EQ(done.at("pages"), PdfPages(pdf));
    EXPECT_EQ(done.at("bytes"), std::filesystem::file_size(pdf));
    for (const char* step : {"open", "connect", "load", "export", "write", "total"})
        EXPECT_GE(done.at("seconds").at(step).get<double>(), 0.0) << step;
    EXPECT_EQ(done.at("server"), Office().Host() + ":" + std::to_string(Office().Port()));
    EXPECT_EQ(done.at("attempts"), 1);
    EXPECT_TRUE(done.at("error").is_null());

    const json& failed = documents.at(unreadable);
    EXPECT_EQ(failed.at("status"), "failed");
    EXPECT_EQ(failed.at("attempts"), 1);
    EXPECT_EQ(failed.at("error").at("code"), "unreadable-document");
    EXPECT_EQ(failed.at("error").at("message"), "not a document the office can read");
    EXPECT_TRUE(failed.at("pages").is_null());
    EXPECT_EQ(failed.at("outputs"), json::array());

    const json& skip = documents.at(skipped);
    EXPECT_EQ(skip.at("status"), "skipped");
    EXPECT_EQ(skip.at("outputs"), json::array({outdir + "/colors.pdf"}));
    EXPECT_EQ(ReadFile(outdir + "/colors.pdf"), "an older PDF");

    const json& stalled = documents.at(stalling);
    EXPECT_EQ(stalled.at("status"), "failed");
    EXPECT_EQ(stalled.at("attempts"), 1);
    EXPECT_EQ(stalled.at("error").at("code"), "timeout");
    EXPECT_EQ(stalled.at("error").at("message").get<std::string>().rfind("Timeout after 3 s (the server at", 0), 0u);
}

// The outputs are the files written: every part of a split, every page image.
TEST(JsonReport, OutputsAreTheFilesWritten) {
    const std::string slides = CorpusFile("three-slides.pptx");
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"--split", "pages"}, {"three-slides-1.pdf", "three-slides-2.pdf", "three-slides-3.pdf"}},
        {{"--to", "png", "--dpi", "20"}, {"three-slides-1.png", "three-slides-2.png", "three-slides-3.png"}},
    };
    for (const auto& [options, names] : cases) {
        SCOPED_TRACE(names.front());
        const std::string outdir = FreshDirectory();
        std::vector<std::string> arguments{"convert", "--json", "--outdir", outdir, slides};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const TProcessResult result = RunTool(WithServer(arguments));
        ASSERT_EQ(result.ExitCode, 0) << result.Errors;
        const json document = json::parse(result.Output.substr(0, result.Output.find('\n')));
        json expected = json::array();
        for (const std::string& name : names) expected.push_back(outdir + "/" + name);
        EXPECT_EQ(document.at("outputs"), expected);
        EXPECT_EQ(FilesIn(outdir), names);
    }
}

}  // namespace
