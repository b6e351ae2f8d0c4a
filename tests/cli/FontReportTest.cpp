// The tool's word on the fonts the office did not have: a warning per document with fonts missing
// on standard error (none with -q), the --verbose line, --json's "fonts", and
// --fail-on-missing-fonts.
#include "Files.h"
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

// RTF documents written here: one in Calibri, one in a font nobody has, one in fonts the server has.
struct TFixtures {
    std::string Directory = FreshDirectory();
    std::string Calibri = Directory + "/calibri.rtf";
    std::string Nobodys = Directory + "/nobodys.rtf";
    std::string Present = Directory + "/present.rtf";

    TFixtures() {
        const auto rtf = [](const std::string& font) {
            return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil " + font + ";}}\\f0\\fs24 A line of text in " + font + ".\\par}";
        };
        WriteFile(Calibri, rtf("Calibri"));
        WriteFile(Nobodys, rtf("Zorblax Unobtainium"));
        WriteFile(Present, rtf("Liberation Serif"));
    }
};

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (Contains(line, part)) lines.push_back(line);
    return lines;
}

TEST(ToolFonts, WarnsOncePerDocumentAndTellsThemInJson) {
    const TFixtures files;
    const TProcessResult result = RunTool(WithServer(
        {"convert", "--json", "--outdir", files.Directory, files.Calibri, files.Nobodys, files.Present}));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    // A metric-compatible substitute lays the text out as its font would: no warning for it.
    EXPECT_EQ(LinesWith(result.Errors, "warning:"),
              (std::vector<std::string>{
                  "kestrovane: warning: " + files.Nobodys + ": fonts missing: Zorblax Unobtainium -> DejaVu Sans"}))
        << result.Errors;

    std::map<std::string, json> fonts;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);)
        if (const json object = json::parse(line); object.at("type") == "document") fonts[object.at("input")] = object.at("fonts");
    const json nothing = json::array();
    EXPECT_EQ(fonts.at(files.Calibri),
              (json{{"missing", nothing}, {"substituted", {{{"font", "Calibri"}, {"substitutes", {"Carlito"}}}}}}));
    EXPECT_EQ(fonts.at(files.Nobodys),
              (json{{"missing", {{{"font", "Zorblax Unobtainium"}, {"substitutes", {"DejaVu Sans"}}}}}, {"substituted", nothing}}));
    EXPECT_EQ(fonts.at(files.Present), (json{{"missing", nothing}, {"substituted", nothing}}));
}

TEST(ToolFonts, QuietSaysNothingAndVerboseTellsEveryDocument) {
    const TFixtures files;
    const TProcessResult quiet = RunTool(WithServer({"convert", "-q", "--outdir", files.Directory, files.Nobodys}));
    EXPECT_EQ(quiet.ExitCode, 0) << quiet.Errors;
    EXPECT_EQ(quiet.Errors, "");

    const TProcessResult verbose =
        RunTool(WithServer({"convert", "--verbose", "--outdir", files.Directory, files.Calibri, files.Present}));
    EXPECT_EQ(verbose.ExitCode, 0) << verbose.Errors;
    EXPECT_EQ(LinesWith(verbose.Errors, "; fonts: Calibri -> Carlito (metric-compatible)").size(), 1u) << verbose.Errors;
    EXPECT_EQ(LinesWith(verbose.Errors, "; fonts: none missing").size(), 1u) << verbose.Errors;
}

// A metric-compatible substitute lays the document out as its font would: no refusal for it.
TEST(ToolFonts, FailOnMissingFontsRefusesOnlyFontsWithoutAMetricTwin) {
    const TFixtures files;
    const TProcessResult result = RunTool(WithServer(
        {"convert", "--json", "--fail-on-missing-fonts", "--outdir", files.Directory, files.Calibri, files.Nobodys}));
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;
    EXPECT_TRUE(Contains(result.Errors, files.Nobodys + ": fonts missing: Zorblax Unobtainium -> DejaVu Sans\n"))
        << result.Errors;
    std::map<std::string, json> documents;
    std::istringstream lines(result.Output);
    for (std::string line; std::getline(lines, line);)
        if (const json object = json::parse(line); object.at("type") == "document") documents[object.at("input")] = object;
    EXPECT_EQ(documents.at(files.Calibri).at("status"), "converted");
    EXPECT_EQ(documents.at(files.Nobodys).at("status"), "failed");
    EXPECT_EQ(documents.at(files.Nobodys).at("error").at("code"), "missing-fonts");
    EXPECT_FALSE(std::filesystem::exists(files.Directory + "/nobodys.pdf"));
}

}  // namespace
