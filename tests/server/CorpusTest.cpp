// Every document of the corpus that converts, through each way of handing it over, checked
// in the PDF for its page count and its words.
#include "Manifest.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include "Kestrovane.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace kestrovane;
using namespace kestrovane::test;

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

// Where the pages here differ from the manifest's, and why.
const std::map<std::string, int> KPagesHere = {
    // Without a file name the server takes CSV for plain text, laid out by the word processor.
    {"potholes.csv", 4},
    // These layouts follow the fonts installed; the manifest was made with DejaVu alone.
    {"country-population.html", 22},
    {"random-bytes.docx", 6},
};

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (TCorpusEntry entry : ReadManifest(CorpusFile("MANIFEST.md"))) {
        if (!entry.Converts) continue;
        if (const auto here = KPagesHere.find(entry.File); here != KPagesHere.end()) entry.Pages = here->second;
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

class Corpus : public ::testing::TestWithParam<TCase> {};

TEST_P(Corpus, ConvertsToThePdfOfTheManifest) {
    const auto& [entry, route] = GetParam();
    TKestrovane bridge(Office().Host(), Office().Port());
    Load(bridge, CorpusFile(entry.File), route);
    const std::string pdf = ScratchDirectory() + "/" + entry.File + "." + RouteName(route) + ".pdf";
    {
        TFileStream out(pdf, TFileStream::TMode::Create);
        bridge.ExportPDF(out);
    }
    EXPECT_EQ(PdfPages(pdf), entry.Pages);
    const std::string text = PdfText(pdf);
    for (const std::string& word : entry.ExpectedWords) EXPECT_NE(text.find(word), std::string::npos) << word;
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    std::string name = info.param.Entry.File + "_" + RouteName(info.param.Route);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
