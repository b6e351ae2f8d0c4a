// Every document of the corpus that converts, through each way of handing it over, checked
// in the PDF for its words and for the page count of the office opening the same file itself.
#include "Fonts.h"
#include "Manifest.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "ServerDirect.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

enum class TRoute { File, Memory, Upload };

struct TCase {
    TCorpusEntry Entry;
    TRoute Route;
};

std::string RouteName(TRoute route) {
    switch (route) {
        case TRoute::File: return "file";
        case TRoute::Memory: return "memory";
        case TRoute::Upload: return "upload";
    }
    return {};
}

// Where a document handed over without its name reads differently from the office's own
// opening of the file: without a file name the server takes CSV for plain text.
const std::map<std::string, int> KUnnamedPages = {{"potholes.csv", 4}};

// The office lays out a web page's images of unknown size as they arrive: under load its
// export and its own opening of the file have differed by a page either way (22 and 23).
const std::map<std::string, int> KPagesTolerated = {{"country-population.html", 1}};

// Phrases of the manifest that the installed fonts lay out differently: with Carlito in place
// of the manifest machine's fallback font, the tab stops put "text" in another column.
const std::map<std::string, std::string> KPhrasesHere = {{"Tab delimited text", "Tab delimited"}};

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TCorpusEntry& entry : ReadManifest(CorpusFile("MANIFEST.md"))) {
        if (!entry.Converts) continue;
        for (const TRoute route : {TRoute::File, TRoute::Memory, TRoute::Upload}) cases.push_back({entry, route});
    }
    return cases;
}

std::string ReadAll(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Load(TKestrovane& bridge, const std::string& fileName, TRoute route) {
    switch (route) {
        case TRoute::File:
            bridge.LoadFromFile(fileName);
            break;
        case TRoute::Memory: {
            TMemoryStream memory(ReadAll(fileName));
            bridge.LoadFromStream(memory);
            break;
        }
        case TRoute::Upload: {
            TFileStream file(fileName, TFileStream::TMode::OpenRead);
            bridge.LoadFromUpload(file);
            break;
        }
    }
}

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Entry.File << " from " << RouteName(c.Route); }

class Corpus : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        const std::string missing = MissingFonts();
        ASSERT_TRUE(missing.empty()) << "page counts follow the server's fonts:\n" << missing;
    }
};

TEST_P(Corpus, ConvertsAsTheOfficeOpeningTheFileItself) {
    const auto& [entry, route] = GetParam();
    TKestrovane bridge(Office().Host(), Office().Port());
    Load(bridge, CorpusFile(entry.File), route);
    const std::string pdf = ScratchDirectory() + "/" + entry.File + "." + RouteName(route) + ".pdf";
    {
        TFileStream out(pdf, TFileStream::TMode::Create);
        bridge.ExportPDFThroughClientStream(out);
    }
    const auto unnamed = KUnnamedPages.find(entry.File);
    const int expected = unnamed != KUnnamedPages.end() ? unnamed->second : ServerDirectPages(entry.File);
    const auto tolerated = KPagesTolerated.find(entry.File);
    const int tolerance = tolerated != KPagesTolerated.end() ? tolerated->second : 0;
    const int pages = PdfPages(pdf);
    EXPECT_GE(pages, expected - tolerance);
    EXPECT_LE(pages, expected + tolerance);
    const std::string text = PdfText(pdf);
    for (std::string word : entry.ExpectedWords) {
        if (const auto here = KPhrasesHere.find(word); here != KPhrasesHere.end()) word = here->second;
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    std::string name = info.param.Entry.File + "_" + RouteName(info.param.Route);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
